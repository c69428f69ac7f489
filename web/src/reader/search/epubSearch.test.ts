// The EPUB search back end over a section whose heading stands in its head's title as well: epub.js matches the
// whole document, and only the body's matches can be shown; and the shown match, kept through a new layout.
import { describe, expect, it } from "vitest";
import type { EpubBook } from "../epub/types";
import type { EpubController } from "../epub/page/controller";
import { bodyStep, EpubSearchTargeting, innerFirstStep, searchEpubBook } from "./epubSearch";

const XHTML =
  `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>第三章 烟少人火</title></head>` +
  `<body><h1>第三章 烟少人火</h1><p>烟少人火，天色已晚。</p></body></html>`;

function bookOf(document: Document): EpubBook {
  const section = {
    href: "Text/ch3.xhtml",
    index: 0,
    document,
    load: async () => document,
    // What epub.js answers for this document: the head's title, the heading and the paragraph.
    find: () => [
      { cfi: "epubcfi(/6/2!/2/2/1,:0,:4)", excerpt: "第三章 烟少人火" },
      { cfi: "epubcfi(/6/2!/4/2/1,:0,:4)", excerpt: "第三章 烟少人火" },
      { cfi: "epubcfi(/6/2!/4/4/1,:0,:4)", excerpt: "烟少人火，天色已晚。" },
    ],
  };
  return { spine: { spineItems: [section] }, load: async () => undefined } as unknown as EpubBook;
}

describe("EPUB search", () => {
  const document = new DOMParser().parseFromString(XHTML, "application/xhtml+xml");

  it("lists a chapter heading once: the head's title is no match", async () => {
    const results = await searchEpubBook(bookOf(document), "烟少人火", 101, new AbortController().signal, {
      toc: [{ label: "第三章 烟少人火", href: "Text/ch3.xhtml", depth: 0 }],
      untitled: (n) => `第 ${n} 节`,
    });
    expect(results.map((result) => result.cfi)).toEqual(["epubcfi(/6/2!/4/2/1,:0,:4)", "epubcfi(/6/2!/4/4/1,:0,:4)"]);
    expect(results[0]!.title).toBe("第三章 烟少人火");
  });

  it.each([
    ["epubcfi(/6/8!/4/2/1:0)", 4],
    ["epubcfi(/6/8[c3]!/2/1:0)", 2],
    ["epubcfi(/6/8)", undefined],
  ])("the first inner step of %s", (cfi, step) => {
    expect(innerFirstStep(cfi)).toBe(step);
  });

  it("finds the body's step, and none without a body", () => {
    expect(bodyStep(document)).toBe(4);
    expect(
      bodyStep(new DOMParser().parseFromString("<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml")),
    ).toBe(undefined);
  });
});

describe("the shown match", () => {
  it("is shown behind the busy line, stays marked when a new layout puts it on another page, and goes when the reader turns away", async () => {
    document.body.innerHTML = "<p>lantern light</p>";
    const text = document.querySelector("p")!.firstChild!;
    const cfi = "epubcfi(/6/2!/4/2/1,:0,:7)";
    const range = () => {
      const match = document.createRange();
      match.setStart(text, 0);
      match.setEnd(text, 7);
      return match;
    };
    let page = 3;
    const removed: string[] = [];
    const displays: unknown[][] = [];
    const controller = {
      display: async (...args: unknown[]) => void displays.push(args),
      views: () => [{ section: { href: "c1.xhtml" }, contents: { document, range } }],
      rendition: {
        get location() {
          return { start: { href: "c1.xhtml", displayed: { page } } };
        },
        annotations: { highlight: () => undefined, remove: (at: string) => void removed.push(at) },
      },
    };
    const targeting = new EpubSearchTargeting(() => controller as unknown as EpubController);
    const result = { id: "c1-0", title: "One", excerpt: "lantern", cfi, href: "c1.xhtml" };
    await targeting.show(result, { dark: false, scrolled: false, isLatest: () => true });
    expect(displays.length).toBeGreaterThan(0);
    expect(displays.every(([target, busy]) => target === cfi && busy === true)).toBe(true);

    page = 5;
    targeting.relocated("c1.xhtml#5", true);
    targeting.relocated("c1.xhtml#5");
    expect(removed).toEqual([]);
    targeting.relocated("c1.xhtml#6");
    expect(removed).toEqual([cfi]);
  });
});
