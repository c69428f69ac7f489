// The table model: a table read into rows of plain-text cells with relative column weights, and the cheap
// estimate of a row's height that layout reserves without measuring text. Tables are not laid out cell by cell.
import { parseTextAlign } from "./css";
import { textStyleFromAttribute } from "./css";
import { collectInline, tagOf } from "./inline";
import { isElementNode } from "./markup";
import type { BlockTable, MarkupElement, TableCell, TableRow } from "./model";

const MIN_COLUMN_WEIGHT = 6;
const MAX_CONTENT_WEIGHT = 80;
const CELL_WHOLE_TEXT_CAP = 24;

export function estimateTextWidth(text: string, unit: number): number {
  let width = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (ch === " ") width += 0.32 * unit;
    else if (cp >= 0x4e00 && cp <= 0x9fff) width += unit;
    else width += 0.54 * unit;
  }
  return width;
}

function foldText(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

function spanOf(value: string | undefined): number | undefined {
  if (value === undefined || !/^\s*\d+\s*$/.test(value)) return undefined;
  const n = Number.parseInt(value, 10);
  return n > 1 ? n : undefined;
}

function percentOf(element: MarkupElement): number | undefined {
  const styleWidth = /(?:^|;)\s*width\s*:\s*([\d.]+)\s*%/i.exec(element.attrs?.["style"] ?? "")?.[1];
  const attrWidth = /^\s*([\d.]+)\s*%\s*$/.exec(element.attrs?.["width"] ?? "")?.[1];
  const value = Number.parseFloat(styleWidth ?? attrWidth ?? "");
  return value > 0 ? value : undefined;
}

function alignOf(cell: MarkupElement): TableCell["align"] {
  const fromStyle = textStyleFromAttribute(cell.attrs?.["style"]).textAlign;
  const fromAttribute = fromStyle ?? parseTextAlign(cell.attrs?.["align"]?.toLowerCase());
  if (fromAttribute) return fromAttribute === "justify" ? undefined : fromAttribute;
  const classes = (cell.attrs?.["class"] ?? "").toLowerCase().split(/\s+/);
  if (classes.some((c) => c.includes("center"))) return "center";
  if (classes.some((c) => c.includes("right"))) return "end";
  return undefined;
}

function findRows(element: MarkupElement, out: MarkupElement[]): MarkupElement[] {
  for (const child of element.children) {
    if (!isElementNode(child)) continue;
    if (tagOf(child) === "tr") out.push(child);
    else findRows(child, out);
  }
  return out;
}

function findCols(element: MarkupElement, out: MarkupElement[]): MarkupElement[] {
  for (const child of element.children) {
    if (!isElementNode(child)) continue;
    if (tagOf(child) === "col") out.push(child);
    findCols(child, out);
  }
  return out;
}

interface ReadCell {
  cell: TableCell;
  percent: number | undefined;
}

function readCell(element: MarkupElement): ReadCell {
  const cell: TableCell = {
    text: foldText(
      collectInline(element, {})
        .map((s) => s.text)
        .join(""),
    ),
    header:
      tagOf(element) === "th" ||
      element.children.some((c) => isElementNode(c) && (tagOf(c) === "b" || tagOf(c) === "strong")),
  };
  const colspan = spanOf(element.attrs?.["colspan"]);
  const rowspan = spanOf(element.attrs?.["rowspan"]);
  if (colspan) cell.colspan = colspan;
  if (rowspan) cell.rowspan = rowspan;
  const align = alignOf(element);
  if (align) cell.align = align;
  if (element.attrs) cell.attrs = { ...element.attrs };
  return { cell, percent: percentOf(element) };
}

function cellEstimate(text: string): { cellWeight: number; contentWeight: number } {
  if (!text) return { cellWeight: MIN_COLUMN_WEIGHT, contentWeight: 0 };
  const whole = estimateTextWidth(text, 1);
  const longestWord = Math.max(0, ...text.split(/\s+/).map((w) => estimateTextWidth(w, 1)));
  return {
    contentWeight: whole,
    cellWeight: Math.max(
      MIN_COLUMN_WEIGHT,
      longestWord,
      Math.min(CELL_WHOLE_TEXT_CAP, 0.75 * whole),
      Math.min(MAX_CONTENT_WEIGHT, 0.35 * whole),
    ),
  };
}

function contentWeights(rows: readonly TableRow[], columnCount: number): number[] {
  const maxCell = new Array<number>(columnCount).fill(0);
  const total = new Array<number>(columnCount).fill(0);
  for (const row of rows) {
    let position = 0;
    for (const cell of row.cells) {
      if (position >= columnCount) break;
      const covered = Math.min(Math.max(1, cell.colspan ?? 1), columnCount - position);
      const { cellWeight, contentWeight } = cellEstimate(cell.text);
      for (let c = position; c < position + covered; c++) {
        maxCell[c] = Math.max(maxCell[c]!, cellWeight / covered);
        total[c]! += contentWeight / covered;
      }
      position += covered;
    }
  }
  return maxCell.map((m, c) => Math.max(MIN_COLUMN_WEIGHT, m, Math.min(MAX_CONTENT_WEIGHT, 0.14 * total[c]!)));
}

/**
 * Reads a table element into a BlockTable with all its rows, or undefined when it has none. Empty cells keep
 * their place in the row, so the cells after them stay in their own columns; a row of nothing but empty cells
 * is left out.
 */
export function readTable(table: MarkupElement): BlockTable | undefined {
  const readRows: ReadCell[][] = [];
  for (const tr of findRows(table, [])) {
    const cells = tr.children
      .filter((c): c is MarkupElement => isElementNode(c) && (tagOf(c) === "td" || tagOf(c) === "th"))
      .map(readCell);
    if (cells.some((c) => c.cell.text !== "")) readRows.push(cells);
  }
  if (readRows.length === 0) return undefined;
  const rows: TableRow[] = readRows.map((cells) => ({ cells: cells.map((c) => c.cell) }));
  const columnCount = Math.max(1, ...rows.map((r) => r.cells.reduce((sum, c) => sum + (c.colspan ?? 1), 0)));

  let columnWeights: number[] | undefined;
  const colPercents = findCols(table, [])
    .map(percentOf)
    .filter((p): p is number => p !== undefined);
  if (colPercents.length === columnCount) columnWeights = colPercents;
  if (!columnWeights) {
    const first = readRows.find((cells) => cells.length === columnCount && cells.every((c) => !c.cell.colspan));
    if (first && first.every((c) => c.percent !== undefined)) columnWeights = first.map((c) => c.percent!);
  }
  if (!columnWeights && columnCount > 1) columnWeights = contentWeights(rows, columnCount);

  const record: BlockTable = { columnCount, rowIndex: 0, rowCount: rows.length, rows };
  if (columnWeights) record.columnWeights = columnWeights;
  return record;
}

/** Lines a folded text takes at width `available`, breaking between words and splitting words wider than a line. */
export function estimateLineCount(text: string, fontSize: number, available: number): number {
  const words = text.split(/\s+/).filter(Boolean);
  if (words.length === 0) return 1;
  const limit = Math.max(fontSize, available);
  const space = estimateTextWidth(" ", fontSize);
  let lines = 1;
  let current = 0;
  for (const word of words) {
    const w = estimateTextWidth(word, fontSize);
    if (w > limit) {
      if (current > 0) {
        lines++;
        current = 0;
      }
      lines += Math.ceil(w / limit) - 1;
      current = w % limit || limit;
      continue;
    }
    const candidate = current === 0 ? w : current + space + w;
    if (candidate <= limit) current = candidate;
    else {
      lines++;
      current = w;
    }
  }
  return lines;
}

export function estimateTableRowHeight(
  table: BlockTable,
  inlineSize: number,
  lineHeight: number,
  fontSize: number,
  pageHeight?: number,
): { width: number; height: number } {
  const padding = 0.45 * fontSize;
  const columns = table.columnCount;
  const weights =
    table.columnWeights?.length === columns
      ? table.columnWeights.map((w) => Math.max(0, w))
      : new Array<number>(columns).fill(1);
  const sum = weights.reduce((a, b) => a + b, 0) || columns;
  const widths = weights.map((w) => (inlineSize * w) / sum);

  const row = table.rows[0] ?? { cells: [] };
  let rowHeight = lineHeight + 2 * padding;
  let start = 0;
  for (const cell of row.cells) {
    const span = cell.colspan ?? 1;
    const covered = widths.slice(start, start + span).reduce((a, b) => a + b, 0);
    const available = Math.max(2 * fontSize, covered - 2 * padding);
    const lines = estimateLineCount(cell.text, fontSize, available);
    rowHeight = Math.max(rowHeight, lines * lineHeight + 2 * padding);
    start += span;
  }
  let height = Math.max(1.5 * lineHeight, rowHeight);
  if (pageHeight !== undefined) height = Math.min(height, Math.max(1.5 * lineHeight, pageHeight));
  return { width: inlineSize, height };
}
