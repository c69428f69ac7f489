// The byte scans of the MOBI 6 stream against the regular expressions they stand for, run on the stream read one
// code unit a byte: hand-picked tags at the edges of the syntax, and streams pieced together at random from the
// fragments those edges are made of.
import { describe, expect, it } from "vitest";
import { fileposNumbers, pageBreakStarts } from "./mobi6-stream";

const PAGE_BREAK = /<\s*(?:mbp:)?pagebreak[^>]*>/gi;
const FILEPOS_TARGET = /filepos\s*=\s*['"]?(\d+)['"]?/gi;

const latin1 = (bytes: Uint8Array) => String.fromCharCode(...bytes);
const bytesOf = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const expectedBreaks = (bytes: Uint8Array) => [...latin1(bytes).matchAll(PAGE_BREAK)].map((m) => m.index);
const expectedTargets = (bytes: Uint8Array) => [...latin1(bytes).matchAll(FILEPOS_TARGET)].map((m) => m[1]);

const CASES = [
  "<p>a</p><mbp:pagebreak/><p>b</p><pagebreak><p>c</p>",
  "<MBP:PageBreak /><  \t\n pagebreak>< mbp:pagebreak >",
  "<\u00a0pagebreak/>x<\u0085pagebreak/>",
  "<mbp:pagebrea><mbp:><mbp:mbp:pagebreak/><mbp: pagebreak/>",
  "<pagebreakfoo bar='1'><pagebreak",
  "<<pagebreak/><<<mbp:pagebreak/>>",
  "<pagebreak <pagebreak>",
  "<a filepos=0001234>x</a><a FILEPOS = '77'><a filepos=\"12\"><a filepos= \u00a0 '9'>",
  "filepos=''5 filepos='x' filepos= filepos=3filepos=4 filepos\n=\r\n8",
  "ffilepos=1 filefilepos=2 fi lepos=3 \u00c6filepos=4",
  "<mbp:pagebreak filepos=99/><pagebreak",
  "",
];

describe("the MOBI 6 stream scans", () => {
  it.each(CASES)("find what the expressions find in %j", (text) => {
    const bytes = bytesOf(text);
    expect(pageBreakStarts(bytes)).toEqual(expectedBreaks(bytes));
    expect(fileposNumbers(bytes)).toEqual(expectedTargets(bytes));
  });

  it("find what the expressions find in streams pieced together from the syntax's edges", () => {
    const fragments = [
      "<",
      ">",
      " ",
      "\u00a0",
      "\t",
      "mbp:",
      "MbP:",
      "pagebreak",
      "PAGEBREAK",
      "pagebrea",
      "/",
      "filepos",
      "FilePos",
      "=",
      "'",
      '"',
      "12",
      "0",
      "x",
      "\u00e9",
      "\u00ff",
      "<p>",
      "</p>",
    ];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
    for (let round = 0; round < 400; round++) {
      let text = "";
      const count = 1 + (next() % 40);
      for (let k = 0; k < count; k++) text += fragments[next() % fragments.length];
      const bytes = bytesOf(text);
      expect(pageBreakStarts(bytes), text).toEqual(expectedBreaks(bytes));
      expect(fileposNumbers(bytes), text).toEqual(expectedTargets(bytes));
    }
  });
});
