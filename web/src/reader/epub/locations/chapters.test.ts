// @vitest-environment node
import { describe, expect, it } from "vitest";
import { activeTocIndex, chapterPages } from "./chapters";

// CFIs of one section compared by their step numbers, as epub.js orders them.
const order = (cfi: string) => Number(/\/4\/(\d+)/.exec(cfi)?.[1] ?? 0);
const compare = (a: string, b: string) => order(a) - order(b);

describe("the active contents entry", () => {
  const entries = [
    { section: "ch1.xhtml" },
    { section: "ch2.xhtml", cfi: "epubcfi(/6/4!/4/2)" },
    { section: "ch2.xhtml", cfi: "epubcfi(/6/4!/4/20)" },
    { section: "ch2.xhtml", cfi: "epubcfi(/6/4!/4/40)" },
  ];
  it.each([
    ["the last entry of the section not after the start", "ch2.xhtml", "epubcfi(/6/4!/4/24/1:0)", undefined, 2],
    ["an entry starting exactly at the page", "ch2.xhtml", "epubcfi(/6/4!/4/40)", undefined, 3],
    ["the first when the page is before every entry", "ch2.xhtml", "epubcfi(/6/4!/4/1)", undefined, 1],
    ["the entry just opened, when in the shown section", "ch2.xhtml", "epubcfi(/6/4!/4/24/1:0)", 3, 3],
    ["not the entry just opened from another section", "ch2.xhtml", "epubcfi(/6/4!/4/24/1:0)", 0, 2],
    ["a section entry without a CFI", "ch1.xhtml", "epubcfi(/6/2!/4/8)", undefined, 0],
    ["none for a section without entries", "ch9.xhtml", "epubcfi(/6/18!/4/8)", undefined, -1],
  ])("%s", (_name, sectionHref, startCfi, opened, expected) => {
    expect(activeTocIndex({ entries, sectionHref, startCfi, opened, compare })).toBe(expected);
  });
});

describe("pages within a chapter", () => {
  it("counts from the chapter's anchor to the page before the next chapter's", () => {
    // A section of 10 pages; the chapter starts on page 3 (offset 0.2) and the next on page 7 (offset 0.6).
    const first = { position: 200, size: 1000 };
    const next = { position: 600, size: 1000 };
    expect(chapterPages({ page: 3, total: 10, first, next })).toEqual({ page: 1, count: 4 });
    expect(chapterPages({ page: 5, endPage: 6, total: 10, first, next })).toEqual({ page: 3, endPage: 4, count: 4 });
  });

  it("runs to the section's end for its last chapter and starts at 1 for the section's start", () => {
    expect(chapterPages({ page: 4, total: 4, first: 1, next: undefined })).toEqual({ page: 4, count: 4 });
    expect(chapterPages({ page: 2, total: 5, first: 1, next: { position: 0.6, size: 1 } })).toEqual({ page: 2, count: 3 });
  });

  it("is unknown without the chapter's anchor", () => {
    expect(chapterPages({ page: 1, total: 3, first: undefined, next: undefined })).toBeUndefined();
  });
});
