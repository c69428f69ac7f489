// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { describeLastRead, displayTitle, paletteFor, toLibraryItem, toLibraryItems } from "./libraryItems";
import { notesExportBaseName } from "./notes";
import type { PublicationSummary } from "./records";

describe("library items", () => {
  it.each([
    ["三体（典藏版）", "三体"],
    ["Dune (Deluxe) （新译）", "Dune"],
    ["(Notes) on Reading (2nd)", "(Notes) on Reading (2nd)"],
    ["（序）", "（序）"],
    ["   ", "未命名内容"],
  ])("shows the title %j as %j", (title, shown) => {
    expect(displayTitle(title)).toBe(shown);
  });

  it.each([
    ["a", "#304c63"], // 97 % 6 = 1
    ["ab", "#716a9b"], // 195 % 6 = 3
    ["\u{1d538}", "#283836"], // one code point, counted by its first code unit 0xd835: 55349 % 6 = 5
  ])("picks the palette of %j from the sum of its characters' first code units", (id, background) => {
    expect(paletteFor(id).background).toBe(background);
  });
});

describe("describeLastRead", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  const ago = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
  it.each([
    [null, 0, "尚未开始"],
    [null, 0.2, "已有阅读进度"],
    ["not a time", 0.2, ""],
    [ago(0), 0, "1 分钟前阅读"],
    [ago(59), 0, "59 分钟前阅读"],
    [ago(60), 0, "1 小时前阅读"],
    [ago(1_439), 0, "24 小时前阅读"],
    [ago(1_440), 0, "昨天阅读"],
    [ago(3 * 1_440), 0, "3 天前阅读"],
    [ago(14 * 1_440), 0, "2 周前阅读"],
  ])("%s with progress %s reads %j", (at, progress, text) => {
    expect(describeLastRead(at, progress as number, now)).toBe(text);
  });
});

describe("toLibraryItems", () => {
  afterEach(() => void vi.useRealTimers());

  // The listing keeps each last-read text it made; ages that share a number but not a unit, or a unit but not a
  // number, must each get their own text, whatever order they come in.
  it("gives every item the same last-read text as it would get alone", () => {
    const now = Date.parse("2026-12-15T12:00:00Z");
    vi.useFakeTimers();
    vi.setSystemTime(now);
    const ago = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
    const ages = [5, 5 * 60, 5 * 1_440, 5 * 7 * 1_440, 5, 3 * 1_440, 3 * 7 * 1_440, 1_440, 3 * 60, 3, 5 * 60];
    const summaries = ages.map<PublicationSummary>((minutes, i) => ({
      id: `p-${i}`,
      kind: "ebook",
      format: "EPUB",
      title: "Book",
      author: "A",
      progress: 0.5,
      coverPath: null,
      coverSource: "UNKNOWN",
      sourcePath: "",
      sourceFileName: "",
      pageCount: null,
      createdAt: "2026-12-01T00:00:00Z",
      lastOpenedAt: i === 4 ? null : ago(minutes),
      shelfIds: null,
    }));
    const alone = summaries.map((summary) => describeLastRead(summary.lastOpenedAt, summary.progress, now));
    expect(toLibraryItems(summaries).map((entry) => entry.detail)).toEqual(alone);
    expect(new Set(alone).size).toBe(10);
  });

  // The texts the listing keeps for never-read books and unknown authors stay apart from each other and from ages.
  it("makes each item exactly as it would be made alone", () => {
    const now = Date.parse("2026-12-15T12:00:00Z");
    vi.useFakeTimers();
    vi.setSystemTime(now);
    const base: PublicationSummary = {
      id: "p",
      kind: "comic",
      format: "CBZ",
      title: "",
      author: "",
      progress: 0,
      coverPath: "/data/c.jpg",
      coverSource: "EMBEDDED",
      sourcePath: "/data/p.cbz",
      sourceFileName: "p.cbz",
      pageCount: 12,
      createdAt: "2026-12-01T00:00:00Z",
      lastOpenedAt: null,
      shelfIds: ["s"],
    };
    const summaries: PublicationSummary[] = [
      base,
      { ...base, id: "q", title: "Title (Notes)", progress: 0.3 },
      { ...base, id: "r", title: "（Remark） first", author: "Writer", lastOpenedAt: "2026-12-15T11:00:00Z" },
      { ...base, id: "s", title: " Spaced (a) (b)", progress: 0.3, shelfIds: null },
      { ...base, id: "t", title: "Plain", lastOpenedAt: "not a time" },
      { ...base, id: "u", progress: 0 },
    ];
    expect(toLibraryItems(summaries)).toEqual(summaries.map((summary) => toLibraryItem(summary)));
    expect(new Set(toLibraryItems(summaries).map((entry) => entry.detail)).size).toBe(4);
  });
});

describe("notes export name", () => {
  it.each([
    ['a<b>c:d"e/f\\g|h?i*j\u0001k', "a-b-c-d-e-f-g-h-i-j-k"],
    ["... . ..", "Brelm Reader Notes"],
    ["Title. ", "Title"],
    ["长".repeat(90), "长".repeat(80)],
    [undefined, "全部阅读笔记"],
  ])("%j becomes %j", (title, base) => {
    expect(notesExportBaseName(title)).toBe(base);
  });
});

describe("toLibraryItem", () => {
  it("rounds progress, fills the unknown author and an empty shelf list", () => {
    const summary: PublicationSummary = {
      id: "p-1",
      kind: "ebook",
      format: "EPUB",
      title: "Book (Annotated)",
      author: "",
      progress: 0.426,
      coverPath: null,
      coverSource: "UNKNOWN",
      sourcePath: "/data/library/p-1/book.epub",
      sourceFileName: "book.epub",
      pageCount: null,
      createdAt: "2026-12-01T00:00:00Z",
      lastOpenedAt: null,
      shelfIds: null,
    };
    expect(toLibraryItem(summary)).toMatchObject({
      id: "p-1",
      type: "ebook",
      title: "Book",
      author: "未知作者",
      progress: 43,
      detail: "已有阅读进度",
      shelfIds: [],
      palette: paletteFor("p-1"),
    });
  });
});
