// The chapter an EPUB note is filed under: split chapters, several chapters in one file, a part and its first
// chapter on one anchor, a document listed twice, and the anchors of the note's own section read from its document.
import { describe, expect, it } from "vitest";
import { flattenToc } from "./locators";
import { anchorPrecedes, noteChapterTitle } from "./noteChapter";

const spine = [
  "Text/cover.xhtml",
  "Text/part1.xhtml",
  "Text/ch1.xhtml",
  "Text/ch1_split.xhtml",
  "Text/ch2-3.xhtml",
  "Text/ch1.xhtml",
];
const toc = flattenToc([
  {
    label: "第一部",
    href: "Text/part1.xhtml",
    subitems: [
      { label: "第一章 山", href: "Text/ch1.xhtml" },
      { label: "第二章 水", href: "Text/ch2-3.xhtml#c2" },
      { label: " 第三章 烟少人火 ", href: "Text/ch2-3.xhtml#c3" },
    ],
  },
  { label: "", href: "Text/ch1_split.xhtml" },
]);

describe("the chapter a note is filed under", () => {
  const before =
    (...fragments: string[]) =>
    (fragment: string) =>
      fragments.includes(fragment);
  it.each([
    ["before any entry", 0, before(), ""],
    ["a part's own page", 1, before(), "第一部"],
    ["a chapter's own file", 2, before(), "第一章 山"],
    ["the chapter's second file, with no entry of its own", 3, before(), "第一章 山"],
    ["a shared file before its first anchor", 4, before(), "第一章 山"],
    ["a shared file between its anchors", 4, before("c2"), "第二章 水"],
    ["a shared file past both anchors", 4, before("c2", "c3"), "第三章 烟少人火"],
    ["the second copy of a document listed twice", 5, before("c2", "c3"), "第一章 山"],
  ])("%s", (_name, noteSpine, precedes, expected) => {
    expect(noteChapterTitle(toc, spine, noteSpine, precedes)).toBe(expected);
  });

  it("takes the deeper of two entries on one place", () => {
    const nested = flattenToc([
      { label: "Part", href: "a.xhtml", subitems: [{ label: "Chapter", href: "a.xhtml#top" }] },
    ]);
    expect(noteChapterTitle(nested, ["a.xhtml"], 0, () => true)).toBe("Chapter");
  });
});

describe("anchors of the note's section", () => {
  const doc = new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml"><body><h2 id="c2">二</h2><p id="p1">水流</p>` +
      `<h2 id="c%203">三</h2><p id="p2">烟少人火</p><a name="late"/></body></html>`,
    "application/xhtml+xml",
  );
  const rangeIn = (id: string, offset: number) => {
    const range = doc.createRange();
    range.setStart(doc.getElementById(id)!.firstChild!, offset);
    range.setEnd(doc.getElementById(id)!.firstChild!, offset + 1);
    return range;
  };

  it.each([
    ["an anchor before the note", "p2", "c2", true],
    ["an encoded anchor before the note", "p2", "c%25203", true],
    ["an anchor after the note", "p1", "c%203", false],
    ["a named anchor after the note", "p2", "late", false],
    ["the heading the note is in", "c2", "c2", true],
    ["an anchor the section lacks", "p1", "gone", true],
  ])("%s", (_name, at, fragment, expected) => {
    expect(anchorPrecedes(rangeIn(at, 0))(fragment)).toBe(expected);
  });
});
