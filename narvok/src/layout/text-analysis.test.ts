// Text analysis: the cut into segments and their kinds, under the engine profiles.
import { describe, expect, it } from "vitest";
import { analyzeText, detectEngineProfile, normalizeWhiteSpace, type EngineProfile } from "./text-analysis";

const chromium = detectEngineProfile({
  userAgent: "Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36",
  vendor: "Google Inc.",
});
const safari = detectEngineProfile({
  userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
  vendor: "Apple Computer, Inc.",
});
const segments = (text: string, profile: EngineProfile = chromium, ws = "normal", wb = "normal") =>
  analyzeText(text, profile, ws, wb).texts;

describe("engine profiles", () => {
  it.each([
    [
      "no navigator",
      undefined,
      {
        lineFitEpsilon: 0.005,
        carryCJKAfterClosingQuote: false,
        breakKeepAllAfterPunctuation: true,
        preferPrefixWidthsForBreakableRuns: false,
      },
    ],
    [
      "Chromium",
      { userAgent: "x Chrome/1 Safari/1" },
      {
        lineFitEpsilon: 0.005,
        carryCJKAfterClosingQuote: true,
        breakKeepAllAfterPunctuation: true,
        preferPrefixWidthsForBreakableRuns: false,
      },
    ],
    [
      "Safari and WebKitGTK",
      { userAgent: "x Safari/605", vendor: "Apple Computer, Inc." },
      {
        lineFitEpsilon: 1 / 64,
        carryCJKAfterClosingQuote: false,
        breakKeepAllAfterPunctuation: false,
        preferPrefixWidthsForBreakableRuns: true,
      },
    ],
    [
      "Safari name on iOS Chrome",
      { userAgent: "x CriOS/1 Safari/605", vendor: "Apple Computer, Inc." },
      { carryCJKAfterClosingQuote: true },
    ],
    ["other", { userAgent: "Firefox/1" }, { lineFitEpsilon: 0.005, carryCJKAfterClosingQuote: false }],
  ])("%s", (_name, nav, expected) => {
    expect(detectEngineProfile(nav)).toMatchObject(expected);
  });
});

describe("white space", () => {
  it.each([
    [" lead\nand  more ", "normal", "lead and more"],
    ["keep\u00a0 as is", "normal", "keep\u00a0 as is"],
    ["a\r\nb\rc\fd", "pre-wrap", "a\nb\nc\nd"],
  ])("%j in %s", (text, mode, expected) => {
    expect(normalizeWhiteSpace(text, mode)).toBe(expected);
  });

  it("gives an empty analysis for empty text", () => {
    expect(analyzeText("   ", chromium)).toEqual({
      normalized: "",
      len: 0,
      texts: [],
      isWordLike: [],
      kinds: [],
      starts: [],
      chunks: [],
    });
  });
});

describe("segmentation", () => {
  it.each([
    ["Hello, world!", ["Hello,", " ", "world!"]],
    ["Wait.... now", ["Wait....", " ", "now"]],
    [".... then", ["....", " ", "then"]],
    ["say (word) again", ["say", " ", "(word)", " ", "again"]],
    [
      "on 2024-01-02 at 12:30 or 3.14",
      ["on", " ", "2024-", "01-", "02", " ", "at", " ", "12:30", " ", "or", " ", "3.14"],
    ],
    ["see https://example.com/path?q=1&r=2 now", ["see", " ", "https://example.com/path?", "q=1&r=2", " ", "now"]],
    ["visit www.example.org today", ["visit", " ", "www.example.org", " ", "today"]],
    ["two\u00a0words here", ["two\u00a0words", " ", "here"]],
    ["soft\u00adhyphen", ["soft", "\u00ad", "hyphen"]],
    ["zero\u200bwidth", ["zero", "\u200b", "width"]],
    ["“Quoted” text", ["“Quoted”", " ", "text"]],
    ["pages 10-20", ["pages", " ", "10-", "20"]],
  ])("%j", (text, expected) => {
    expect(segments(text)).toEqual(expected);
  });

  it("keeps Chinese punctuation with its neighbours", () => {
    const texts = segments("你好，世界。“引号”好");
    expect(texts.some((t) => t.endsWith("，"))).toBe(true);
    expect(texts.some((t) => t.endsWith("。"))).toBe(true);
    expect(texts.find((t) => t.includes("“"))?.startsWith("“")).toBe(true);
    expect(texts).not.toContain("“");
    expect(texts).not.toContain("”");
    expect(texts.join("")).toBe("你好，世界。“引号”好");
    expect(texts.every((t) => !t.startsWith("，") && !t.startsWith("。") && !t.startsWith("”"))).toBe(true);
  });

  it("reports kinds, word-likeness and offsets in the normalised text", () => {
    const a = analyzeText("Hi,  you\u00a0all", chromium);
    expect(a.normalized).toBe("Hi, you\u00a0all");
    expect(a.kinds).toEqual(["text", "space", "text"]);
    expect(a.isWordLike).toEqual([true, false, true]);
    expect(a.starts).toEqual([0, 3, 4]);
    a.texts.forEach((t, i) => expect(a.normalized.slice(a.starts[i], a.starts[i]! + t.length)).toBe(t));
  });

  it("keeps CJK runs whole with keep-all, breaking after punctuation only where the profile does", () => {
    expect(segments("中文字，汉字", chromium, "normal", "keep-all")).toEqual(["中文字，", "汉字"]);
    expect(segments("中文字，汉字", safari, "normal", "keep-all")).toEqual(["中文字，汉字"]);
  });
});

describe("pre-wrap", () => {
  it("keeps spaces and tabs and cuts chunks at hard breaks", () => {
    const a = analyzeText("a  b\tc\n\nd\n", chromium, "pre-wrap");
    expect(a.texts).toEqual(["a", "  ", "b", "\t", "c", "\n", "\n", "d", "\n"]);
    expect(a.kinds).toEqual([
      "text",
      "preserved-space",
      "text",
      "tab",
      "text",
      "hard-break",
      "hard-break",
      "text",
      "hard-break",
    ]);
    expect(a.chunks).toEqual([
      { startSegmentIndex: 0, endSegmentIndex: 5, consumedEndSegmentIndex: 6 },
      { startSegmentIndex: 6, endSegmentIndex: 6, consumedEndSegmentIndex: 7 },
      { startSegmentIndex: 7, endSegmentIndex: 8, consumedEndSegmentIndex: 9 },
    ]);
  });

  it("has one chunk without preserved breaks", () => {
    expect(analyzeText("a b", chromium).chunks).toEqual([
      { startSegmentIndex: 0, endSegmentIndex: 3, consumedEndSegmentIndex: 3 },
    ]);
  });
});
