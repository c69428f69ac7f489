// The decoder's warm-up while a book's bytes come: only for the formats decoded, stopped by the bytes' arrival,
// and never a failure of the open.
import { describe, expect, it, vi } from "vitest";
import { warmDecodingWhileWaiting } from "./decodingWarmUp";

type Runtime = Parameters<typeof warmDecodingWhileWaiting>[1];

const runtimeWith = (warm: (rounds: number) => number) =>
  Promise.resolve({ warmPalmDocDecoding: warm } as unknown as Awaited<Runtime>);

describe("the decoder's warm-up", () => {
  it.each([
    ["a MOBI book whose bytes keep coming", "MOBI", () => new Promise(() => undefined), 12],
    ["an AZW3 book whose bytes keep coming", "AZW3", () => new Promise(() => undefined), 12],
    ["a MOBI book whose bytes are already there", "MOBI", () => Promise.resolve(new Uint8Array(1)), 0],
    ["a MOBI book whose read failed", "MOBI", () => Promise.reject(new Error("gone")), 0],
    ["an EPUB book", "EPUB", () => new Promise(() => undefined), 0],
  ])("runs a bounded number of slices for %s", async (_name, format, bytes, slices) => {
    const warm = vi.fn(() => 1);
    await warmDecodingWhileWaiting(format, runtimeWith(warm), bytes(), undefined);
    expect(warm).toHaveBeenCalledTimes(slices);
  });

  it("stops at the slice after the bytes arrive", async () => {
    let arrive: (bytes: Uint8Array) => void = () => undefined;
    const bytes = new Promise<Uint8Array>((resolve) => (arrive = resolve));
    const warm = vi.fn(() => {
      if (warm.mock.calls.length === 2) arrive(new Uint8Array(1));
      return 1;
    });
    await warmDecodingWhileWaiting("MOBI", runtimeWith(warm), bytes, undefined);
    expect(warm).toHaveBeenCalledTimes(2);
  });

  it.each([
    [
      "a warm-up that throws",
      () =>
        runtimeWith(() => {
          throw new Error("no canvas");
        }),
    ],
    ["a runtime that failed to load", () => Promise.reject(new Error("chunk missing")) as Runtime],
  ])("resolves for %s", async (_name, runtime) => {
    const waiting = new Promise(() => undefined);
    await expect(warmDecodingWhileWaiting("MOBI", runtime(), waiting, undefined)).resolves.toBe(undefined);
  });
});
