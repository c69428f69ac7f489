// Which section documents keep the reading serif's face rules in their preference sheet: only one whose text the
// serif draws and which was not given the faces from bytes; a section in Latin script alone never loads the files.
import { describe, expect, it } from "vitest";
import { SectionStyling } from "./epubSectionStyling";
import { preferencesStylesheet, PREFERENCES_STYLESHEET_KEY, TOC_ANCHOR_CLASS } from "./epubStyles";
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

// Each page-break class added to a shown section lays it out again before the next read of its layout: every read
// of a section's contents targets comes before the first class.
describe("the contents anchors of a shown section", () => {
  it("reads whether each target opens its section before it marks any", () => {
    const doc = new DOMParser().parseFromString(
      `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>` +
        `<h2 id="a">One</h2><p>Text.</p><h2 id="b">Two</h2><p>Text.</p><h2 id="c">Three</h2><p>Text.</p></body></html>`,
      "application/xhtml+xml",
    );
    const log: string[] = [];
    const reads = { range: Range.prototype.getClientRects };
    Range.prototype.getClientRects = function (this: Range) {
      log.push("read");
      return [{ left: 0, top: 0, width: 10, height: 10 }] as unknown as DOMRectList;
    };
    const added = DOMTokenList.prototype.add;
    DOMTokenList.prototype.add = function (this: DOMTokenList, ...tokens: string[]) {
      log.push("write");
      return added.apply(this, tokens);
    };
    try {
      const chapter = { ...book, spine: { get: () => ({ href: "ch.xhtml" }) } } as unknown as EpubBook;
      const styling = new SectionStyling(chapter, document.createElement("div"));
      styling.toc = ["a", "b", "c"].map((id) => ({ href: `ch.xhtml#${id}`, label: id })) as never;
      const contents = { document: doc, sectionIndex: 1, cfiFromRange: () => "epubcfi(/6/4!/4/2/1:0)" };
      styling.styleSection(contents as never);
      // The first heading opens the section (nothing is drawn before it); the other two start pages.
      expect(["a", "b", "c"].map((id) => doc.getElementById(id)!.classList.contains(TOC_ANCHOR_CLASS))).toEqual([
        false,
        true,
        true,
      ]);
      expect(log.lastIndexOf("read")).toBeLessThan(log.indexOf("write"));
      expect(styling.tocCfis.size).toBe(3);
    } finally {
      Range.prototype.getClientRects = reads.range;
      DOMTokenList.prototype.add = added;
    }
  });
});
