// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  epubProgression,
  cfiSpineBase,
  cfiSpineIndex,
  flattenToc,
  internalLinkTarget,
  noteHref,
  noteLocator,
  pageKey,
  progressLocator,
  spineIndexAt,
  storedDisplayTarget,
} from "./locators";

describe("the stored display target", () => {
  it.each([
    ["empty", null, undefined],
    ["unreadable", "{not json", undefined],
    ["a position", '{"format":"epub","cfi":"epubcfi(/6/4!/4/2/1:0)","href":"ch1.xhtml","progression":0.2}', "epubcfi(/6/4!/4/2/1:0)"],
    ["a chapter start goes to the chapter's href", '{"chapterStart":true,"href":"text/ch2.xhtml#p3","cfi":"epubcfi(/6/6!/4/2)"}', "text/ch2.xhtml"],
    ["a chapter start without an href", '{"chapterStart":true,"cfi":"epubcfi(/6/6!/4/2)"}', "epubcfi(/6/6!/4/2)"],
    ["only an href", '{"href":"ch3.xhtml"}', "ch3.xhtml"],
  ])("%s", (_name, stored, expected) => {
    expect(storedDisplayTarget(stored)).toBe(expected);
  });
});

describe("progress", () => {
  it("writes the locator fields in their order, progression clamped", () => {
    expect(JSON.stringify(progressLocator("epubcfi(/6/2!/4/1:0)", "a.xhtml", 1.4))).toBe(
      '{"format":"epub","cfi":"epubcfi(/6/2!/4/1:0)","href":"a.xhtml","progression":1}',
    );
  });

  it.each([
    ["the end of the book is 1", { atEnd: true, percentage: 0.97, spineIndex: 9, spineLength: 10, page: 3, total: 3 }, 1],
    ["locations give the percentage", { atEnd: false, percentage: 0.42, spineIndex: 1, spineLength: 10, page: 1, total: 1 }, 0.42],
    ["without locations the spine and page", { atEnd: false, spineIndex: 1, spineLength: 4, page: 3, total: 4 }, (1 + 0.5) / 4],
    ["an empty spine is 0", { atEnd: false, spineIndex: 0, spineLength: 0, page: 1, total: 1 }, 0],
  ])("%s", (_name, input, expected) => {
    expect(epubProgression(input)).toBeCloseTo(expected, 9);
  });
});

describe("note locators", () => {
  const toc = flattenToc([
    { label: " Part One ", href: "Text/part1.xhtml", subitems: [{ label: "第一章 春", href: "Text/ch%201.xhtml#s1" }] },
    { label: "Two", href: "Text/ch2.xhtml" },
  ]);

  it("flattens the contents depth first with depths", () => {
    expect(toc.map((entry) => [entry.label, entry.depth])).toEqual([
      ["Part One", 0],
      ["第一章 春", 1],
      ["Two", 0],
    ]);
  });

  it.each([
    ["../Text/ch%201.xhtml#frag", "Text/ch 1.xhtml"],
    ["/OEBPS/ch2.xhtml", "OEBPS/ch2.xhtml"],
    ["../../a.xhtml", "a.xhtml"],
    ["bad%E0.xhtml", "bad%E0.xhtml"],
  ])("href %s is stored as %s", (href, expected) => {
    expect(noteHref(href)).toBe(expected);
  });

  it("keeps the chapter it is given, stores the href as notes do and cuts the quote", () => {
    const quote = `  ${"字".repeat(1200)} `;
    const locator = noteLocator("epubcfi(/6/4!/4/2,/1:0,/1:5)", "../Text/ch%201.xhtml", " 第一章 春 ", quote);
    expect(locator.href).toBe("Text/ch 1.xhtml");
    expect(locator.kind).toBe("epub");
    expect(locator.chapterTitle).toBe("第一章 春");
    expect(locator.rawQuote).toHaveLength(1000);
    expect(Object.keys(locator)).toEqual(["kind", "cfi", "href", "chapterTitle", "rawQuote"]);
  });
});

describe("internal links", () => {
  it.each([
    ["Text/ch1.xhtml", "#note2", "Text/ch1.xhtml#note2"],
    ["Text/sub/ch1.xhtml", "../other/ch5.xhtml#p4", "Text/other/ch5.xhtml#p4"],
    ["/OEBPS/ch1.xhtml", "ch%202.xhtml", "OEBPS/ch 2.xhtml"],
    ["ch1.xhtml", "https://example.org/", undefined],
    ["ch1.xhtml", "//example.org/x", undefined],
    ["ch1.xhtml", "mailto:a@b", undefined],
    ["ch1.xhtml", "javascript:alert(1)", undefined],
  ])("%s + %s", (section, link, expected) => {
    expect(internalLinkTarget(section, link)).toBe(expected);
  });
});

describe("small helpers", () => {
  it("keys pages and seeks by spine item", () => {
    expect(pageKey("a.xhtml", 2, 3, "epubcfi(x)")).toBe("a.xhtml:2:3");
    expect(pageKey("a.xhtml", 2, undefined, "epubcfi(x)")).toBe("a.xhtml:epubcfi(x)");
    expect([0, 0.5, 1, 2].map((p) => spineIndexAt(p, 5))).toEqual([0, 2, 4, 4]);
    expect(spineIndexAt(0.7, 1)).toBe(0);
  });
});

describe("the section a CFI points into", () => {
  it.each([
    ["epubcfi(/6/4!/4/2[top]/1:0)", "/6/4", 1],
    ["epubcfi(/6/2[c1]!/4/10/1:3)", "/6/2", 0],
    ["epubcfi(/6/30!/4,/2/1:0,/2/1:9)", "/6/30", 14],
    ["ch2.xhtml", undefined, undefined],
    ["epubcfi(/6/3!/4)", "/6/3", undefined],
  ])("%s", (cfi, base, index) => {
    expect(cfiSpineBase(cfi)).toBe(base);
    expect(cfiSpineIndex(cfi)).toBe(index);
  });
});
