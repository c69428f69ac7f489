import { afterEach, describe, expect, it, vi } from "vitest";
// epub.js's own page mapping, searched both as epub.js wrote it and through one measuring Range (its modules one by
// one come without types).
// @ts-expect-error
import Mapping from "epubjs/src/mapping";
import { searchWithOneRange, type PageMapping } from "./mappingSearch";
import { HALVED_TEXTS } from "../locations/textOrder";

// Paragraphs laid out by hand: on the horizontal axis each text node is a 100 px wide column slice, on the vertical
// one a 100 px tall line (rtl columns run from the right). One paragraph is blank, as epub.js skips those; the ones
// `hidden` names are not laid out (no box, as a text not displayed).
const COUNT = 12;
const placeOf = new WeakMap<Node, { n: number; count: number; hidden: boolean }>();

function chapter(count = COUNT, hidden: (n: number) => boolean = () => false): Document {
  const doc = document.implementation.createHTMLDocument("c");
  for (let n = 0; n < count; n++) {
    const p = doc.createElement("p");
    p.textContent = n === 5 ? "   " : `word${n} more${n} last${n}`;
    doc.body.append(p);
    placeOf.set(p.firstChild!, { n, count, hidden: hidden(n) });
  }
  return doc;
}

function boxOf(node: Node, axis: string, direction: string): DOMRect {
  const place = placeOf.get(node);
  if (!place || place.hidden) return new DOMRect(0, 0, 0, 0);
  const { n, count } = place;
  const low = axis === "horizontal" && direction === "rtl" ? (count - 1 - n) * 100 : n * 100;
  return axis === "horizontal" ? new DOMRect(low + 5, 0, 90, 20) : new DOMRect(0, low + 5, 300, 90);
}

/** Lays the test's ranges out by boxOf; answers the count of Ranges made and of text nodes measured whole. */
function fakeLayout(axis: string, direction: string) {
  let made = 0;
  let measured = 0;
  const create = Document.prototype.createRange;
  vi.spyOn(Document.prototype, "createRange").mockImplementation(function (this: Document) {
    made++;
    return create.call(this);
  });
  const rect = function (this: Range) {
    if (this.startOffset === 0 && this.endContainer === this.startContainer) measured++;
    return boxOf(this.startContainer, axis, direction);
  };
  Object.defineProperty(Range.prototype, "getBoundingClientRect", { value: rect, configurable: true });
  Object.defineProperty(Range.prototype, "getClientRects", { value: () => [], configurable: true });
  return { made: () => made, measured: () => measured };
}

afterEach(() => vi.restoreAllMocks());

type Found = { startContainer: Node; startOffset: number; endOffset: number } | undefined;
const where = (range: unknown) => {
  const r = range as Found;
  return r && [r.startContainer.textContent, r.startOffset, r.endOffset];
};

const layouts = [
  ["horizontal", "ltr"],
  ["horizontal", "rtl"],
  ["vertical", "ltr"],
] as const;
// Pages by [start, end]: the first, one inside, one starting mid-node, the last, and one past the text.
const pages = [
  [0, 100],
  [300, 400],
  [350, 450],
  [1100, 1200],
  [5000, 5100],
];

describe("the page search through one measuring Range", () => {
  it.each(layouts)("finds the same first and last text as epub.js's own (%s, %s)", (axis, direction) => {
    for (const [start, end] of pages) {
      const doc = chapter();
      fakeLayout(axis, direction);
      const theirs = new Mapping({}, direction, axis) as unknown as PageMapping;
      const expected = [where(theirs.findStart(doc.body, start!, end!)), where(theirs.findEnd(doc.body, start!, end!))];
      class Own extends (Mapping as unknown as new (...args: unknown[]) => PageMapping) {}
      const ours = new Own({}, direction, axis);
      searchWithOneRange(ours);
      expect([where(ours.findStart(doc.body, start!, end!)), where(ours.findEnd(doc.body, start!, end!))]).toEqual(
        expected,
      );
      vi.restoreAllMocks();
    }
  });

  it("makes one Range for the text nodes it passes, where epub.js makes one each", () => {
    const doc = chapter();
    const { made } = fakeLayout("horizontal", "ltr");
    class Own extends (Mapping as unknown as new (...args: unknown[]) => PageMapping) {}
    const ours = new Own({}, "ltr", "horizontal");
    searchWithOneRange(ours);
    ours.findStart(doc.body, 1100, 1200);
    ours.findEnd(doc.body, 1100, 1200);
    // The measuring Range, then at most a Range per word (three) of the one node each search found.
    expect(made()).toBeLessThanOrEqual(1 + 3 + 3);
    const theirs = new Mapping({}, "ltr", "horizontal") as unknown as PageMapping;
    const before = made();
    theirs.findStart(doc.body, 1100, 1200);
    expect(made() - before).toBeGreaterThan(COUNT);
  });

  // A chapter long enough to be searched by halving, each tenth paragraph not laid out where epub.js's own walk
  // passes over such text too (in rtl it would take one for the page's start): the last page among the pages.
  const LONG = 3 * HALVED_TEXTS;
  it.each([
    ["horizontal", "ltr", true],
    ["horizontal", "rtl", false],
    ["vertical", "ltr", true],
  ] as const)("halves over a long chapter to the same first and last text (%s, %s)", (axis, direction, hiding) => {
    const hidden = (n: number) => hiding && n % 10 === 3;
    const last = (LONG - 1) * 100;
    const longPages = [
      [100, 200],
      [150_000, 150_100],
      [150_050, 150_150],
      [last, last + 100],
      [last + 500, last + 600],
    ];
    for (const [start, end] of longPages) {
      const doc = chapter(LONG, hidden);
      fakeLayout(axis, direction);
      const theirs = new Mapping({}, direction, axis) as unknown as PageMapping;
      const expected = [where(theirs.findStart(doc.body, start!, end!)), where(theirs.findEnd(doc.body, start!, end!))];
      vi.restoreAllMocks();
      const { measured } = fakeLayout(axis, direction);
      class Own extends (Mapping as unknown as new (...args: unknown[]) => PageMapping) {}
      const ours = new Own({}, direction, axis);
      searchWithOneRange(ours);
      expect([where(ours.findStart(doc.body, start!, end!)), where(ours.findEnd(doc.body, start!, end!))]).toEqual(
        expected,
      );
      // Some dozens of measures for both searches, where the walk measures every text before the page.
      expect(measured()).toBeLessThan(100);
      vi.restoreAllMocks();
    }
  });

  it("walks a long chapter in vertical writing one node at a time, as epub.js does", () => {
    // The window's own document, whose computed style the search reads.
    const doc = chapter(LONG);
    document.body.replaceChildren(...Array.from(doc.body.childNodes));
    document.body.style.writingMode = "vertical-rl";
    try {
      const { measured } = fakeLayout("horizontal", "ltr");
      class Own extends (Mapping as unknown as new (...args: unknown[]) => PageMapping) {}
      const ours = new Own({}, "ltr", "horizontal");
      searchWithOneRange(ours);
      const page = (LONG - 10) * 100;
      const n = LONG - 10;
      expect(where(ours.findStart(document.body, page, page + 100))?.[0]).toBe(`word${n} more${n} last${n}`);
      expect(measured()).toBeGreaterThan(LONG - 20);
    } finally {
      document.body.style.writingMode = "";
      document.body.replaceChildren();
    }
  });
});
