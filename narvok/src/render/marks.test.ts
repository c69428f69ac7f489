// Mark matching against lines and fixed pages, mark presentation, text providers and the event registry.
import { describe, expect, it, vi } from "vitest";
import {
  MarkStore,
  applyBrowserMarkDataset,
  getBrowserMarkClassNames,
  getBrowserMarkColor,
  getFixedMarkRects,
  matchesLineMark,
  type ContentLocation,
  type LineMarkTarget,
} from "./marks";
import { EventRegistry, createTextProvider, searchTextChunks, type TextChunk } from "./text-provider";

const line = (
  sectionIndex: number,
  startOffset: number,
  endOffset: number,
  offsetsReliable = true,
): LineMarkTarget => ({
  sectionIndex,
  blockId: "b",
  startOffset,
  endOffset,
  offsetsReliable,
});
const at = (sectionIndex: number, offset?: number, blockId = "b"): ContentLocation => ({
  type: "reflowable",
  sectionIndex,
  blockId,
  offset,
});

describe("matchesLineMark", () => {
  it.each([
    ["a mark without offsets marks every line of its block", at(1), line(1, 10, 20), true],
    ["offsets on a block of several segments mark every line", at(1, 50), line(1, 10, 20, false), true],
    ["a point at a line's end belongs to the next line", at(1, 20), line(1, 10, 20), false],
    ["a point at a line's start belongs to it", at(1, 10), line(1, 10, 20), true],
    ["another block", at(1, 15, "other"), line(1, 10, 20), false],
    ["another section", at(2, 15), line(1, 10, 20), false],
    ["a fixed location", { type: "fixed", format: "pdf", pageIndex: 0 } as ContentLocation, line(1, 10, 20), false],
    ["a text location", { type: "text", sectionIndex: 1, offset: 12 } as ContentLocation, line(1, 10, 20), true],
  ])("%s", (_name, location, target, expected) => {
    expect(matchesLineMark(location, target)).toBe(expected);
  });

  it("marks ranges across sections whole and ranges in one block by overlap", () => {
    const across = { start: at(2, 5), end: at(4, 1) };
    expect([1, 2, 3, 4, 5].map((s) => matchesLineMark(across, line(s, 0, 10)))).toEqual([
      false,
      true,
      true,
      true,
      false,
    ]);
    const inBlock = { start: at(1, 5), end: at(1, 25) };
    expect(
      [line(1, 0, 5), line(1, 5, 15), line(1, 20, 30), line(1, 25, 30)].map((t) => matchesLineMark(inBlock, t)),
    ).toEqual([false, true, true, false]);
    const acrossBlocks = { start: at(1, 5, "b"), end: at(1, 3, "c") };
    expect(matchesLineMark(acrossBlocks, line(1, 0, 10))).toBe(true);
    expect(matchesLineMark(acrossBlocks, line(1, 20, 30))).toBe(false);
  });
});

describe("fixed rectangles", () => {
  it("gives the rectangles of the ends on this page only", () => {
    const rect = { x: 1, y: 2, width: 3, height: 4 };
    const page = { format: "pdf", pageIndex: 2 };
    expect(getFixedMarkRects({ type: "fixed", format: "pdf", pageIndex: 2, rect }, page)).toEqual([rect]);
    expect(getFixedMarkRects({ type: "fixed", format: "cbz", pageIndex: 2, rect }, page)).toEqual([]);
    expect(getFixedMarkRects({ type: "image", pageIndex: 2, rect }, page)).toEqual([rect]);
    expect(
      getFixedMarkRects(
        { start: { type: "image", pageIndex: 2, rect }, end: { type: "image", pageIndex: 3, rect } },
        page,
      ),
    ).toEqual([rect]);
  });
});

describe("mark presentation", () => {
  it("builds class names, colour and data attributes", () => {
    const mark = {
      id: "m",
      kind: "searchTarget",
      className: "a  b",
      location: at(0),
      data: { color: "red", "note-id": 7 },
    };
    expect(getBrowserMarkClassNames(mark)).toEqual(["a", "b", "narvok-mark-search-target"]);
    expect(getBrowserMarkClassNames({ id: "n", location: at(0) })).toEqual(["narvok-mark"]);
    expect(getBrowserMarkColor(mark)).toBe("red");
    expect(getBrowserMarkColor({ id: "n", location: at(0) })).toBe("rgba(255, 214, 10, 0.35)");
    const element = { dataset: {} as Record<string, string> };
    applyBrowserMarkDataset(element, mark);
    expect(element.dataset).toEqual({ markColor: "red", markNoteId: "7" });
  });

  it("keeps marks in insertion order and clears them by kind", () => {
    const store = new MarkStore();
    store.set({ id: "1", kind: "search", location: at(0) });
    store.set({ id: "2", location: at(0) });
    store.set({ id: "1", kind: "search", location: at(1) });
    expect(store.getAll().map((m) => m.id)).toEqual(["1", "2"]);
    store.clear("search");
    expect(store.getAll().map((m) => m.id)).toEqual(["2"]);
  });
});

describe("text providers", () => {
  const chunks: TextChunk[] = [
    { id: "1", text: "xaby", location: at(0), rects: [] },
    { id: "2", text: "ab ab", rects: [] },
    { id: "3", text: "nothing", location: at(1), rects: [] },
  ];

  it("finds each chunk once and skips chunks without a range", () => {
    expect(searchTextChunks(chunks, " AB ").map((h) => h.chunk.id)).toEqual(["1"]);
    expect(searchTextChunks(chunks, "   ")).toEqual([]);
    const provider = createTextProvider(() => chunks, {
      filterChunk: (c) => c.id !== "1",
      getRange: (c) => ({ start: at(Number(c.id)) }),
    });
    expect((provider.getText({ start: at(0) }) as TextChunk[]).map((c) => c.id)).toEqual(["2", "3"]);
    expect((provider.getText() as TextChunk[]).length).toBe(3);
    expect((provider.search("ab", { start: at(0) }) as { chunk: TextChunk }[]).map((h) => h.chunk.id)).toEqual(["2"]);
  });

  it("emits in registration order and replays listeners onto another target", () => {
    const events = new EventRegistry();
    const order: string[] = [];
    const a = () => order.push("a");
    const b = () => order.push("b");
    events.on("relocate", a);
    events.on("relocate", b);
    events.emit("relocate", {});
    events.off("relocate", a);
    events.emit("relocate");
    expect(order).toEqual(["a", "b", "b"]);
    const target = { on: vi.fn(), off: vi.fn() };
    events.replayTo(target);
    events.detachFrom(target);
    expect(target.on).toHaveBeenCalledWith("relocate", b);
    expect(target.off).toHaveBeenCalledWith("relocate", b);
  });
});
