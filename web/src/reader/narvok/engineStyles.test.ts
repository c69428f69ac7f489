// @vitest-environment node
// The engine's font stacks follow the toolbar's table: the reading serif first for songti, after the system's
// kaiti faces for kaiti, and the listed fallbacks while the serif has not loaded.
import { describe, expect, it } from "vitest";
import { FONT_FAMILIES } from "../bookChrome";
import { DEFAULT_EBOOK_PREFERENCES } from "../../preferences/readerPreferences";
import { engineStyles } from "./engineStyles";

const stack = (fontFamily: "songti" | "kaiti" | "heiti" | "yahei", serifLoaded: boolean) =>
  engineStyles({ ...DEFAULT_EBOOK_PREFERENCES, fontFamily, compact: false, textStrip: false }, serifLoaded).fontFamily;

describe("engine font stacks", () => {
  it.each(FONT_FAMILIES.map((family) => [family.value, family.stack] as const))(
    "gives %s the toolbar's stack once the serif has loaded",
    (family, expected) => expect(stack(family, true)).toBe(expected),
  );

  it.each([
    ["songti", '"Source Han Serif SC", "Songti SC", SimSun, "Noto Serif CJK SC", serif'],
    ["kaiti", 'KaiTi, STKaiti, "AR PL UKai CN", SimSun, serif'],
  ] as const)("gives %s its fallback while the serif is loading", (family, expected) =>
    expect(stack(family, false)).toBe(expected),
  );
});
