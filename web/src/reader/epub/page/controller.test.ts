// The controller against a stand-in rendition: which relocations become positions, how a newer move supersedes a
// pending restore, and that a CFI is looked up only in the section it points into.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EpubController } from "./controller";
import { DISPLAY_BOUND_MS, DisplayTimeout, spreadOf } from "./display";
import { EpubEngineFailure } from "../failures";
import type { EpubBook, EpubRelocation, EpubView } from "../types";
import { captureViewportAnchor } from "../locations/viewportAnchor";
import { PIECE_ELEMENTS } from "../layout/sectionPieces";

// The first visible character is measured in a laid-out frame, which the test DOM has not: a test names it.
vi.mock("../locations/viewportAnchor", async (actual) => {
  const real = await actual<typeof import("../locations/viewportAnchor")>();
  return { ...real, captureViewportAnchor: vi.fn(real.captureViewportAnchor) };
});
// A section past one piece counts as heavy here: the test DOM moves tens of thousands of nodes slowly.
vi.mock("../layout/sectionView", async (actual) => ({
  ...(await actual<typeof import("../layout/sectionView")>()),
  heavySection: (doc: Document) => doc.getElementsByTagName("p").length > PIECE_ELEMENTS,
}));

const location = (cfi: string, index = 0): EpubRelocation => ({
  start: { index, href: `ch${index + 1}.xhtml`, cfi, displayed: { page: 1, total: 3 } },
  end: { index, href: `ch${index + 1}.xhtml`, cfi, displayed: { page: 1, total: 3 } },
});

function standIn(views: EpubView[] = [], failing?: "event" | "silent") {
  const handlers = new Map<string, ((...args: unknown[]) => void)[]>();
  const emit = (event: string, ...args: unknown[]) => handlers.get(event)?.forEach((handler) => handler(...args));
  let shown = location("epubcfi(/6/2!/4/2/1:0)");
  let reported: EpubRelocation | undefined;
  const rendition = {
    displaying: undefined as { resolve: () => void } | undefined,
    released: vi.fn(),
    display: vi.fn((target?: string) => {
      if (failing) {
        // As epub.js does with a section that fails: the display never settles and its queue waits on it; only
        // the event tells (and not even that when the section's frame never loads).
        return new Promise<void>((resolve) => {
          rendition.displaying = {
            resolve: () => {
              rendition.released();
              resolve();
            },
          };
          if (failing === "event") setTimeout(() => emit("displayerror", new Error("section broke")), 0);
        });
      }
      shown = location(target ?? "epubcfi(/6/2!/4/2/1:0)");
      emit("relocated", shown); // epub.js reports while it lays the section out
      return Promise.resolve();
    }),
    next: vi.fn(async () => {
      shown = location("epubcfi(/6/2!/4/8/1:0)");
      emit("relocated", shown);
    }),
    prev: vi.fn(async () => undefined),
    resize: vi.fn(),
    spread: vi.fn(),
    reportLocation: vi.fn(async () => emit("relocated", shown)),
    getContents: () => [],
    currentLocation: () => shown,
    // epub.js's last reported location: the shown one, unless a test sets its own.
    set location(set: EpubRelocation) {
      reported = set;
    },
    get location() {
      return reported ?? shown;
    },
    hooks: { content: { register: vi.fn() } },
    annotations: { highlight: vi.fn(), remove: vi.fn() },
    manager: { views: { all: () => views }, container: document.createElement("div") },
    on: (event: string, handler: (...args: unknown[]) => void) =>
      handlers.set(event, [...(handlers.get(event) ?? []), handler]),
    destroy: vi.fn(),
  };
  const book = {
    renderTo: vi.fn(() => rendition),
    spine: { get: () => null, each: () => undefined, last: () => undefined },
    packaging: { metadata: {} },
  } as unknown as EpubBook;
  return { book, rendition, emit };
}

function controllerFor(views: EpubView[] = [], failing?: "event" | "silent") {
  const { book, rendition, emit } = standIn(views, failing);
  const onRelocated = vi.fn();
  const onError = vi.fn();
  const host = document.createElement("div");
  const controller = new EpubController(
    book,
    host,
    { flow: "paginated", pageLayout: "single" },
    {
      onRelocated,
      onError,
      onNavigating: () => undefined,
    },
  );
  return { controller, rendition, emit, onRelocated, onError };
}

beforeEach(() => {
  vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => setTimeout(() => run(0), 0));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => clearTimeout(id));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("EpubController", () => {
  it("writes no position while the opening display lays out, then the settled one", async () => {
    const { controller, onRelocated } = controllerFor();
    await controller.render({ flow: "paginated", pageLayout: "single" }, "epubcfi(/6/4!/4/10/1:5)");
    expect(onRelocated).toHaveBeenCalledTimes(1);
    expect(onRelocated.mock.calls[0]![0].start.cfi).toBe("epubcfi(/6/4!/4/10/1:5)");
    expect(controller.anchor).toEqual({ cfi: "epubcfi(/6/4!/4/10/1:5)", offset: 0 });
  });

  it("tells the layout's relocations from the reader's: opening, restyle and recount are the layout's", async () => {
    const { controller, rendition, emit, onRelocated } = controllerFor();
    // As epub.js does: the location is reported a frame after it is asked for.
    rendition.reportLocation.mockImplementation(async () => {
      requestAnimationFrame(() => emit("relocated", rendition.currentLocation()));
    });
    const causes = () => onRelocated.mock.calls.map((call) => [call[0].start.cfi, call[3]]);
    const frame = () => new Promise((resolve) => setTimeout(resolve, 0));
    await controller.render({ flow: "paginated", pageLayout: "single" }, "epubcfi(/6/4!/4/10/1:5)");
    await frame();
    await controller.restyle("p { font-size: 2em }", "paper");
    await frame();
    await controller.reportLayoutLocation();
    await frame();
    await controller.next();
    await controller.display("epubcfi(/6/2!/4/20/1:0)");
    await controller.restore({ cfi: "epubcfi(/6/2!/4/20/1:0)", offset: 0 });
    await frame();
    expect(causes()).toEqual([
      ["epubcfi(/6/4!/4/10/1:5)", "layout"],
      ["epubcfi(/6/4!/4/10/1:5)", "layout"],
      ["epubcfi(/6/4!/4/10/1:5)", "layout"],
      ["epubcfi(/6/2!/4/8/1:0)", "reader"],
      // The jump is shown, then shown again once its section settled: both the reader's.
      ["epubcfi(/6/2!/4/20/1:0)", "reader"],
      ["epubcfi(/6/2!/4/20/1:0)", "reader"],
      ["epubcfi(/6/2!/4/20/1:0)", "layout"],
    ]);
  });

  it("lets no lost layout report swallow the turn after it", async () => {
    const { controller, rendition, onRelocated } = controllerFor();
    await controller.render({ flow: "paginated", pageLayout: "single" }, undefined);
    rendition.reportLocation.mockImplementationOnce(async () => undefined);
    await controller.reportLayoutLocation();
    onRelocated.mockClear();
    await controller.next();
    expect(onRelocated.mock.calls.map((call) => call[3])).toEqual(["reader"]);
  });

  it("drops a pending restore when a page turn comes after it, and reports the turn", async () => {
    const { controller, rendition, onRelocated } = controllerFor();
    await controller.render({ flow: "paginated", pageLayout: "single" }, undefined);
    rendition.display.mockClear();
    onRelocated.mockClear();
    const restore = controller.restore({ cfi: "epubcfi(/6/2!/4/30/1:0)", offset: 0 });
    const turn = controller.next();
    await Promise.all([restore, turn]);
    expect(rendition.display).not.toHaveBeenCalled();
    expect(rendition.next).toHaveBeenCalledTimes(1);
    expect(onRelocated.mock.calls.map((call) => call[0].start.cfi)).toEqual(["epubcfi(/6/2!/4/8/1:0)"]);
  });

  it("restores to where a jump or a turn went when its relocation came in a resize's way", async () => {
    const { controller, rendition, onRelocated } = controllerFor();
    await controller.render({ flow: "paginated", pageLayout: "single" }, "epubcfi(/6/2!/4/2/1:0)");
    const displayed = () => rendition.display.mock.calls.map((call) => call[0]);
    // The contents drawer opens: the host narrows, and the restore its new size asks for comes a moment later,
    // after the entry pressed in it.
    const widen = (width: number) =>
      Object.defineProperty(controller.host, "clientWidth", { value: width, configurable: true });
    widen(480);
    onRelocated.mockClear();
    await controller.display("epubcfi(/6/6!/4/2/1:0)");
    expect(onRelocated).not.toHaveBeenCalled();
    rendition.display.mockClear();
    await controller.restore(controller.anchor);
    expect(displayed()).toEqual(["epubcfi(/6/6!/4/2/1:0)"]);

    // The restore asked for while the jump is still on its way, with the anchor from before it.
    widen(800);
    const jump = controller.display("epubcfi(/6/10!/4/2/1:0)");
    const restore = controller.restore(controller.anchor);
    rendition.display.mockClear();
    await Promise.all([jump, restore]);
    // The jump shows its target (twice: again once its section settled), and the restore shows it again.
    expect(displayed()).toEqual(Array(3).fill("epubcfi(/6/10!/4/2/1:0)"));

    // A turn, where the first visible character can be measured: the restore keeps that character.
    widen(640);
    await controller.next();
    vi.mocked(captureViewportAnchor).mockReturnValueOnce({ cfi: "epubcfi(/6/2!/4/8/1:3)", offset: 12 });
    rendition.display.mockClear();
    await controller.restore(controller.anchor);
    expect(displayed()).toEqual(["epubcfi(/6/2!/4/8/1:3)"]);
    expect(controller.anchor).toEqual({ cfi: "epubcfi(/6/2!/4/8/1:3)", offset: 12 });
  });

  it("keeps the place a move reached when new styles take a heavy section's pieces out", async () => {
    // A heavy section shown, its last page on screen; with its pieces out only its start is left to read.
    const doc = document.implementation.createHTMLDocument("Deep");
    doc.body.innerHTML = "<p>Deep line.</p>".repeat(2 * PIECE_ELEMENTS);
    const whole = () => doc.getElementsByTagName("p").length === 2 * PIECE_ELEMENTS;
    const view = {
      section: { index: 1, href: "ch2.xhtml" },
      iframe: document.createElement("iframe"),
      contents: { document: doc, range: () => doc.createRange() },
    } as unknown as EpubView;
    const { controller, rendition } = controllerFor([view]);
    await controller.render({ flow: "paginated", pageLayout: "single" }, "epubcfi(/6/4!/4/2/1:0)");
    // The first visible character: where the page stands, read from the section as it is.
    const start = { cfi: "epubcfi(/6/4!/4/2/1:0)", offset: 0 };
    const end = { cfi: "epubcfi(/6/4!/4/8000/1:0)", offset: 0 };
    let shownEnd = false;
    vi.mocked(captureViewportAnchor).mockImplementation(() =>
      !shownEnd ? start : whole() ? end : { cfi: "epubcfi(/6/4!/4/2000/1:0)", offset: 0 },
    );
    expect(controller.captureAnchor()).toEqual(start);
    // The search result's jump to the end, its relocation come in a resize's way: its place is read at the next
    // layout.
    Object.defineProperty(controller.host, "clientWidth", { value: 480, configurable: true });
    await controller.display(end.cfi);
    shownEnd = true;
    Object.defineProperty(controller.host, "clientWidth", { value: 0, configurable: true });
    rendition.display.mockClear();
    await controller.restyle("p { font-size: 1.1em }", "paper");
    expect(whole()).toBe(true);
    expect(rendition.display.mock.calls.map((call) => call[0])).toEqual([end.cfi]);
    expect(controller.anchor).toEqual(end);
    vi.mocked(captureViewportAnchor).mockReset();
  });

  it("drops a pending restore when the reader turns the wheel", async () => {
    const { controller, rendition } = controllerFor();
    await controller.render({ flow: "paginated", pageLayout: "single" }, undefined);
    rendition.display.mockClear();
    const restore = controller.restore({ cfi: "epubcfi(/6/2!/4/30/1:0)", offset: 0 });
    controller.invalidateRestores();
    await restore;
    expect(rendition.display).not.toHaveBeenCalled();
  });

  it("looks a CFI up only in the section it points into", async () => {
    const range = vi.fn(() => ({ getClientRects: () => [{ left: 1, top: 2, right: 3, bottom: 4 }] }));
    const viewOf = (index: number): EpubView => ({
      section: { index, href: `ch${index + 1}.xhtml` },
      iframe: document.createElement("iframe"),
      contents: { document, range } as unknown as EpubView["contents"],
    });
    const { controller } = controllerFor([viewOf(0), viewOf(2)]);
    await controller.render({ flow: "paginated", pageLayout: "single" }, undefined);
    // Section 1 (the second spine item) is not shown: the path must not be resolved in another section.
    expect(controller.clientRectsOf("epubcfi(/6/4!/4/2/1:0)")).toEqual([]);
    expect(range).not.toHaveBeenCalled();
    expect(controller.clientRectsOf("epubcfi(/6/6!/4/2/1:0)")).toEqual([{ left: 1, top: 2, right: 3, bottom: 4 }]);
    expect(range).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["says so on epub.js's display error", "event" as const, "section broke"],
    ["gives up on a display that never settles", "silent" as const, ""],
  ])("%s: the opening shows its error, the rendition's queue moves on", async (_name, failing, message) => {
    vi.useFakeTimers();
    const { controller, rendition, onError } = controllerFor([], failing);
    let settled = false;
    const opening = controller.render({ flow: "paginated", pageLayout: "single" }, "ch1.xhtml").then(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(failing === "event" ? 100 : DISPLAY_BOUND_MS - 1);
    expect(settled).toBe(failing === "event");
    await vi.advanceTimersByTimeAsync(DISPLAY_BOUND_MS);
    await opening;
    expect(onError).toHaveBeenCalledTimes(1);
    const [stage, error] = onError.mock.calls[0]!;
    expect(stage).toBe("open");
    // epub.js's own text is kept aside for diagnostics, never as the message the page would show.
    expect(error).toBeInstanceOf(failing === "event" ? EpubEngineFailure : DisplayTimeout);
    if (failing === "event")
      expect([(error as EpubEngineFailure).kind, (error as EpubEngineFailure).detail]).toEqual(["unreadable", message]);
    // The failed display no longer holds epub.js's queue.
    expect(rendition.released).toHaveBeenCalledTimes(1);
  });
});

describe("a page turn that never settles", () => {
  it("shows its error after the bound, and the next turn runs", async () => {
    vi.useFakeTimers();
    const { controller, rendition, onError } = controllerFor();
    const opening = controller.render({ flow: "paginated", pageLayout: "single" }, undefined);
    await vi.advanceTimersByTimeAsync(100);
    await opening;
    rendition.next.mockImplementationOnce(() => new Promise<void>(() => undefined));
    const stuck = controller.next();
    const after = controller.next();
    await vi.advanceTimersByTimeAsync(DISPLAY_BOUND_MS + 100);
    await Promise.all([stuck, after]);
    expect(onError.mock.calls.map(([stage, error]) => [stage, error instanceof DisplayTimeout])).toEqual([
      ["page", true],
    ]);
    expect(rendition.next).toHaveBeenCalledTimes(2);
  });
});

describe("spreads", () => {
  const book = (layout: string | undefined, spread: string | undefined) =>
    ({ packaging: { metadata: { layout, spread } } }) as unknown as EpubBook;
  it.each([
    ["reflowable, two pages", undefined, "none", "double", "both"],
    ["reflowable, one page", undefined, undefined, "single", "none"],
    ["fixed, no spreads asked", "pre-paginated", "none", "double", "none"],
    ["fixed, spreads always", "pre-paginated", "both", "single", "both"],
    ["fixed, spreads when wide", "pre-paginated", "landscape", "single", "auto"],
    ["fixed, the reader decides", "pre-paginated", "auto", "double", "both"],
  ])("%s", (_name, layout, spread, pageLayout, expected) => {
    expect(spreadOf(book(layout, spread), { flow: "paginated", pageLayout: pageLayout as "single" | "double" })).toBe(
      expected,
    );
    expect(spreadOf(book(layout, spread), { flow: "scrolled", pageLayout: "double" })).toBe("none");
  });
});

describe("a link to a document the spine lists twice", () => {
  it("lands on the copy after the reader's position, else on the first", async () => {
    const { controller, rendition } = controllerFor();
    const hrefs = ["a.xhtml", "rep.xhtml", "b.xhtml", "rep.xhtml"];
    (controller.book.spine as { each: (fn: (section: { href: string }) => void) => void }).each = (fn) =>
      hrefs.forEach((href) => fn({ href }));
    await controller.render({ flow: "paginated", pageLayout: "single" }, undefined);
    const shownAt = async (index: number, target: string) => {
      (rendition as { location?: unknown }).location = location("epubcfi(/6/2!/4/2/1:0)", index);
      rendition.display.mockClear();
      await controller.display(target);
      return rendition.display.mock.calls[0]?.[0];
    };
    expect([await shownAt(0, "rep.xhtml"), await shownAt(1, "rep.xhtml"), await shownAt(3, "rep.xhtml")]).toEqual([
      "1",
      "3",
      "1",
    ]);
    // A document listed once goes to epub.js as it is.
    expect(await shownAt(0, "b.xhtml")).toBe("b.xhtml");
  });
});
