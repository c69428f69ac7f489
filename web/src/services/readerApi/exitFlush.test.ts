import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { answerExitFlushRequests } from "./exitFlush";

describe("exit flush", () => {
  afterEach(() => removeFakeHost());

  it("answers only the host's exit requests, once, with this window's label", async () => {
    const host = installFakeHost(() => null, "reader");
    const stop = await answerExitFlushRequests();
    host.deliver("reader-flush-request", { event: "reader-flush-request", payload: { requestId: "abc" } });
    host.deliver("reader-flush-request", { event: "reader-flush-request", payload: { requestId: "exit:1" } });
    await new Promise((resolve) => setTimeout(resolve, 20));
    const answers = host.emitted.filter((e) => e.event === "reader-flush-complete");
    expect(answers.map((e) => e.payload)).toEqual([{ requestId: "exit:1", success: true, window: "reader" }]);
    stop();
  });
});
