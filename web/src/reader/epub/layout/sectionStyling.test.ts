// Which section documents keep the reading serif's face rules in their preference sheet: only one whose text the
// serif draws and which was not given the faces from bytes; a section in Latin script alone never loads the files.
import { describe, expect, it } from "vitest";
import { SectionStyling } from "./sectionStyling";
import { preferencesStylesheet, PREFERENCES_STYLESHEET_KEY, TOC_ANCHOR_CLASS } from "../frame/styles";
import { DEFAULT_EBOOK_PREFERENCES } from "../../../preferences/readerPreferences";
import type { EpubBook } from "../types";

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

// A section is prepared before its first layout: a read of its layout there would lay it out without its styles
// (and, between the page-break classes, once per contents entry). Nothing of its preparation reads the layout.
describe("the contents anchors of a section", () => {
  const chapter = { ...book, spine: { get: () => ({ href: "ch.xhtml" }) } } as unknown as EpubBook;
  const withEntries = () => {
    const styling = new SectionStyling(chapter, document.createElement("div"));
    styling.stylesheet = sheet;
    styling.toc = ["a", "b", "c"].map((id) => ({ href: `ch.xhtml#${id}`, label: id })) as never;
    return styling;
  };
  const entries = () =>
    new DOMParser().parseFromString(
      `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>` +
        `<h2 id="a">One</h2><p>Text.</p><h2 id="b">Two</h2><p>Text.</p><h2 id="c">Three</h2><p>Text.</p></body></html>`,
      "application/xhtml+xml",
    );
  const marked = (doc: Document) =>
    ["a", "b", "c"].map((id) => doc.getElementById(id)!.classList.contains(TOC_ANCHOR_CLASS));
  const contentsOf = (doc: Document) => ({
    document: doc,
    sectionIndex: 1,
    cfiFromRange: () => "epubcfi(/6/4!/4/2/1:0)",
  });

  function withoutLayoutReads(run: () => void): void {
    const range = Range.prototype.getClientRects;
    const rects = Element.prototype.getClientRects;
    const box = Element.prototype.getBoundingClientRect;
    const layoutRead = () => {
      throw new Error("a layout read");
    };
    Range.prototype.getClientRects = layoutRead;
    Element.prototype.getClientRects = layoutRead;
    Element.prototype.getBoundingClientRect = layoutRead;
    try {
      run();
    } finally {
      Range.prototype.getClientRects = range;
      Element.prototype.getClientRects = rects;
      Element.prototype.getBoundingClientRect = box;
    }
  }

  it("are marked and the section styled as it loads, with no read of its layout", () => {
    const styling = withEntries();
    const doc = entries();
    withoutLayoutReads(() => {
      void styling.prepareSection(doc, { index: 1, href: "ch.xhtml" }, true);
      // Shown, it is neither styled nor marked again; its targets' CFIs are kept.
      styling.styleSection(contentsOf(doc) as never);
    });
    // The first heading opens the section (nothing is drawn before it); the other two start pages.
    expect(marked(doc)).toEqual([false, true, true]);
    expect(doc.getElementById(PREFERENCES_STYLESHEET_KEY)).not.toBeNull();
    expect(styling.tocCfis.size).toBe(3);
  });

  it("are marked once shown when the contents came after the section's load", () => {
    const styling = withEntries();
    const toc = styling.toc;
    styling.toc = [];
    const doc = entries();
    void styling.prepareSection(doc, { index: 1, href: "ch.xhtml" }, true);
    expect(marked(doc)).toEqual([false, false, false]);
    styling.toc = toc;
    withoutLayoutReads(() => styling.styleSection(contentsOf(doc) as never));
    expect(marked(doc)).toEqual([false, true, true]);
  });
});

// In scrolled flow only the section a display goes to is styled as it loads: its first layout places the target.
describe("the section a display goes to", () => {
  it.each([
    ["the target's section", 2, true],
    ["a neighbour loaded beside it", 3, false],
    ["the target's section loaded after the display", 2, false, true],
  ])("styled as it loads: %s", (_what, index, styled, after = false) => {
    const styling = new SectionStyling(book, document.createElement("div"));
    styling.stylesheet = sheet;
    styling.displayingSection(2);
    if (after) styling.displayed();
    const doc = section("Words.");
    void styling.prepareSection(doc, { index, href: `s${index}.xhtml` });
    expect(doc.getElementById(PREFERENCES_STYLESHEET_KEY) !== null).toBe(styled);
  });
});
