// Which section documents keep the reading serif's face rules in their preference sheet: only one whose text the
// serif draws and which was not given the faces from bytes; a section in Latin script alone never loads the files.
import { describe, expect, it } from "vitest";
import { SectionStyling } from "./epubSectionStyling";
import { preferencesStylesheet, PREFERENCES_STYLESHEET_KEY } from "./epubStyles";
import { DEFAULT_EBOOK_PREFERENCES } from "../../preferences/readerPreferences";
import type { EpubBook } from "./epubTypes";

const book = { packaging: { metadata: { layout: "reflowable", direction: "ltr" } } } as unknown as EpubBook;
const sheet = preferencesStylesheet({
  prefs: { ...DEFAULT_EBOOK_PREFERENCES, textStrip: false, fontFamily: "songti" },
  fixedLayout: false,
});

function section(text: string): Document {
  return new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>${text}</p></body></html>`,
    "application/xhtml+xml",
  );
}

const faceRules = (doc: Document) =>
  (doc.getElementById(PREFERENCES_STYLESHEET_KEY)?.textContent ?? "").match(/@font-face/g)?.length ?? 0;

describe("the preference sheet of a section set in the reading serif", () => {
  it.each([
    ["Latin text alone, as it loads first", "The quick brown fox.", "first", 0],
    ["Chinese text, as it loads first", "春眠不觉晓 and a fox.", "first", 2],
    ["Latin text alone, styled when shown", "The quick brown fox.", "shown", 0],
    ["Chinese text, styled when shown", "处处闻啼鸟。", "shown", 2],
  ])("%s", (_what, text, when, expected) => {
    const styling = new SectionStyling(book, document.createElement("div"));
    styling.stylesheet = sheet;
    styling.readingSerif = true;
    const doc = section(text);
    if (when === "first") {
      styling.firstSectionPending = true;
      void styling.prepareSection(doc);
    } else {
      void styling.prepareSection(doc);
      styling.styleDocument(doc);
    }
    expect(faceRules(doc)).toBe(expected);
  });

  it("keeps the rules out of a Latin section restyled later, as the font or theme changes", () => {
    const styling = new SectionStyling(book, document.createElement("div"));
    styling.stylesheet = sheet;
    const doc = section("The quick brown fox.");
    styling.styleDocument(doc);
    styling.readingSerif = true;
    styling.stylesheet = sheet + "\nbody { font-size: 20px; }";
    styling.styleDocument(doc);
    expect(faceRules(doc)).toBe(0);
    expect(doc.getElementById(PREFERENCES_STYLESHEET_KEY)?.textContent).toContain("font-size: 20px");
  });
});
