// Bidirectional levels: the class table and the reduced rules on small mixed-direction texts. (`npm test` also
// checks the generated table against the Unicode data it was made from: gen-bidi-classes.mjs --check.)
import { describe, expect, it } from "vitest";
import { bidiClassOf, computeBidiLevels, segmentBidiLevels } from "./bidi";
import {
  BIDI_AL,
  BIDI_AN,
  BIDI_B,
  BIDI_BN,
  BIDI_CS,
  BIDI_EN,
  BIDI_ES,
  BIDI_ET,
  BIDI_L,
  BIDI_NSM,
  BIDI_ON,
  BIDI_R,
  BIDI_S,
  BIDI_WS,
} from "./bidi-class-table";

const HEBREW = "\u05e9\u05dc\u05d5\u05dd"; // four letters
const ARABIC = "\u0633\u0644\u0627\u0645"; // four letters
const levels = (text: string) => {
  const out = computeBidiLevels(text);
  return out && Array.from(out);
};
const repeat = (level: number, count: number) => Array<number>(count).fill(level);

describe("bidiClassOf", () => {
  it.each([
    ["Latin letter", 0x41, BIDI_L],
    ["Hebrew letter", 0x05d0, BIDI_R],
    ["Arabic letter", 0x0627, BIDI_AL],
    ["European digit", 0x31, BIDI_EN],
    ["Arabic-Indic digit", 0x0661, BIDI_AN],
    ["combining mark", 0x0300, BIDI_NSM],
    ["plus sign", 0x2b, BIDI_ES],
    ["dollar sign", 0x24, BIDI_ET],
    ["comma", 0x2c, BIDI_CS],
    ["space", 0x20, BIDI_WS],
    ["tab", 0x09, BIDI_S],
    ["line feed", 0x0a, BIDI_B],
    ["exclamation mark", 0x21, BIDI_ON],
    ["no-break space", 0xa0, BIDI_CS],
    ["zero-width space", 0x200b, BIDI_BN],
    ["right-to-left embedding (folded into BN)", 0x202b, BIDI_BN],
    ["first strong isolate (folded into BN)", 0x2068, BIDI_BN],
    ["unassigned in the Hebrew block (derived R)", 0x05ff, BIDI_R],
    ["unassigned in Arabic Extended-B (derived AL)", 0x0893, BIDI_AL],
    ["unassigned currency symbol (derived ET)", 0x20cf, BIDI_ET],
    ["emoji beyond the BMP", 0x1f600, BIDI_ON],
    ["private use", 0xe000, BIDI_L],
    ["last code point (noncharacter)", 0x10ffff, BIDI_BN],
    // First assigned in Unicode 16.0, where the older data gave the block's right-to-left default.
    ["Arabic pepet, a combining mark new in 16.0", 0x0897, BIDI_NSM],
    ["Garay digit zero, new in 16.0", 0x10d40, BIDI_AN],
    // Changed in 16.0: the mathematical nablas became neutrals.
    ["mathematical bold nabla", 0x1d6c1, BIDI_ON],
  ])("%s", (_name, codePoint, expected) => {
    expect(bidiClassOf(codePoint)).toBe(expected);
  });
});

describe("computeBidiLevels", () => {
  it.each([
    ["empty", ""],
    ["Latin with digits", "Chapter 12, page 3 of 40."],
    ["only neutrals", " .,!? "],
  ])("gives nothing for text without right-to-left content: %s", (_name, text) => {
    expect(computeBidiLevels(text)).toBeUndefined();
  });

  it.each([
    // Hebrew first: paragraph level 1; European digits after it rise to 2, the space between them stays 1.
    ["Hebrew, a space and digits", `${HEBREW} 123`, [...repeat(1, 5), 2, 2, 2]],
    // One Arabic word in English: paragraph level 0, the Arabic letters 1, the spaces around them 0.
    ["an Arabic word in English", `in ${ARABIC} we`, [0, 0, 0, ...repeat(1, 4), 0, 0, 0]],
    // Digits after an Arabic letter become Arabic numbers (W2) and stand at level 2.
    ["Arabic with European digits", `${ARABIC} 42`, [...repeat(1, 5), 2, 2]],
    // W7 looks back to the last strong letter, which is Hebrew: the digit stays European and rises to 2, and the
    // space before it resolves right-to-left; the space between Latin and Hebrew falls back to level 0.
    ["Latin, Hebrew, digits", `ab ${HEBREW} 7`, [0, 0, 0, ...repeat(1, 4), 1, 2]],
    // A comma between two digits joins the number (W4); a per cent sign after it too (W5).
    ["a decimal number and per cent in Hebrew", `${HEBREW} 1,5%`, [...repeat(1, 5), 2, 2, 2, 2]],
    // A comma with a space after it is not between two digits: it resolves as a neutral between R and EN.
    ["a list of numbers in Hebrew", `${HEBREW} 1, 2`, [...repeat(1, 5), 2, 1, 1, 2]],
    // A mark takes the class of the letter before it (W1); a Latin letter in a right-to-left paragraph is 2.
    ["a Hebrew letter with a point", "\u05e9\u05b8 a", [1, 1, 1, 2]],
    // Arabic-Indic digits in a left-to-right paragraph: level 2; the neutral between L and AN falls back to 0.
    ["Arabic-Indic digits in English", "n \u0661\u0662", [0, 0, 2, 2]],
    // Digits first, then Hebrew: no strong letter before the first R, so the paragraph is right-to-left.
    ["digits before Hebrew", `12 ${HEBREW}`, [2, 2, 1, ...repeat(1, 4)]],
  ])("%s", (_name, text, expected) => {
    expect(levels(text)).toEqual(expected);
  });

  it("gives both code units of a surrogate pair the pair's level", () => {
    const text = `\u0627 \u{1F600} \u0628`;
    const result = levels(text)!;
    expect(result).toHaveLength(text.length);
    // The emoji is a neutral between two right-to-left letters: level 1 on both of its units.
    expect(result.slice(2, 4)).toEqual([1, 1]);
    // An emoji between Latin letters in a right-to-left paragraph resolves L (level 2), on both units alike.
    const mixed = levels(`\u05d0 a\u{1F600}b`)!;
    expect(mixed[3]).toBe(mixed[4]);
  });
});

describe("segmentBidiLevels", () => {
  it("reads the level at each segment start", () => {
    const text = `ab ${HEBREW} 12`;
    expect(Array.from(segmentBidiLevels(text, [0, 2, 3, 7, 8])!)).toEqual([0, 0, 1, 1, 2]);
    expect(segmentBidiLevels("ab 12", [0, 2, 3])).toBeUndefined();
  });
});
