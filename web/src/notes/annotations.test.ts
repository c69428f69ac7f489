// @vitest-environment node
import { describe, expect, it } from "vitest";
import { translate } from "../i18n/i18n";
import { annotationColorHex, normalizeQuoteText, notePlaceLabel, parseNoteTags } from "./annotations";
import { chapterStartLocator } from "./noteModel";

const t = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-CN");

describe("annotation helpers", () => {
  it("parses tags at either comma, drops blanks and repeats in any letter case, keeps eight of at most 24 characters", () => {
    expect(parseNoteTags("线索，重读, 线索 ,, Clue, clue")).toEqual(["线索", "重读", "Clue"]);
    expect(parseNoteTags(Array.from({ length: 10 }, (_, i) => `t${i}`).join(","))).toHaveLength(8);
    expect(parseNoteTags("x".repeat(30))).toEqual(["x".repeat(24)]);
  });

  it("makes a quote one line of single spaces", () => {
    expect(normalizeQuoteText("  a\n\tb   c \r\n")).toBe("a b c");
    expect(normalizeQuoteText("abcdef", 3)).toBe("abc");
  });

  it.each([
    ['{"pageIndex":4,"chapterTitle":"One"}', "第 5 页"],
    ['{"chapterTitle":"  第一章  ","sectionIndex":2}', "第一章"],
    ['{"chapterTitle":" ","sectionIndex":2}', "第 3 节"],
    ['{"href":"a.xhtml"}', "正文"],
    ["not json", "正文"],
  ])("places %s as %s", (locatorJson, label) => {
    expect(notePlaceLabel({ locatorJson }, t)).toBe(label);
  });

  it("falls back to yellow for an unknown colour", () => {
    expect(annotationColorHex("pink")).toBe("#F28FA8");
    expect(annotationColorHex("orange")).toBe("#F2C94C");
  });

  it("sends back-to-reading to the start of the note's chapter", () => {
    const epub = chapterStartLocator({
      targetKind: "text",
      format: "epub",
      locatorJson: JSON.stringify({
        href: "c2.xhtml#p4",
        cfi: "/6/4",
        progression: 0.3,
        fraction: 0.5,
        sectionIndex: 1,
      }),
    });
    expect(JSON.parse(epub)).toEqual({ href: "c2.xhtml", sectionIndex: 1, chapterStart: true });
    const txt = chapterStartLocator({
      targetKind: "text",
      format: "TXT",
      locatorJson: JSON.stringify({ sectionIndex: 3, anchorGraphemeIndex: 120 }),
    });
    expect(JSON.parse(txt)).toEqual({ sectionIndex: 3, chapterStart: true });
    const page = '{"pageIndex":7,"progression":0.4}';
    expect(chapterStartLocator({ targetKind: "page", format: "DIR", locatorJson: page })).toBe(page);
    expect(chapterStartLocator({ targetKind: "text", format: "PDF", locatorJson: "{bad" })).toBe("{bad");
  });
});
