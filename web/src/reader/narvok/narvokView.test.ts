import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Book, BrowserRenderer, ReaderView } from "narvok/renderer";
import { paragraphBlock as paragraph } from "../../../test/narvokBlocks";
import { diagnosticsSnapshot } from "./diagnostics";
import { NarvokView, viewModeOf } from "./narvokView";

const restored: unknown[] = [];
let restoreSucceeds = true;
vi.mock("./positions", async (original) => ({
  ...(await original<typeof import("./positions")>()),
  restoreAnchor: (_renderer: unknown, anchor: unknown) => {
    restored.push(anchor);
    return restoreSucceeds;
  },
}));

function setUp(toc?: Book["toc"]) {
  const sections = [[paragraph("intro", "a".repeat(500))], [paragraph("long", "字".repeat(9_000))]];
  const book: Book = {
    ...(toc ? { toc } : {}),
    sections: sections.map((blocks, i) => ({
      id: `s${i}`,
      size: i === 0 ? 500 : 9_000,
      getBlocks: async () => blocks,
    })),
  };
  const renderer = {
    currentIndex: -1,
    lines: [],
    scroller: document.createElement("div"),
    loadSection: vi.fn(async (index: number) => void (renderer.currentIndex = index)),
    getLocation: () => null,
  };
  const view = {
    openBook: vi.fn(async (opened: Book) => opened),
    goTo: vi.fn(async (target: number | string) => {
      if (typeof target === "number") renderer.currentIndex = target;
    }),
    goToFraction: vi.fn(async () => undefined),
  };
  const narvok = new NarvokView(book, view as unknown as ReaderView, () => renderer as unknown as BrowserRenderer);
  return { narvok, view, renderer };
}

describe("the engine page's view modes", () => {
  beforeEach(() => {
    restored.length = 0;
    restoreSucceeds = true;
  });

  it.each([
    [{ flow: "scrolled" }, "continuous"],
    [{ flow: "paginated" }, "source"],
    [{ flow: "scrolled", textStrip: true }, "strip"],
  ] as const)("picks the mode of %j", (prefs, mode) => {
    expect(viewModeOf(prefs)).toBe(mode);
  });

  it("restores an anchor deep in a long paragraph on its piece, the window moved there first", async () => {
    const { narvok, view, renderer } = setUp();
    await narvok.open("continuous");
    expect(view.openBook).toHaveBeenCalledWith(narvok.continuous.book);
    const anchor = { blockId: "long", textOffset: 7_300, viewportOffset: 12, sectionIndex: 1, progression: 0.8 };
    expect(await narvok.restore(anchor)).toBe(true);
    expect(narvok.continuous.window).toEqual({ first: 1, last: 3 });
    expect(renderer.loadSection).toHaveBeenCalledWith(0);
    expect(restored).toEqual([{ ...anchor, blockId: "brelm-continuous-block-1-2", textOffset: 100 }]);
  });

  it("names the restored place's entry while the relocations show no line of the window", async () => {
    const { narvok } = setUp([
      { label: "One", href: "s0" },
      { label: "Two", href: "s1" },
    ]);
    await narvok.open("continuous");
    const anchor = { blockId: "intro", textOffset: 400, viewportOffset: 0, sectionIndex: 0, progression: 0.03 };
    expect(await narvok.restore(anchor)).toBe(true);
    // A stale layout's relocation, its fraction far into the window.
    const stale = { range: { lines: [] }, index: 0, fraction: 0.9, totalFraction: 0, tocItem: null } as never;
    expect(narvok.tocTargetAt(stale, 0.9)).toBe("s0");
  });

  it.each(["continuous", "source"] as const)(
    "falls back on the anchor's progression when its line is not found (%s), and records the fallback",
    async (mode) => {
      localStorage.setItem("brelm-reader-diagnostics", "1");
      const before = diagnosticsSnapshot().counters["anchor-text-fallback"] ?? 0;
      const { narvok, view } = setUp();
      await narvok.open(mode);
      restoreSucceeds = false;
      const anchor = { blockId: "gone", textOffset: 0, viewportOffset: 0, sectionIndex: 1, progression: 0.5 };
      expect(await narvok.restore(anchor)).toBe(false);
      const fraction = mode === "continuous" ? narvok.continuous.windowFraction(0.5) : 0.5;
      expect(view.goToFraction).toHaveBeenCalledWith(fraction);
      const snapshot = diagnosticsSnapshot();
      expect(snapshot.counters["anchor-text-fallback"]).toBe(before + 1);
      const fallback = snapshot.events.findLast((event) => event.name === "anchor-text-fallback");
      expect(fallback?.details).toMatchObject({ blockId: "gone", mode, sectionIndex: 1 });
      localStorage.removeItem("brelm-reader-diagnostics");
    },
  );

  it("stops when the reader takes over while the window moves", async () => {
    const { narvok, renderer } = setUp();
    await narvok.open("continuous");
    const anchor = { blockId: "long", textOffset: 10, viewportOffset: 0, sectionIndex: 1, progression: 0.1 };
    expect(await narvok.restore(anchor, () => true)).toBe(false);
    expect(renderer.loadSection).not.toHaveBeenCalled();
    expect(restored).toEqual([]);
  });

  it("opens the anchor's section of the parsed book first in the paginated mode", async () => {
    const { narvok, view } = setUp();
    await narvok.open("source");
    expect(view.openBook).toHaveBeenCalledWith(narvok.parsed);
    const anchor = { blockId: "long", textOffset: 10, viewportOffset: 0, sectionIndex: 1, progression: 0.1 };
    await narvok.restore(anchor);
    expect(view.goTo).toHaveBeenCalledWith(1);
    expect(restored).toEqual([anchor]);
  });

  it("places a search target of a long paragraph on the window's pieces, its end in the next piece", async () => {
    const { narvok } = setUp();
    await narvok.open("continuous");
    const target = { sectionIndex: 1, blockId: "long", start: 7_198, end: 7_203, match: "字字字字字" };
    const placed = await narvok.placeSearchTarget(target, 0.85);
    expect(narvok.continuous.window).toEqual({ first: 1, last: 3 });
    expect(placed).toEqual({
      target: {
        ...target,
        sectionIndex: 0,
        blockId: "brelm-continuous-block-1-1",
        start: 3_598,
        endBlockId: "brelm-continuous-block-1-2",
        end: 3,
      },
      fraction: narvok.continuous.windowFraction(0.85),
    });
    expect(await narvok.placeSearchTarget(target, 0.85, () => false)).toBeUndefined();
  });

  it("leaves a search target as it is in the paginated mode", async () => {
    const { narvok } = setUp();
    await narvok.open("source");
    const target = { sectionIndex: 1, blockId: "long", start: 7_198, end: 7_203, match: "字" };
    expect(await narvok.placeSearchTarget(target, 1.4)).toEqual({ target, fraction: 1 });
    expect(narvok.continuous.window).toBeNull();
  });

  it("names the first chapter at the book's start and never takes the engine's item for the continuous window", async () => {
    const { narvok, renderer } = setUp([
      { label: "One", href: "s0" },
      { label: "Two", href: "s1" },
    ]);
    // What the engine answers for a window section whose entries it cannot place: the last one.
    Object.assign(renderer, { getCurrentTOCItem: () => ({ label: "Two", href: "s1" }) });
    const nowhere = { range: { lines: [] }, index: 0, fraction: 0, totalFraction: 0, tocItem: null } as never;
    await narvok.open("continuous");
    expect(narvok.tocTargetAt(nowhere, 0)).toBe("s0");
    expect(narvok.tocTargetAt(nowhere, 0.01)).toBe("s0");
    expect(narvok.tocTargetAt(nowhere, 0.99)).toBe("s1");
    await narvok.open("source");
    expect(narvok.tocTargetAt(nowhere, 0)).toBe("s0");
    expect(narvok.tocTargetAt(nowhere, 0.5)).toBe("s1");
  });
});
