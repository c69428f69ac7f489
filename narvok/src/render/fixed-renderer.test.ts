// @vitest-environment jsdom
// The fixed renderer over generated documents: spreads, targets, prewarming, wheel turns, alignment and the bounded
// set of decoded pages while a comic is paged through.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { CbzParser, type CbzFixedDocument } from "../parsers/cbz";
import { pngHeader } from "../parsers/image-fixture";
import { writeZip } from "../parsers/zip-fixture";
import type { FixedPainter } from "./fixed-painters";
import { BrowserFixedRenderer, type BrowserFixedRendererOptions } from "./fixed-renderer";
import type { FixedReaderLocation } from "./fixed-sequence";
import { fakeFixedDocument, fixedBook, withLayoutSize } from "./fixed-fixture";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until(done: () => boolean, ms = 2000): Promise<void> {
  for (const end = Date.now() + ms; !done() && Date.now() < end; ) await sleep(5);
}

/** A painter that draws nothing but a canvas, after a turn of the event loop; records paints and prewarms. */
function recordingPainter() {
  const painted: number[] = [];
  const prewarmed: number[] = [];
  const painter: FixedPainter = {
    id: "test-painter",
    backend: "canvas2d",
    match: () => true,
    paint: async (context) => {
      await sleep(1);
      painted.push(context.page.index);
      const element = document.createElement("canvas");
      return {
        element,
        contentKind: "canvas",
        paint: { id: "test-painter", backend: "canvas2d", ms: 0 },
        destroy: () => element.remove(),
      };
    },
    prewarm: async (context) => {
      prewarmed.push(context.page.index);
      const doc = context.document as { getPageImage?(i: number): Promise<unknown> };
      await doc.getPageImage?.(context.page.index);
    },
  };
  return { painter, painted, prewarmed };
}

let restore: () => void;
beforeEach(() => {
  restore = withLayoutSize(1200, 800);
});
afterEach(() => restore());

function setUp(count: number, options: Partial<BrowserFixedRendererOptions> = {}) {
  const doc = fakeFixedDocument(count);
  const rec = recordingPainter();
  const container = document.createElement("div");
  document.body.appendChild(container);
  const renderer = new BrowserFixedRenderer({ container, maxColumnCount: 2, fixedPainters: [rec.painter], ...options });
  const seen: FixedReaderLocation[] = [];
  renderer.on("relocate", (l) => seen.push(l as FixedReaderLocation));
  return { doc, rec, renderer, seen, book: fixedBook(doc, count), container };
}

const shown = (r: BrowserFixedRenderer) => r.getCurrentSurface()?.id;

describe("BrowserFixedRenderer", () => {
  it("shows two pages at 1200 × 800 and moves a spread at a time to the odd end", async () => {
    const { renderer, book, seen, container } = setUp(9);
    await renderer.open(book);
    expect(shown(renderer)).toBe("cbz:spread:0-1");
    expect(container.querySelectorAll("[data-narvok-spread-page]")).toHaveLength(2);
    await renderer.next();
    expect(shown(renderer)).toBe("cbz:spread:2-3");
    await renderer.goTo(6);
    await renderer.next();
    expect(shown(renderer)).toBe("cbz:8");
    expect(await renderer.next()).toBe(false);
    await renderer.goTo(7);
    expect(await renderer.next()).toBe(false);
    expect(seen.map((l) => `${l.index}:${l.reason}`)).toEqual(["0:open", "2:page", "6:goto", "8:page", "7:goto"]);
    renderer.setSpread(1);
    await renderer.refresh();
    expect(shown(renderer)).toBe("cbz:7");
    renderer.destroy();
    expect(container.children).toHaveLength(0);
  });

  it("goes to page targets; p5 of a 4-page book fails without an event", async () => {
    const { renderer, book, seen } = setUp(4, { maxColumnCount: 1 });
    await renderer.open(book);
    for (const [target, index] of [
      ["page:3", 3],
      ["app:page:1", 1],
      ["cbz:page:2", 2],
      ["4.png", 3],
    ] as const) {
      expect(await renderer.goTo(target)).toBe(true);
      expect(renderer.getLocation()?.index).toBe(index);
    }
    seen.length = 0;
    expect(await renderer.goTo("p5")).toBe(false);
    expect(seen).toEqual([]);
    expect(renderer.getLocation()?.index).toBe(3);
    renderer.destroy();
  });

  it("refuses navigation that beforeNavigate cancels and books without a fixed document", async () => {
    const { renderer, book } = setUp(4, { beforeNavigate: (d) => d !== "next" });
    await renderer.open(book);
    expect(await renderer.next()).toBe(false);
    expect(renderer.getLocation()?.index).toBe(0);
    await expect(renderer.open({ sections: [] })).rejects.toThrow("BrowserFixedRenderer requires a fixedDocument book");
    renderer.destroy();
  });

  it("prewarms the neighbour in the direction of travel; a navigation cancels the scheduled prewarm", async () => {
    const { renderer, book, rec } = setUp(10);
    await renderer.open(book);
    expect(renderer.prewarmPending).toBe(true);
    await renderer.goTo(6);
    await until(() => rec.prewarmed.length >= 2);
    await sleep(20);
    expect(rec.prewarmed).toEqual([8, 9]);
    await renderer.prev();
    await until(() => rec.prewarmed.length >= 4);
    expect(rec.prewarmed).toEqual([8, 9, 2, 3]);
    renderer.destroy();
  });

  it("uses the idle callback when there is one, and destroy cancels it", async () => {
    const idle = vi.fn(() => 7);
    const cancel = vi.fn();
    Object.assign(window, { requestIdleCallback: idle, cancelIdleCallback: cancel });
    try {
      const { renderer, book } = setUp(4);
      await renderer.open(book);
      expect(idle).toHaveBeenCalledWith(expect.any(Function), { timeout: 250 });
      renderer.destroy();
      expect(cancel).toHaveBeenCalledWith(7);
    } finally {
      delete (window as { requestIdleCallback?: unknown }).requestIdleCallback;
      delete (window as { cancelIdleCallback?: unknown }).cancelIdleCallback;
    }
  });

  it("turns one spread for two quick wheel ticks and lets a tiny delta scroll", async () => {
    const { renderer, book, seen } = setUp(8);
    await renderer.open(book);
    const wheel = (deltaY: number) => {
      const event = new WheelEvent("wheel", { deltaY, cancelable: true });
      renderer.scroller.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(wheel(1)).toBe(false);
    expect(wheel(120)).toBe(true);
    expect(wheel(120)).toBe(true);
    await until(() => seen.length === 2);
    await sleep(30);
    expect(seen.map((l) => l.index)).toEqual([0, 2]);
    await sleep(30);
    wheel(-120);
    await until(() => seen.length === 3);
    expect(seen.map((l) => l.index)).toEqual([0, 2, 0]);
    renderer.destroy();
  });

  it.each([
    [800, "center"],
    [40, "flex-start"],
  ])("aligns a page in a viewport %i high at %s", async (height, align) => {
    restore();
    restore = withLayoutSize(1200, height);
    const { renderer, book } = setUp(2, { maxColumnCount: 1 });
    await renderer.open(book);
    expect(renderer.host.scrollExtent.style.alignItems).toBe(align);
    expect(renderer.host.scrollExtent.style.padding).toBe("32px");
    renderer.destroy();
  });

  it("emits load with the page's text layer and keeps marks across renders", async () => {
    const { renderer, book, container } = setUp(3, { maxColumnCount: 1 });
    const loads: { index: number; doc: unknown }[] = [];
    renderer.on("load", (e) => loads.push(e as (typeof loads)[number]));
    await renderer.open(book);
    expect(loads[0]).toMatchObject({ index: 0, doc: { pageIndex: 0, runs: [] } });
    await renderer.setMark({
      id: "m",
      location: { type: "image", pageIndex: 0, rect: { x: 1, y: 2, width: 3, height: 4 } },
    });
    expect(container.querySelectorAll("[data-narvok-annotation]")).toHaveLength(1);
    await renderer.clearMarks();
    expect(container.querySelectorAll("[data-narvok-annotation]")).toHaveLength(0);
    renderer.destroy();
  });
});

describe("a 50-page CBZ", () => {
  it("keeps only the shown pages and the prewarm window decoded while paging through", async () => {
    const names = Array.from({ length: 50 }, (_, i) => `${String(i + 1).padStart(3, "0")}.png`);
    const bytes = writeZip(names.map((name) => ({ name, data: pngHeader(600, 800) })));
    const book = await new CbzParser().parse(bytes, { domAdapter: new BrowserDOMAdapter() });
    const doc = book.fixedDocument as CbzFixedDocument;
    const getPages = vi.spyOn(doc, "getPages");
    const rec = recordingPainter();
    const container = document.createElement("div");
    const renderer = new BrowserFixedRenderer({ container, maxColumnCount: 2, fixedPainters: [rec.painter] });
    await renderer.open(book);
    expect(doc.loadedPageIndexes()).toEqual([0, 1]);
    await until(() => rec.prewarmed.length >= 2);
    for (let i = 0; i < 10; i++) {
      await renderer.next();
      await until(() => rec.prewarmed.length >= 2 * (i + 2));
    }
    expect(renderer.getLocation()?.index).toBe(20);
    expect(doc.loadedPageIndexes()).toEqual([20, 21, 22, 23]);
    expect(getPages).not.toHaveBeenCalled();
    renderer.destroy();
  });
});
