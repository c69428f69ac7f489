import { afterEach, describe, expect, it, vi } from "vitest";
import { NOT_MANAGED, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import {
  emitHostEvent,
  invokeHost,
  isHostAvailable,
  listenHostEvent,
  toAssetUrl,
  toBoxedPictureUrl,
} from "./hostBridge";

afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

describe("invokeHost start-up retry", () => {
  it("tries three times, 80 ms then 160 ms apart, and rejects with the third refusal", async () => {
    vi.useFakeTimers();
    let n = 0;
    const host = installFakeHost(() => Promise.reject(`${NOT_MANAGED} #${++n}`));
    const started = Date.now();
    const outcome = invokeHost("list_publications").catch((error) => error);
    await vi.advanceTimersByTimeAsync(79);
    expect(host.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(159);
    expect(host.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls).toHaveLength(3);
    expect(await outcome).toBe(`${NOT_MANAGED} #3`);
    expect(host.calls.map((call) => call.at - started)).toEqual([0, 80, 240]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.calls).toHaveLength(3);
  });

  it("resolves with the answer of the second try after one 80 ms wait", async () => {
    vi.useFakeTimers();
    const answers = [Promise.reject("x before using this command"), Promise.resolve([{ id: "a" }])];
    answers[0].catch(() => undefined);
    const host = installFakeHost(() => answers.shift());
    const result = invokeHost("list_publications");
    await vi.advanceTimersByTimeAsync(80);
    expect(await result).toEqual([{ id: "a" }]);
    expect(host.calls).toHaveLength(2);
  });

  it.each([
    ["a host text", "文件不存在或无法访问"],
    ["a command error object", { errorKey: "NETWORK_ERROR", message: "state of the network" }],
    ["an error value", new Error("EXPORT_BUSY")],
  ])("rejects %s at once, unchanged, without retrying", async (_name, failure) => {
    vi.useFakeTimers();
    const host = installFakeHost(() => Promise.reject(failure));
    await expect(invokeHost("start_reader_upload", { cloudPublicationId: "c" })).rejects.toBe(failure);
    expect(host.calls).toEqual([{ command: "start_reader_upload", args: { cloudPublicationId: "c" }, at: Date.now() }]);
  });

  it("passes a binary answer through as it came", async () => {
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    installFakeHost(() => bytes);
    expect(await invokeHost("read_managed_publication_file_chunk", { publicationId: "p" })).toBe(bytes);
  });
});

describe("host detection and events", () => {
  it("sees the host only while the shell's object is present", () => {
    expect(isHostAvailable()).toBe(false);
    expect(toAssetUrl("/data/a b.jpg")).toBe("/data/a b.jpg");
    installFakeHost();
    expect(isHostAvailable()).toBe(true);
    expect(toAssetUrl("/data/Brelm-Reader/library/a b#1.jpg")).toBe(
      "asset://localhost/data/Brelm-Reader/library/a%20b%231.jpg",
    );
    expect(toAssetUrl("")).toBeUndefined();
  });

  it("asks for a picture in its box in device pixels, only from the host", () => {
    expect(toBoxedPictureUrl("/data/c.jpg", 154, 216)).toBe("/data/c.jpg");
    installFakeHost();
    const ratio = window.devicePixelRatio;
    try {
      for (const [dpr, box] of [[1, "154x216"], [2, "308x432"], [1.25, "193x270"]] as const) {
        Object.defineProperty(window, "devicePixelRatio", { value: dpr, configurable: true });
        expect(toBoxedPictureUrl("/data/c.jpg", 154, 216)).toBe(`asset://localhost/data/c.jpg?box=${box}`);
      }
    } finally {
      Object.defineProperty(window, "devicePixelRatio", { value: ratio, configurable: true });
    }
    expect(toBoxedPictureUrl(null, 154, 216)).toBeUndefined();
  });

  it("hands listeners an envelope whether the shell passes the payload or the envelope, and unlistens once", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    const unlisten = await listenHostEvent("reader-open", (event) => seen.push([event.event, event.payload]));
    await emitHostEvent("reader-open", { publicationId: "p1" });
    host.deliver("reader-open", { event: "reader-open", id: 7, payload: { publicationId: "p2" } });
    unlisten();
    unlisten();
    await emitHostEvent("reader-open", { publicationId: "p3" });
    expect(seen).toEqual([
      ["reader-open", { publicationId: "p1" }],
      ["reader-open", { publicationId: "p2" }],
    ]);
    expect(host.listenerCount("reader-open")).toBe(0);
  });
});
