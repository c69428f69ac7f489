// The KF8 raw stream reads records from whichever end is closer, so a style sheet at the end of a book does not
// decompress the whole book.
import { describe, expect, it } from "vitest";
import { RawStream } from "./kf8-raw";
import type { MobiContainer } from "./mobi-container";

function stream(records: string[], length: number | undefined) {
  const loaded: number[] = [];
  const mobi = {
    numTextRecords: records.length,
    loadText: async (i: number) => {
      loaded.push(i);
      return new TextEncoder().encode(records[i]!);
    },
  } as unknown as MobiContainer;
  return { raw: new RawStream(mobi, length), loaded };
}

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("the KF8 raw stream", () => {
  it.each([
    ["the end, from the tail", 9, [[7, 9]], "hi", [2]],
    ["the start, from the head", 9, [[0, 2]], "ab", [0]],
    ["across records at the end", 9, [[4, 9]], "efghi", [2, 1]],
    ["the end of a book without a known length", undefined, [[7, 9]], "hi", [0, 1, 2]],
    [
      "a range held by the head after a tail read",
      9,
      [
        [8, 9],
        [0, 4],
      ],
      "abcd",
      [2, 0, 1],
    ],
    ["past the end, clamped", 9, [[0, 20]], "abcdefghi", [2, 1, 0]],
  ])("reads %s", async (_name, length, ranges, expected, loadedRecords) => {
    const { raw, loaded } = stream(["abc", "def", "ghi"], length);
    let last: Uint8Array = new Uint8Array(0);
    for (const [start, end] of ranges) last = await raw.read(start!, end!);
    expect(text(last)).toBe(expected);
    expect(loaded).toEqual(loadedRecords);
  });
});
