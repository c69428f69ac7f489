import { afterEach, describe, expect, it, vi } from "vitest";
// epub.js's own page mapping, searched both as epub.js wrote it and through one measuring Range (its modules one by
// one come without types).
// @ts-expect-error
import Mapping from "epubjs/src/mapping";
import { searchWithOneRange, type PageMapping } from "./mappingSearch";

// Twelve paragraphs laid out by hand: on the horizontal axis each text node is a 100 px wide column slice, on the
// vertical one a 100 px tall line (rtl columns run from the right). One paragraph is blank, as epub.js skips those.
const COUNT = 12;

function chapter(): Document {
  const doc = document.implementation.createHTMLDocument("c");
  for (let n = 0; n < COUNT; n++) {
    const p = doc.createElement("p");
    p.textContent = n === 5 ? "   " : `word${n} more${n} last${n}`;
    doc.body.append(p);
  }
  return doc;
}

function boxOf(node: Node, axis: string, direction: string): DOMRect {
  const n = Array.from(node.ownerDocument!.body.children).indexOf(node.parentElement!);
  const low = axis === "horizontal" && direction === "rtl" ? (COUNT - 1 - n) * 100 : n * 100;
  return axis === "horizontal" ? new DOMRect(low + 5, 0, 90, 20) : new DOMRect(0, low + 5, 300, 90);
}

function fakeLayout(axis: string, direction: string) {
  let made = 0;
  const create = Document.prototype.createRange;
  vi.spyOn(Document.prototype, "createRange").mockImplementation(function (this: Document) {
    made++;
    return create.call(this);
  });
  const rect = function (this: Range) {
    return boxOf(this.startContainer, axis, direction);
  };
  Object.defineProperty(Range.prototype, "getBoundingClientRect", { value: rect, configurable: true });
  Object.defineProperty(Range.prototype, "getClientRects", { value: () => [], configurable: true });
  return () => made;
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
    const made = fakeLayout("horizontal", "ltr");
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
});
