// @vitest-environment node
import { describe, expect, it } from "vitest";
import { excerptAround, joinPageText, normalizeQuery, type PdfSearchHit, searchPageText } from "./pdfText";

const item = (str: string, hasEOL = false, x = 0) => ({
  str,
  hasEOL,
  transform: [10, 0, 0, 10, x, 700],
  width: str.length * 5,
  height: 10,
});

describe("page text join", () => {
  it("spaces words split across items, breaks lines at line ends and keeps offsets of every span", () => {
    const { text, spans } = joinPageText([
      item("Hello"),
      item("world", true),
      { type: "beginMarkedContent" },
      item(""),
      item("3"),
      item("apples"),
      item("。", true),
      item("中文"),
      item("字"),
    ]);
    expect(text).toBe("Hello world\n3 apples。\n中文字");
    expect(spans.map((s) => [s.start, s.end, text.slice(s.start, s.end)])).toEqual([
      [0, 5, "Hello"],
      [6, 11, "world"],
      [12, 13, "3"],
      [14, 20, "apples"],
      [20, 21, "。"],
      [22, 24, "中文"],
      [24, 25, "字"],
    ]);
  });

  it("gives an empty item no span but still honours its line end", () => {
    const { text, spans } = joinPageText([item("a"), item("", true), item("b")]);
    expect(text).toBe("a\nb");
    expect(spans).toHaveLength(2);
  });
});

describe("page search", () => {
  it("finds a word twice where it stands in two cases back to back, each match as written", () => {
    const hits: PdfSearchHit[] = [];
    searchPageText("Intro: river RIVER end", 4, normalizeQuery("  River "), hits, 101);
    expect(hits.map((h) => [h.start, h.end, h.match, h.pageIndex])).toEqual([
      [7, 12, "river", 4],
      [13, 18, "RIVER", 4],
    ]);
  });

  it("keeps each hit on its own text after a character whose lower case is longer", () => {
    const text = "İstanbul river, İzmir RIVER";
    const hits: PdfSearchHit[] = [];
    searchPageText(text, 0, normalizeQuery("River"), hits, 10);
    expect(hits.map((h) => [h.start, h.end, h.match])).toEqual([
      [9, 14, "river"],
      [22, 27, "RIVER"],
    ]);
    expect(hits[1]!.excerpt).toBe(text);
  });

  it("stops at the limit across pages and gives nothing for an empty query", () => {
    const hits: PdfSearchHit[] = [];
    searchPageText("aa aa aa", 0, "aa", hits, 2);
    searchPageText("aa", 1, "aa", hits, 2);
    expect(hits.map((h) => h.pageIndex)).toEqual([0, 0]);
    const none: PdfSearchHit[] = [];
    searchPageText("anything", 0, normalizeQuery("   "), none, 10);
    expect(none).toEqual([]);
  });

  it("cuts the excerpt 58 characters around the match, clipped to the page, white space collapsed", () => {
    const text = "x".repeat(100) + " \n match \n " + "y".repeat(100);
    const excerpt = excerptAround(text, 104, 109);
    expect(excerpt.startsWith("x")).toBe(true);
    expect(excerpt).toContain("x match y");
    expect(excerptAround("short match", 6, 11)).toBe("short match");
  });
});
