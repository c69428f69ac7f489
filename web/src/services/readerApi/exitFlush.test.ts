import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { answerExitFlushRequests } from "./exitFlush";

describe("exit flush", () => {
  afterEach(() => removeFakeHost());

  it("answers only the host's exit requests, once, with this window's label", async () => {
    const host = installFakeHost(() => null, "reader");
    const stop = await answerExitFlushRequests();
    host.deliver("reader-flush-request", { event: "reader-flush-request", payload: { requestId: "abc" } });
    host.deliver("reader-flush-request", { event: "reader-flush-request", payload: { requestId: "exit:1" } });
    const answers = () => host.emitted.filter((e) => e.event === "reader-flush-complete").map((e) => e.payload);
    // The exit request was delivered last: once it is answered, an answer to the other would be there too.
    await vi.waitFor(() => expect(answers()).not.toEqual([]));
    expect(answers()).toEqual([{ requestId: "exit:1", success: true, window: "reader" }]);
    stop();
  });
});
