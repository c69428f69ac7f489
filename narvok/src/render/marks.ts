// Locations, marks and their matching: which reflowable lines and which fixed-page rectangles carry a mark
// (a highlight, a search target), and how a mark presents itself in the DOM (classes, colour, data attributes).

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type ContentLocation =
  | { type: "reflowable"; sectionIndex: number; blockId?: string; offset?: number }
  | { type: "text"; sectionIndex: number; offset?: number }
  | { type: "fixed"; format: string; pageIndex: number; rect?: Rect }
  | { type: "image"; pageIndex: number; rect?: Rect };

export interface ContentRange {
  start: ContentLocation;
  end?: ContentLocation;
}

export interface ReaderMark {
  id: string;
  kind?: string;
  location: ContentLocation | ContentRange;
  className?: string;
  data?: Record<string, string | number | boolean | null>;
}

export interface LineMarkTarget {
  sectionIndex: number;
  blockId?: string;
  startOffset?: number;
  endOffset?: number;
  offsetsReliable: boolean;
}

export const isContentRange = (value: unknown): value is ContentRange =>
  !!value && typeof value === "object" && "start" in value;

type TextLocation = Extract<ContentLocation, { type: "reflowable" | "text" }>;
const isTextLocation = (l: ContentLocation | undefined): l is TextLocation =>
  !!l && (l.type === "reflowable" || l.type === "text");

function matchesPoint(p: ContentLocation, target: LineMarkTarget, endOffset?: number): boolean {
  if (!isTextLocation(p) || p.sectionIndex !== target.sectionIndex) return false;
  if (p.type === "reflowable" && p.blockId !== undefined && p.blockId !== target.blockId) return false;
  const end = endOffset ?? p.offset;
  if ((p.offset === undefined && end === undefined) || !target.offsetsReliable) return true;
  const lo = target.startOffset ?? -Infinity;
  const hi = target.endOffset ?? Infinity;
  if (hi <= lo) return true;
  const a = p.offset ?? -Infinity;
  const b = end ?? Infinity;
  return a === b ? lo <= a && a < hi : lo < b && hi > a;
}

export function matchesLineMark(location: ContentLocation | ContentRange, target: LineMarkTarget): boolean {
  if (!isContentRange(location)) return matchesPoint(location, target);
  const start = location.start;
  const end = location.end ?? start;
  if (!isTextLocation(start) || !isTextLocation(end)) return false;
  if (start.sectionIndex !== end.sectionIndex) {
    const lo = Math.min(start.sectionIndex, end.sectionIndex);
    const hi = Math.max(start.sectionIndex, end.sectionIndex);
    return target.sectionIndex >= lo && target.sectionIndex <= hi;
  }
  if (start.sectionIndex !== target.sectionIndex) return false;
  if (
    start.type === "reflowable" &&
    end.type === "reflowable" &&
    start.blockId !== undefined &&
    start.blockId === end.blockId
  ) {
    return matchesPoint(start, target, end.offset);
  }
  return matchesPoint(start, target) || matchesPoint(end, target);
}

export function getFixedMarkRects(
  location: ContentLocation | ContentRange,
  page: { format: string; pageIndex: number },
): Rect[] {
  const points = isContentRange(location) ? [location.start, location.end] : [location];
  const rects: Rect[] = [];
  for (const point of points) {
    if (
      !point ||
      (point.type !== "fixed" && point.type !== "image") ||
      point.pageIndex !== page.pageIndex ||
      !point.rect
    )
      continue;
    if (point.type === "fixed" && point.format && point.format !== page.format) continue;
    rects.push(point.rect);
  }
  return rects;
}

export function getFixedMarksRects(
  marks: readonly ReaderMark[],
  page: { format: string; pageIndex: number },
): { mark: ReaderMark; rect: Rect }[] {
  return marks.flatMap((mark) => getFixedMarkRects(mark.location, page).map((rect) => ({ mark, rect })));
}

function kebab(kind: string): string {
  return kind
    .replace(/([a-z0-9])([A-Z])/g, "$1-$2")
    .replace(/[^A-Za-z0-9_-]+/g, "-")
    .toLowerCase();
}

export function getBrowserMarkClassNames(mark: ReaderMark): string[] {
  const classes = (mark.className ?? "").split(/\s+/).filter(Boolean);
  if (mark.kind) classes.push(`narvok-mark-${kebab(mark.kind)}`);
  return classes.length > 0 ? classes : ["narvok-mark"];
}

export const DEFAULT_MARK_COLOR = "rgba(255, 214, 10, 0.35)";

export function getBrowserMarkColor(mark: ReaderMark, fallback = DEFAULT_MARK_COLOR): string {
  const color = mark.data?.["color"];
  return typeof color === "string" ? color : fallback;
}

function pascal(key: string): string {
  return key
    .replace(/[^A-Za-z0-9]+(.)?/g, (_m, ch: string | undefined) => (ch ? ch.toUpperCase() : ""))
    .replace(/^[a-z]/, (c) => c.toUpperCase());
}

export function applyBrowserMarkDataset(element: { dataset: DOMStringMap }, mark: ReaderMark): void {
  for (const [key, value] of Object.entries(mark.data ?? {})) element.dataset[`mark${pascal(key)}`] = String(value);
}

/** Marks by id in insertion order; a replaced mark keeps its place. */
export class MarkStore {
  private readonly marks = new Map<string, ReaderMark>();

  set(mark: ReaderMark): void {
    this.marks.set(mark.id, mark);
  }

  remove(id: string): void {
    this.marks.delete(id);
  }

  clear(kind?: string): void {
    if (kind === undefined) {
      this.marks.clear();
      return;
    }
    for (const [id, mark] of this.marks) if (mark.kind === kind) this.marks.delete(id);
  }

  getAll(): ReaderMark[] {
    return [...this.marks.values()];
  }

  values(): IterableIterator<ReaderMark> {
    return this.marks.values();
  }
}
