import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { markStartup } from "./startupTrace";

afterEach(() => {
  removeFakeHost();
  delete (window as { __BRELM_STARTUP_TRACE__?: unknown }).__BRELM_STARTUP_TRACE__;
  performance.clearMarks();
});

describe("start-up marks", () => {
  it("are performance marks, and reach the host only when the test build asked for a trace", async () => {
    const host = installFakeHost(() => null);
    markStartup("library painted");
    expect(performance.getEntriesByName("brelm-library-painted")).toHaveLength(1);
    expect(host.calls).toHaveLength(0);

    (window as { __BRELM_STARTUP_TRACE__?: unknown }).__BRELM_STARTUP_TRACE__ = true;
    markStartup("library painted");
    await Promise.resolve();
    expect(host.calls.map((call) => [call.command, call.args])).toEqual([
      ["e2e_startup_mark", { step: "library painted" }],
    ]);
  });

  it("never fail without a host, even when a trace was asked for", () => {
    (window as { __BRELM_STARTUP_TRACE__?: unknown }).__BRELM_STARTUP_TRACE__ = true;
    expect(() => markStartup("rendered")).not.toThrow();
  });
});
