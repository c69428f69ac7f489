// @vitest-environment jsdom
// The reader view and its routing, over engines of the test's own: route scores, remembered state on a new engine,
// listeners across renderer swaps, right-to-left turns, and the table of contents the view derives.
import { describe, expect, it } from "vitest";
import type { Book } from "../core/model";
import { selectBrowserContentEngine, type ContentEngine, type ContentEngineRoute } from "./adaptive-renderer";
import { MarkStore } from "./marks";
import { createReader } from "./reader-view";
import { EventRegistry } from "./text-provider";

class FakeEngine implements ContentEngine {
  readonly events = new EventRegistry();
  readonly calls: string[] = [];
  readonly marks = new MarkStore();
  location: Record<string, unknown> | null = null;
  book: Book | null = null;
  constructor(readonly name: string) {}
  open(book: Book) {
    this.book = book;
    this.calls.push("open");
  }
  async goTo(target: number | string) {
    this.location = { index: typeof target === "number" ? target : 0, fraction: 0, totalFraction: 0, reason: "snap" };
    this.events.emit("relocate", this.location);
  }
  async next() {
    this.calls.push("next");
  }
  async prev() {
    this.calls.push("prev");
  }
  async goToFraction() {}
  setStyles(patch: unknown) {
    this.calls.push(`styles:${JSON.stringify(patch)}`);
  }
  setTheme() {}
  setLayout(mode: string) {
    this.calls.push(`layout:${mode}`);
  }
  setSpread(n: number) {
    this.calls.push(`spread:${n}`);
  }
  setMark(mark: { id: string }) {
    this.marks.set(mark as never);
    this.calls.push(`mark:${mark.id}`);
  }
  removeMark(id: string) {
    this.marks.remove(id);
  }
  clearMarks() {}
  getMarks() {
    return this.marks.getAll();
  }
  getLocation() {
    return this.location;
  }
  getSectionFractions() {
    return [];
  }
  async refresh() {}
  on(event: string, listener: (p: unknown) => void) {
    this.events.on(event, listener);
  }
  off(event: string, listener: (p: unknown) => void) {
    this.events.off(event, listener);
  }
  destroy() {
    this.calls.push("destroy");
  }
}

const fixedDocument = { kind: "fixed-document" as const, format: "cbz", pageCount: 3, getPage: () => null };
const sections = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, size: 100 }));

describe("routing", () => {
  const route = (id: string, score: number | boolean): ContentEngineRoute => ({
    id,
    match: () => score,
    createEngine: () => new FakeEngine(id),
  });

  it("takes the highest score above zero, the earliest on ties, and names what found no engine", () => {
    const book: Book = { sections: [], fixedDocument };
    expect(selectBrowserContentEngine(book, [route("extra", true), route("fixed", true)]).id).toBe("extra");
    expect(selectBrowserContentEngine(book, [route("fixed", true), route("extra", 2)]).id).toBe("extra");
    expect(() => selectBrowserContentEngine(book, [route("none", false)])).toThrow(
      "No browser fixed-content engine registered for cbz",
    );
    expect(() => selectBrowserContentEngine({ sections: [] }, [])).toThrow(
      "No browser content engine registered for this book",
    );
  });

  it("sends a fixed document to the fixed engine and every other book to the reflowable one", async () => {
    const engines: FakeEngine[] = [];
    const make = (name: string) => () => (engines.push(new FakeEngine(name)), engines[engines.length - 1]!);
    const view = createReader({
      container: document.createElement("div"),
      createFixedContentEngine: make("fixed"),
      createReflowableContentEngine: make("reflowable"),
    });
    await view.openBook({ sections: [], fixedDocument });
    await view.openBook({ sections: sections(2) });
    expect(engines.map((e) => e.name)).toEqual(["fixed", "reflowable"]);
  });
});

describe("ReaderView", () => {
  const setup = (book: Book) => {
    const engines: FakeEngine[] = [];
    const view = createReader({
      container: document.createElement("div"),
      createReflowableContentEngine: () => (engines.push(new FakeEngine("r")), engines[engines.length - 1]!),
    });
    return { view, engines, open: () => view.openBook(book) };
  };

  it("refuses navigation before a book is open, with the engine's words", async () => {
    const { view } = setup({ sections: [] });
    await expect(view.next()).rejects.toThrow("No browser content engine is active; open a book before navigating");
  });

  it("keeps relocate listeners across renderer swaps and fills in the contents entry", async () => {
    const book: Book = {
      sections: sections(3),
      toc: [
        { label: "A", href: "s0" },
        { label: "C", href: "s2" },
      ],
    };
    const { view, engines, open } = setup(book);
    const seen: unknown[] = [];
    view.on("relocate", (l) => seen.push((l as { tocItem: { label: string } | null }).tocItem?.label ?? null));
    await open();
    await view.goTo(1);
    await open();
    await view.goTo(2);
    expect(engines).toHaveLength(2);
    expect(engines[0]!.calls).toContain("destroy");
    expect(seen).toEqual(["A", "C"]);
  });

  it("replays remembered styles, layout, spread and marks on the engine a book opens in", async () => {
    const engines: FakeEngine[] = [];
    const view = createReader({
      container: document.createElement("div"),
      createReflowableContentEngine: () => (engines.push(new FakeEngine("r")), engines[engines.length - 1]!),
    });
    const renderer = view.getRenderer();
    renderer.setStyles({ fontSize: 20 });
    renderer.setLayout("scrolled");
    renderer.setMark({ id: "m1", location: { type: "text", sectionIndex: 0 } });
    await renderer.open({ sections: sections(1) });
    expect(engines[0]!.calls).toEqual(['styles:{"fontSize":20}', "layout:scrolled", "mark:m1", "open"]);
  });

  it("turns right-to-left books backwards with goRight", async () => {
    const { view, engines } = setup({ sections: sections(2), dir: "rtl" });
    await view.openBook({ sections: sections(2), dir: "rtl" });
    await view.goRight();
    await view.goLeft();
    expect(engines[0]!.calls.slice(-2)).toEqual(["prev", "next"]);
  });

  it("marks only the current entry active when two entries share an href, and falls back to the current location", async () => {
    const toc = [
      { label: "One", href: "s0" },
      { label: "", href: "s1", subitems: [{ label: "Again", href: "s1" }] },
      { label: "Two", href: "s2" },
    ];
    const { view, open } = setup({ sections: sections(3), toc });
    await open();
    await view.goTo(1);
    const items = view.getTOCViewItems({ location: null });
    expect(items.map((i) => [i.id, i.label, i.active])).toEqual([
      ["0-s0", "One", false],
      ["1-s1", "Untitled", true],
      ["3-s2", "Two", false],
    ]);
    expect(items[1]!.children!.map((c) => [c.id, c.active])).toEqual([["2-s1", false]]);
    await view.goTo(2);
    expect(view.getTOCViewItems().map((i) => i.active)).toEqual([false, false, true]);
  });
});
