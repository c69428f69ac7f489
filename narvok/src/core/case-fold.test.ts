// The search's case fold: the same as folding every code point on its own, whichever shortcut it takes.
import { describe, expect, it } from "vitest";
import { foldCase } from "./case-fold";

/** The fold by its definition: each code point lower-cased alone, kept at its length, final sigma as sigma. */
function foldEach(text: string): string {
  let out = "";
  for (const ch of text) {
    let lower = ch.toLocaleLowerCase();
    if (lower.length !== ch.length) {
      const first = String.fromCodePoint(lower.codePointAt(0)!);
      lower = first.length === ch.length ? first : ch;
    }
    out += lower === "ς" ? "σ" : lower;
  }
  return out;
}

describe("foldCase", () => {
  it("rests on no character lower-casing shorter than itself", () => {
    const shorter: number[] = [];
    for (let cp = 0; cp <= 0x10ffff; cp++) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const ch = String.fromCodePoint(cp);
      if (ch.toLocaleLowerCase().length < ch.length) shorter.push(cp);
    }
    expect(shorter).toEqual([]);
  });

  it.each([
    ["Turkic and Lithuanian letters among others", "İstanbul, IRMAK, ıI i\u0307 Ìé Í Ĩ Į J Ā"],
    ["final sigma", "ΟΔΟΣ ΟΔΟΣ. οδος Σ"],
    ["letters beyond the BMP and lone surrogates", "𐐀x𐐨 \ud800 Ꭰ\udc00 𞤀"],
    ["titlecase digraphs and ligatures", "ǄǅǆDŽ ﬀ ᾈ Ⅰ Ⓐ K Å ẞ"],
    ["mixed scripts", "Кириллица Ελληνικά 漢字 Ｆｕｌｌ"],
  ])("folds %s unit for unit", (_name, text) => {
    expect(foldCase(text)).toBe(foldEach(text));
    expect(foldCase(text)).toHaveLength(text.length);
  });

  it("folds every character of the BMP as it folds alone, wherever it stands", () => {
    const wrong: string[] = [];
    for (let unit = 0x80; unit <= 0xffff; unit++) {
      const c = String.fromCharCode(unit);
      for (const text of [`a${c}`, `${c}\u0100`, `Α${c} `, `I${c}`, `${c}Σ`]) {
        if (foldCase(text) !== foldEach(text)) wrong.push(text);
      }
    }
    expect(wrong).toEqual([]);
  });
});
