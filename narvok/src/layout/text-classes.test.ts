// The character classes' predicates where a fast path could go wrong: the edges of the CJK ranges, Latin-1 against
// the rest, characters beyond the Basic Multilingual Plane, combining marks and lone surrogates.
import { describe, expect, it } from "vitest";
import { containsCJK, endsChained, endsWithNumericAffix } from "./text-classes";

describe("containsCJK", () => {
  it.each([
    ["plain Latin", "The quick brown fox", false],
    ["the last character before the ranges", "a\u2fff", false],
    ["the ideographic space, the first of them", "a\u3000", true],
    ["a halfwidth katakana", "x\uff71", true],
    ["an ideograph beyond the BMP", "ab\u{20000}", true],
    ["an emoji beyond the BMP", "ab\u{1f600}", false],
    ["a lone high surrogate", "a\ud840", false],
    ["a lone low surrogate before an ideograph", "\udc00中", true],
    ["the empty text", "", false],
  ])("%s", (_name, text, expected) => {
    expect(containsCJK(text)).toBe(expected);
  });
});

describe("a word's last character", () => {
  it.each([
    ["a full stop", "word.", true, false],
    ["a full stop under a combining accent", "word.\u0301", true, false],
    ["a letter", "word", false, false],
    ["a per cent sign", "50%", true, true],
    ["a degree sign", "20\u00b0", true, true],
    ["a euro sign", "5\u20ac", true, true],
    ["an emoji beyond the BMP", "ok\u{1f600}", false, false],
    ["a combining mark alone", "\u0301", false, false],
    ["a lone low surrogate after a letter", "a\udc00", false, false],
    ["a full stop after a character beyond the BMP, under a mark", "\u{20000}.\u0301", true, false],
  ])("%s", (_name, text, chained, affix) => {
    expect([endsChained(text), endsWithNumericAffix(text)]).toEqual([chained, affix]);
  });
});
