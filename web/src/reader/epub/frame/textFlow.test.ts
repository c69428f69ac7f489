// @vitest-environment node
// A section's text flow as the page settles it: the direction of a language, the root's writing mode taken from a
// vertical body, and the text's own direction in a book whose pages progress right to left.
import { describe, expect, it } from "vitest";
import { languageDirection, ownDirection, rootWritingMode } from "./textFlow";

describe("languageDirection", () => {
  it.each([
    ["ar", "rtl"],
    ["fa-IR", "rtl"],
    ["he", "rtl"],
    ["ur", "rtl"],
    ["az-Arab", "rtl"],
    ["ku-Arab-IQ", "rtl"],
    ["ar-Latn", "ltr"],
    ["en-GB", "ltr"],
    ["ja", "ltr"],
    ["zh-Hant", "ltr"],
    ["", undefined],
    [undefined, undefined],
  ])("%s reads %s", (tag, expected) => {
    expect(languageDirection(tag)).toBe(expected);
  });
});

describe("rootWritingMode", () => {
  it.each([
    ["horizontal-tb", "vertical-rl", "vertical-rl"],
    ["horizontal-tb", "vertical-lr", "vertical-lr"],
    ["vertical-rl", "vertical-rl", undefined],
    ["vertical-rl", "horizontal-tb", undefined],
    ["horizontal-tb", "horizontal-tb", undefined],
  ])("root %s, body %s: %s", (root, body, expected) => {
    expect(rootWritingMode(root, body)).toBe(expected);
  });
});

describe("ownDirection", () => {
  it.each([
    // A document that names its direction keeps it.
    ["ltr", true, "ltr"],
    ["rtl", true, "rtl"],
    // One that names none is left to right, as HTML has it, even where the root computes rtl from epub.js's columns.
    ["rtl", false, "ltr"],
    ["ltr", false, "ltr"],
  ] as const)("computed %s, declared %s: %s", (computed, declared, expected) => {
    expect(ownDirection(computed, declared)).toBe(expected);
  });
});
