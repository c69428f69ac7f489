// The page's section view over a stand-in of epub.js's iframe view: the book's parked sheets are in the frame
// document before epub.js sees it, epub.js sees it only once the page's preparation of it has settled, and a failed
// render is reported unless its view was taken down (or out of its container) meanwhile; a heavy section reaches
// epub.js a task at a time.
import { describe, expect, it, vi } from "vitest";
import { PARKED_SHEET_ATTRIBUTE } from "../frame/sheets";
import { fittedPageSize, HEAVY_SECTION_ELEMENTS, sectionViewClass } from "./sectionView";
import { HELD_ATTRIBUTE } from "./heavyLayout";

class StandInView {
  iframe?: HTMLIFrameElement;
  section = { index: 3, href: "c.xhtml" };
  seen: string[] = [];
  constructor(
    readonly doc: Document,
    readonly outcome: Promise<unknown>,
  ) {
    this.iframe = { contentDocument: doc } as HTMLIFrameElement;
  }
  element = document.createElement("div");
  // As epub.js does: a view of the container's cross axis may shrink.
  setAxis(axis: string): void {
    this.element.style.flex = axis === "horizontal" ? "none" : "initial";
  }
  onLoad(): void {
    this.seen.push(this.doc.querySelector("style")?.textContent ?? "");
  }
  render(): Promise<unknown> {
    return this.outcome;
  }
  destroy(): void {
    this.iframe = undefined;
  }
}

function frameDocument(): Document {
  const doc = document.implementation.createHTMLDocument("c");
  const style = doc.createElement("style");
  style.setAttribute(PARKED_SHEET_ATTRIBUTE, "p > span { display: block; }");
  doc.head.appendChild(style);
  return doc;
}

describe("the section view", () => {
  it("never shrinks beside a wider view, whatever its axis", () => {
    const View = sectionViewClass(StandInView as never, { failed: vi.fn() });
    const view = new View(frameDocument(), Promise.resolve()) as unknown as StandInView;
    for (const axis of ["vertical", "horizontal", "vertical"]) {
      view.setAxis(axis);
      expect(view.element.style.flexShrink).toBe("0");
    }
  });

  it("writes the parked sheets before epub.js reads the frame", () => {
    const failed = vi.fn();
    const View = sectionViewClass(StandInView as never, { failed });
    const view = new View(frameDocument(), Promise.resolve()) as unknown as StandInView;
    view.onLoad();
    expect(view.seen).toEqual(["p > span { display: block; }"]);
  });

  it("holds epub.js's layout until the section's faces are in, and never lays out a view taken down meanwhile", async () => {
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    let facesIn!: () => void;
    const View = sectionViewClass(StandInView as never, {
      failed: vi.fn(),
      loaded: () => new Promise<void>((resolve) => (facesIn = resolve)),
    });
    const view = new View(frameDocument(), Promise.resolve()) as unknown as StandInView & {
      onLoad(event: unknown, promise: unknown): void;
    };
    const loading = {};
    view.onLoad(new Event("load"), loading);
    await settle();
    expect(view.seen).toEqual([]);
    facesIn();
    await settle();
    expect(view.seen).toEqual(["p > span { display: block; }"]);

    const gone = new View(frameDocument(), Promise.resolve()) as unknown as typeof view;
    gone.onLoad(new Event("load"), loading);
    gone.destroy();
    facesIn();
    await settle();
    expect(gone.seen).toEqual([]);
  });

  it("loads a heavy section a task at a time, so the page answers between them; an ordinary one at once", async () => {
    const task = () => new Promise((resolve) => setTimeout(resolve, 0));
    class Settling extends StandInView {
      override onLoad(_event?: unknown, promise?: { resolve(value: unknown): void }): void {
        super.onLoad();
        promise?.resolve("contents");
      }
    }
    const steps: string[] = [];
    const View = sectionViewClass(Settling as never, { failed: vi.fn(), loaded: () => void steps.push("prepared") });
    const load = (doc: Document) => {
      const view = new View(doc, Promise.resolve()) as unknown as Settling & {
        onLoad(event: unknown, promise: unknown): void;
      };
      const settled = { resolve: (value: unknown) => steps.push(`settled ${String(value)}`) };
      view.onLoad(new Event("load"), settled);
      return view;
    };
    const ordinary = load(frameDocument());
    expect([steps.splice(0), ordinary.seen.length]).toEqual([["prepared", "settled contents"], 1]);

    const doc = frameDocument();
    // Counted as heavy without building the elements (jsdom builds them slowly).
    const count = { length: HEAVY_SECTION_ELEMENTS + 1 };
    Object.defineProperty(doc, "getElementsByTagName", { value: () => count });
    const heavy = load(doc);
    // Each task: the steps so far, and whether the document is still held out of the layout.
    const seen: Array<[string[], boolean]> = [];
    for (let n = 0; n < 5; n += 1) {
      seen.push([[...steps], doc.documentElement.hasAttribute(HELD_ATTRIBUTE)]);
      await task();
    }
    expect(seen).toEqual([
      [[], true],
      [["prepared"], true],
      [["prepared"], true],
      [["prepared"], false],
      [["prepared", "settled contents"], false],
    ]);
    expect(heavy.seen.length).toBe(1);

    const gone = load(doc);
    gone.destroy();
    steps.length = 0;
    for (let n = 0; n < 5; n += 1) await task();
    expect([steps, gone.seen]).toEqual([[], []]);

    // Paginated across, the heavy section is given its columns, and laid out in them, each in a task of its own
    // before epub.js's layout of it.
    class Paginated extends Settling {
      // The first section: its cover test reads none of the elements the stand-in document does not build.
      override section = { index: 0, href: "c.xhtml" };
      contents = {};
      layout = {
        name: "reflowable",
        columnWidth: 400,
        height: 600,
        flow: () => "paginated",
        format: () => void steps.push("columns"),
      };
    }
    const Columns = sectionViewClass(Paginated as never, {
      failed: vi.fn(),
      loaded: () => void steps.push("prepared"),
    });
    Object.defineProperty(doc.documentElement, "scrollWidth", {
      get: () => {
        steps.push("laid out");
        return 0;
      },
    });
    steps.length = 0;
    const paginated = new Columns(doc, Promise.resolve()) as unknown as Paginated & {
      onLoad(event: unknown, promise: unknown): void;
    };
    paginated.onLoad(new Event("load"), { resolve: (value: unknown) => steps.push(`settled ${String(value)}`) });
    const tasks: string[][] = [];
    for (let n = 0; n < 7; n += 1) {
      tasks.push(steps.splice(0));
      await task();
    }
    expect(tasks.filter((done) => done.length > 0)).toEqual([
      ["prepared"],
      ["columns"],
      ["laid out"],
      ["settled contents"],
    ]);
  });

  it("reports a section that fails to render, not one whose view was taken down", async () => {
    const failed = vi.fn();
    const View = sectionViewClass(StandInView as never, { failed });
    const broken = new Error("no frame");
    const shown = new View(frameDocument(), Promise.reject(broken)) as unknown as StandInView;
    await expect(shown.render()).rejects.toBe(broken);
    expect(failed).toHaveBeenCalledWith({ index: 3, href: "c.xhtml" }, broken);

    failed.mockClear();
    let fail!: (error: unknown) => void;
    const gone = new View(
      frameDocument(),
      new Promise((_resolve, reject) => (fail = reject)),
    ) as unknown as StandInView;
    const rendering = gone.render();
    gone.destroy();
    fail(new Error("No Iframe Available"));
    await expect(rendering).rejects.toThrow("No Iframe Available");
    expect(failed).not.toHaveBeenCalled();

    // epub.js takes a view still loading out of its container without destroying it (a new display clears the
    // views): its late failure is of a view taken down too.
    const removed = new View(
      frameDocument(),
      new Promise((_resolve, reject) => (fail = reject)),
    ) as unknown as StandInView;
    document.body.append(removed.element);
    const loading = removed.render();
    removed.element.remove();
    fail(new TypeError("Cannot read properties of null (reading 'contentDocument')"));
    await expect(loading).rejects.toThrow(TypeError);
    expect(failed).not.toHaveBeenCalled();
  });
});

describe("a fixed-layout page scaled whole into the reading area", () => {
  it.each([
    // A portrait page: the area's height binds; a wide one: its width.
    [{ width: "600", height: "800" }, 1000, 700, { width: 525, height: 700 }],
    [{ width: "4000", height: "800" }, 1000, 700, { width: 1000, height: 200 }],
    [{ width: "600" }, 1000, 700, undefined],
    [{ width: "0", height: "800" }, 1000, 700, undefined],
    [{ width: "device-width", height: "800" }, 1000, 700, undefined],
  ])("viewport %o in %d by %d px is %o", (viewport, width, height, fitted) => {
    expect(fittedPageSize(viewport, width, height)).toEqual(fitted);
  });
});
