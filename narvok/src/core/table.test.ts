// @vitest-environment jsdom
// Reading tables into rows and column weights, and the row height estimate.
import { describe, expect, it } from "vitest";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { parseMarkup } from "./markup";
import type { BlockTable, MarkupElement } from "./model";
import { estimateLineCount, estimateTableRowHeight, estimateTextWidth, readTable } from "./table";

const adapter = new BrowserDOMAdapter();
const table = (markup: string) => readTable(parseMarkup(markup, adapter)[0] as MarkupElement);

describe("readTable", () => {
  it("keeps an empty cell in its column so the cells after it stay in place", () => {
    const t = table(`<table><tr><td>A</td><td> </td><td>C</td></tr><tr><td></td><td></td></tr></table>`)!;
    expect(t.columnCount).toBe(3);
    expect(t.rowCount).toBe(1);
    expect(t.rows[0]!.cells.map((c) => c.text)).toEqual(["A", "", "C"]);
  });

  it("reads headers, spans, alignment and cell attributes", () => {
    const t = table(
      `<table><thead><tr><th>H</th><td><b>Bold</b> first</td><td colspan="2" rowspan="1" align="RIGHT">R</td></tr></thead>` +
        `<tr><td class="text-center">c</td><td style="text-align: justify" align="center">j</td><td colspan="x" class="pull-right">r</td><td>4</td></tr></table>`,
    )!;
    expect(t.columnCount).toBe(4);
    expect(t.rows.map((r) => r.cells.map((c) => [c.header, c.colspan, c.align]))).toEqual([
      [
        [true, undefined, undefined],
        [true, undefined, undefined],
        [false, 2, "end"],
      ],
      [
        [false, undefined, "center"],
        [false, undefined, undefined],
        [false, undefined, "end"],
        [false, undefined, undefined],
      ],
    ]);
    expect(t.rows[0]!.cells[2]!.attrs).toEqual({ colspan: "2", rowspan: "1", align: "RIGHT" });
  });

  it("keeps a nested table's text inside its cell", () => {
    const t = table(`<table><tr><td>outer <table><tr><td>in1</td><td>in2</td></tr></table></td></tr></table>`)!;
    expect(t.rowCount).toBe(1);
    expect(t.rows[0]!.cells.map((c) => c.text)).toEqual(["outer in1 in2"]);
  });

  it.each([
    [
      "col percentages",
      `<table><colgroup><col style="width: 30%"/><col width="70%"/></colgroup><tr><td>a</td><td>b</td></tr></table>`,
      [30, 70],
    ],
    [
      "one col falls back to the first row",
      `<table><col width="30%"/><tr><td width="25%">a</td><td style="width:75%">b</td></tr></table>`,
      [25, 75],
    ],
    [
      "a zero percentage does not count",
      `<table><tr><td width="0%">a</td><td width="100%">b</td></tr></table>`,
      [6, 6],
    ],
    ["one column has no weights", `<table><tr><td>only</td></tr></table>`, undefined],
  ])("column weights: %s", (_name, markup, weights) => {
    expect(table(markup)!.columnWeights).toEqual(weights);
  });

  it("derives content weights from the text of each column", () => {
    const long = "x".repeat(100);
    const t = table(
      `<table><tr><td>${long}</td><td>short words here</td></tr><tr><td colspan="2">${"y".repeat(20)}</td></tr></table>`,
    )!;
    // Column 0: the 100-character word (54) beats the capped whole-text terms; column 1 gets half of the spanning cell.
    const wide = estimateTextWidth(long, 1);
    expect(t.columnWeights![0]).toBeCloseTo(
      Math.max(wide, Math.min(80, 0.14 * (wide + estimateTextWidth("y".repeat(20), 1) / 2))),
    );
    expect(t.columnWeights![1]).toBeGreaterThanOrEqual(6);
    expect(table("<table></table>")).toBeUndefined();
  });
});

describe("estimates", () => {
  it("weighs spaces, CJK ideographs and other characters", () => {
    expect(estimateTextWidth("a 中", 10)).toBeCloseTo(5.4 + 3.2 + 10);
  });

  it("splits an over-long word over several lines", () => {
    // 200 Latin characters without spaces at a 100-pixel column and font size 16.
    const available = 100;
    expect(estimateLineCount("x".repeat(200), 16, available)).toBe(Math.ceil((200 * 0.54 * 16) / available));
    expect(estimateLineCount("", 16, 100)).toBe(1);
    expect(estimateLineCount("aa bb", 10, 10.8 + 3.2 + 10.8)).toBe(1);
    expect(estimateLineCount("aa bb", 10, 20)).toBe(2);
  });

  const row = (
    cells: BlockTable["rows"][number]["cells"],
    columnCount: number,
    columnWeights?: number[],
  ): BlockTable => ({
    columnCount,
    columnWeights,
    rowIndex: 0,
    rowCount: 1,
    rows: [{ cells }],
  });

  it("measures a cell against the columns it starts at and covers", () => {
    const words = "w ".repeat(40).trim();
    const spanFirst = row(
      [
        { text: "a", header: false, colspan: 2 },
        { text: words, header: false },
      ],
      3,
      [1, 1, 2],
    );
    const f = 16;
    const h = 24;
    const q = 0.45 * f;
    const third = (400 * 2) / 4;
    const expected = estimateLineCount(words, f, third - 2 * q) * h + 2 * q;
    expect(estimateTableRowHeight(spanFirst, 400, h, f)).toEqual({ width: 400, height: expected });
  });

  it("never goes below one and a half lines nor above the page height unless that is smaller", () => {
    const oneColumn = row([{ text: "x", header: false }], 1);
    expect(estimateTableRowHeight(oneColumn, 300, 20, 16).height).toBe(Math.max(30, 20 + 2 * 0.45 * 16));
    const tall = row([{ text: "word ".repeat(500), header: false }], 1);
    expect(estimateTableRowHeight(tall, 300, 20, 16, 400).height).toBe(400);
    expect(estimateTableRowHeight(tall, 300, 20, 16, 10).height).toBe(30);
    const zeroWeights = row(
      [
        { text: "x", header: false },
        { text: "y", header: false },
      ],
      2,
      [0, -1],
    );
    expect(estimateTableRowHeight(zeroWeights, 300, 20, 16).height).toBeGreaterThan(0);
  });
});
