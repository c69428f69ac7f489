// @vitest-environment node
// The TXT book: section cuts, paragraphs and headings from lines, and the table of contents by detection setting.
import { describe, expect, it } from "vitest";
import {
  buildTxtBook,
  cutTxtSections,
  txtChapterIndex,
  txtHeadings,
  txtTableOfContents,
  txtTextBlocks,
  type TxtChapter,
} from "./txtBook";

const chapter = (title: string, startOffset: number, extra: Partial<TxtChapter> = {}): TxtChapter => ({
  title,
  startOffset,
  progression: 0,
  level: 1,
  confidence: "strict",
  ...extra,
});

const lines = (count: number, width = 99) => Array.from({ length: count }, () => "字".repeat(width) + "\n").join("");

describe("cutTxtSections", () => {
  it("cuts a long chapter after line feeds and titles the pieces by the chapter", () => {
    const text = lines(600); // 60,000 characters in lines of 100
    const sections = cutTxtSections(text, [chapter("第一章", 0)]);
    expect(sections.map((s) => [s.id, s.start, s.title])).toEqual([
      ["txt-section-0", 0, "第一章"],
      ["txt-section-1", 24_100, "第一章 · 2"],
      ["txt-section-2", 48_100, "第一章 · 3"],
    ]);
    expect(text[sections[1]!.start - 1]).toBe("\n");
  });

  it("numbers sections of a text without chapters and ignores a chapter at the very end", () => {
    const text = "x".repeat(50_000);
    const sections = cutTxtSections(text, [chapter("End", text.length)]);
    expect(sections.map((s) => [s.start, s.end, s.title])).toEqual([
      [0, 24_000, "正文 1"],
      [24_000, 48_000, "正文 2"],
      [48_000, 50_000, "正文 3"],
    ]);
  });

  // Blank lines lay out as nothing; a run of them long enough is in no section, so no section is only white space.
  it.each([
    ["a long run of line breaks", "\n".repeat(100_000), [["开头一句。"], ["结尾一句。"]]],
    ["a long run of blank lines with spaces", "\u3000 \r\n".repeat(30_000), [["开头一句。"], ["结尾一句。"]]],
    ["a run just short of the bound", "\n".repeat(4_000), [["开头一句。", "结尾一句。"]]],
    ["a long run of spaces in a line", `…${" ".repeat(100_000)}`, "whole"],
  ])("leaves %s out of every section", (_name, blank, expected) => {
    const text = `开头一句。\n${blank}结尾一句。\n`;
    const sections = cutTxtSections(text, []);
    if (expected === "whole") {
      expect(sections.map((s) => s.end - s.start).reduce((a, b) => a + b)).toBe(text.length);
      return;
    }
    expect(sections.map((s) => txtTextBlocks(text, s, []).map((b) => b.text))).toEqual(expected);
    for (const s of sections) expect(s.end - s.start).toBeLessThan(8_000);
  });

  it("keeps a text of white space alone one section, and leads a chapter after a blank run to its section", () => {
    expect(cutTxtSections("\n".repeat(50_000), []).map((s) => [s.start, s.end])).toEqual([[0, 50_000]]);
    const text = `序\n${"\n".repeat(50_000)}第一章\n正文。\n`;
    const at = text.indexOf("第一章");
    const book = buildTxtBook(text, [chapter("第一章", at - 20_000), chapter("第一章", at)], { title: "t" });
    expect(book.toc!.map((entry) => entry.href)).toEqual(["txt-section-1", "txt-section-1"]);
  });

  it("never cuts inside a surrogate pair", () => {
    const text = "a" + "😀".repeat(20_000); // the pair boundary falls on odd offsets
    const cuts = cutTxtSections(text, []).map((s) => s.start);
    for (const c of cuts.slice(1)) expect(text.charCodeAt(c) >= 0xdc00 && text.charCodeAt(c) <= 0xdfff).toBe(false);
  });
});

describe("txtTextBlocks", () => {
  it("joins, splits and heads lines as a reader expects", () => {
    const text =
      "目录\n第一章 开始\n\n第一章 开始\nLatin words end here\nand go on\n中文一行\n接着一行。\n新的一段\n\u3000\u3000缩进的一段\n";
    const chapters = [chapter("第一章 开始", text.indexOf("第一章 开始", 5))];
    const blocks = txtTextBlocks(text, { id: "s", start: 0, end: text.length, title: "" }, chapters);
    expect(blocks).toEqual([
      { kind: "paragraph", text: "目录" },
      { kind: "heading", level: 1, text: "第一章 开始" },
      { kind: "heading", level: 1, text: "第一章 开始" },
      { kind: "paragraph", text: "Latin words end here and go on中文一行接着一行。" },
      { kind: "paragraph", text: "新的一段" },
      { kind: "paragraph", text: "缩进的一段" },
    ]);
  });

  it("keeps each line before the first chapter a paragraph of its own", () => {
    const text = "山河入梦\n作者：林晚舟\n\n第一章 春夜\n第一行\n第二行。\n";
    const chapters = [chapter("第一章 春夜", text.indexOf("第一章"))];
    const blocks = txtTextBlocks(text, { id: "s", start: 0, end: text.length, title: "" }, chapters);
    expect(blocks).toEqual([
      { kind: "paragraph", text: "山河入梦" },
      { kind: "paragraph", text: "作者：林晚舟" },
      { kind: "heading", level: 1, text: "第一章 春夜" },
      { kind: "paragraph", text: "第一行第二行。" },
    ]);
    const none = txtTextBlocks(text, { id: "s", start: 0, end: text.length, title: "" }, []);
    expect(none[0]).toEqual({ kind: "paragraph", text: "山河入梦作者：林晚舟" });
  });
});

describe("the TXT book", () => {
  const text = "第一章\n<a&b>。\n第二章\n正文二。\n";
  const chapters = [chapter("第一章", 0), chapter("第二章", text.indexOf("第二章"), { level: 2, confidence: "broad" })];

  it("gives escaped markup, blocks, contents and hrefs", async () => {
    const book = buildTxtBook(text, chapters, { title: "T", author: "A" });
    expect(book.sections.map((s) => s.id)).toEqual(["txt-section-0", "txt-section-1"]);
    expect(await book.sections[0]!.load!()).toBe(
      '<article><h2 data-level="1">第一章</h2><p>&lt;a&amp;b&gt;。</p></article>',
    );
    const blocks = await book.sections[1]!.getBlocks!();
    expect(blocks.map((b) => [b.id, b.type, b.segments[0]!.text])).toEqual([
      ["txt-section-1-heading-0", "heading", "第二章"],
      ["txt-section-1-paragraph-1", "paragraph", "\u3000\u3000正文二。"],
    ]);
    expect(book.toc).toEqual([
      { href: "txt-section-0", label: "第一章" },
      { href: "txt-section-1", label: "第二章" },
    ]);
    expect(book.resolveHref!("txt-section-1#x")).toEqual({ index: 1 });
    expect(book.resolveHref!("nope")).toBeNull();
    expect(txtTableOfContents(chapters, "strict", book)).toEqual([
      { depth: 0, label: "第一章", target: "txt-section-0", progression: 0 },
    ]);
    expect(txtTableOfContents(chapters, "broad", book)).toHaveLength(2);
    expect(txtTableOfContents(chapters, "off", book)).toEqual([]);
  });
});

describe("the TXT contents by detection setting", () => {
  const text = "序\n" + "第一章 起\n正文。\n".repeat(1) + "第二章 承\n正文。\n" + "番外\n正文。\n";
  const chapters = [
    chapter("序", 0, { confidence: "broad", progression: 0 }),
    chapter("第一章 起", text.indexOf("第一章"), { confidence: "strict", progression: 0.2 }),
    chapter("第二章 承", text.indexOf("第二章"), { confidence: "standard", level: 2, progression: 0.5 }),
    chapter("番外", text.indexOf("番外"), { confidence: "broad", progression: 0.8 }),
  ];
  const book = buildTxtBook(text, chapters, { title: "T", author: "A" });

  it.each([
    ["off", []],
    ["strict", ["第一章 起"]],
    ["standard", ["第一章 起", "第二章 承"]],
    ["broad", ["序", "第一章 起", "第二章 承", "番外"]],
  ] as const)("shows under %s the chapters %j", (mode, labels) => {
    const entries = txtTableOfContents(chapters, mode, book);
    expect(entries.map((e) => e.label)).toEqual(labels);
    if (mode === "standard") expect(entries[1]).toMatchObject({ depth: 1, progression: 0.5 });
  });

  it.each([
    // Before the first shown chapter the first one is named.
    ["strict", 0, "第一章 起"],
    ["standard", 0.49, "第一章 起"],
    ["standard", 0.5, "第二章 承"],
    ["broad", 0.1, "序"],
    ["broad", 1, "番外"],
  ] as const)("names under %s at progression %s the chapter %s", (mode, p, label) => {
    const shown = txtTableOfContents(chapters, mode, book);
    expect(shown[txtChapterIndex(shown, shown, p)]?.label).toBe(label);
  });

  it("falls back on the list position when the chosen chapter's target is not in the list", () => {
    const shown = txtTableOfContents(chapters, "broad", book);
    const list = [{ target: "a" }, { target: "b" }, { target: "c" }];
    expect([txtChapterIndex(shown, list, 0), txtChapterIndex(shown, list, 0.5), txtChapterIndex([], [], 0.5)]).toEqual([
      0, 1, -1,
    ]);
  });
});

// The chapters are looked up once a book rather than searched per section and per line: the sections' titles, the
// lines' headings, the contents' hrefs and the hrefs' sections must come out as the plain searches gave them, for
// chapters out of order, sharing an offset or a title, off the text, or not a number.
describe("the TXT book's chapter lookups", () => {
  const plainTitle = (sections: { start: number }[], chapters: TxtChapter[], n: number) => {
    const start = sections[n]!.start;
    const exact = chapters.find((c) => c.startOffset === start);
    const before = chapters.filter((c) => c.startOffset < start).pop();
    return exact ? exact.title : before ? `${before.title} · ${n + 1}` : `正文 ${n + 1}`;
  };
  const plainHeading = (chapters: TxtChapter[], at: number, t: string) =>
    chapters.find((c) => c.startOffset === at && c.title.trim() === t) ??
    [...chapters].reverse().find((c) => c.title.trim() === t);
  const plainHref = (sections: { id: string; end: number }[], offset: number) =>
    sections.find((s) => offset < s.end)?.id ?? sections[0]?.id ?? "txt-section-0";

  const body = (n: number) => `第${n}章\n${"正文一句。".repeat(12)}\n`.repeat(1) + lines(300, 99);
  const long = [1, 2, 3, 4].map(body).join("");
  const at = (n: number) => long.indexOf(`第${n}章`);
  it.each([
    ["in order", long, [1, 2, 3, 4].map((n) => chapter(`第${n}章`, at(n)))],
    ["out of order", long, [3, 1, 4, 2].map((n) => chapter(`第${n}章`, at(n)))],
    [
      "sharing offsets and titles",
      long,
      [
        chapter("第1章", at(1)),
        chapter("第1章 ", at(1)),
        chapter("第2章", at(2)),
        chapter("第2章", at(3)),
        chapter("第3章", at(3)),
      ],
    ],
    [
      "off the text and not numbers",
      long,
      [
        chapter("第2章", at(2)),
        chapter("负", -5),
        chapter("空", Number.NaN),
        chapter("尾", long.length + 10),
        chapter("半", at(3) + 0.5),
        chapter("无穷", Infinity),
      ],
    ],
    [
      "after a title page, in a blank run",
      `书名\n作者\n${"\n".repeat(20_000)}${long}`,
      [chapter("第1章", 10), chapter("第1章", 20_010 + at(1)), chapter("第3章", 20_010 + at(3))],
    ],
    ["none", long, []],
  ])("titles, heads and links as the plain searches for chapters %s", (_name, text, chapters) => {
    const sections = cutTxtSections(text, chapters);
    expect(sections.map((s) => s.title)).toEqual(sections.map((_s, n) => plainTitle(sections, chapters, n)));
    const book = buildTxtBook(text, chapters, { title: "t" });
    expect(book.toc!.map((e) => e.href)).toEqual(chapters.map((c) => plainHref(sections, c.startOffset)));
    for (const [index, s] of sections.entries()) expect(book.resolveHref!(`${s.id}#p`)).toEqual({ index });
    expect(book.resolveHref!(`txt-section-${sections.length}`)).toBeNull();
    const headings: string[] = [];
    for (const section of sections) {
      let offset = section.start;
      for (const raw of text.slice(section.start, section.end).split(/(?<=\n)/)) {
        const heading = raw.trim() ? plainHeading(chapters, offset, raw.trim()) : undefined;
        if (heading) headings.push(heading.title);
        offset += raw.length;
      }
    }
    const starts = chapters.map((c) => c.startOffset).filter((o) => Number.isFinite(o) && o >= 0);
    expect(txtHeadings(chapters).firstChapter).toBe(starts.length > 0 ? Math.min(...starts) : 0);
    const built = sections.flatMap((s) =>
      txtTextBlocks(text, s, chapters).flatMap((b) => (b.kind === "heading" ? [b.text] : [])),
    );
    expect(built).toEqual(headings);
  });
});
