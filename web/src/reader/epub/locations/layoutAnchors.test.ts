// Which column breaks would put a blank page before a section's text. jsdom lays nothing out: each element here
// says where it is drawn (`data-x`, pixels from the section's start; none: not drawn), and the rectangles of text
// and boxes are read from that.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dropEmptyPageBreak, layoutAnchorBlock, opensSection, placeAnchorBlock } from "./layoutAnchors";

const rectAt = (element: Element | null) => {
  const x = element?.closest("[data-x]")?.getAttribute("data-x");
  return x === null || x === undefined ? [] : [{ left: Number(x), right: Number(x) + 10, width: 10, height: 10 }];
};

const originals = {
  range: Range.prototype.getClientRects,
  element: Element.prototype.getClientRects,
  box: Element.prototype.getBoundingClientRect,
};

beforeEach(() => {
  Range.prototype.getClientRects = function (this: Range) {
    return rectAt(this.startContainer.parentElement) as unknown as DOMRectList;
  };
  Element.prototype.getClientRects = function (this: Element) {
    return rectAt(this) as unknown as DOMRectList;
  };
  Element.prototype.getBoundingClientRect = function (this: Element) {
    return (rectAt(this)[0] ?? { left: 0, right: 0, width: 0, height: 0 }) as DOMRect;
  };
});

afterEach(() => {
  Range.prototype.getClientRects = originals.range;
  Element.prototype.getClientRects = originals.element;
  Element.prototype.getBoundingClientRect = originals.box;
});

function section(body: string): Document {
  const doc = document.implementation.createHTMLDocument("Chapter Two");
  doc.body.innerHTML = body;
  return doc;
}

// The anchor block goes first into the heading, where the anchored character starts it.
function anchored(body: string, at: number): HTMLElement {
  const doc = section(body);
  const block = layoutAnchorBlock(doc, "before");
  block.setAttribute("data-x", String(at));
  doc.querySelector("h1")!.prepend(block);
  return block;
}

describe("a layout anchor's column break (a page every 100 px)", () => {
  it.each([
    // Nothing drawn before it: blank space, an empty link target, a script's text, a paragraph not drawn.
    ["opens the section", ' <a id="top"></a><script>x()</script><p>hidden</p><h1 data-x="0">Two</h1>', 150, true],
    ["follows text on the page before", '<p data-x="20">Words.</p><h1 data-x="20">Two</h1>', 150, false],
    ["would leave the page before blank", '<p data-x="20">Words.</p><h1 data-x="20">Two</h1>', 250, true],
    ["follows a picture on the page before", '<p><img data-x="120"/></p><h1 data-x="120">Two</h1>', 250, false],
  ])("is dropped only where it leaves an empty page: %s", (_case, body, at, dropped) => {
    const block = anchored(body, at);
    expect(dropEmptyPageBreak(block, 100)).toBe(dropped);
    expect(block.style.getPropertyValue("break-before")).toBe(dropped ? "" : "column");
  });
});

// Whether a target opens its section is asked as the section is prepared, between the page's writes: no read
// of the layout may answer it (each would lay the section out again).
describe("a contents target", () => {
  it.each([
    ["the section's first heading", '<a id="x"></a> <script>x()</script><h1 id="t">Two</h1><p>Words.</p>', true],
    ["first in its wrappers", '<section><div><h1 id="t">Two</h1></div><p>Words.</p></section>', true],
    ["after text not displayed", '<div style="display: none"><p>For the contents.</p></div><h1 id="t">Two</h1>', true],
    ["after text", '<p>Words.</p><h1 id="t">Two</h1>', false],
    ["after a picture", '<p><img src="a.png"/></p><h1 id="t">Two</h1>', false],
    ["after a drawing, hidden text before it", '<p style="display: none">x</p><svg></svg><h1 id="t">Two</h1>', false],
  ])("opens its section when nothing is drawn before it, with no layout read: %s", (_case, body, opens) => {
    // A frame's document, as a section's is: its computed styles come from its own window.
    const frame = document.body.appendChild(document.createElement("iframe"));
    const doc = frame.contentDocument!;
    doc.body.innerHTML = body;
    const layoutRead = () => {
      throw new Error("a layout read");
    };
    Range.prototype.getClientRects = layoutRead;
    Element.prototype.getClientRects = layoutRead;
    Element.prototype.getBoundingClientRect = layoutRead;
    expect(opensSection(doc.getElementById("t")!)).toBe(opens);
    frame.remove();
  });
});

// WebKit lays out no element nested deeper than its render tree goes. Here an element has a box only within
// DEPTH levels (html 1, body 2), and the paragraph's text "Deep line 7." stands `levels` deep in <div>s.
describe("an anchor block in a chapter nested past the render tree's depth", () => {
  const DEPTH = 6;
  const depth = (node: Node | null): number => (node?.parentNode ? 1 + depth(node.parentNode) : 0);
  beforeEach(() => {
    Element.prototype.getClientRects = function (this: Element) {
      return (depth(this) <= DEPTH ? [{ left: 0, right: 10, width: 10, height: 0 }] : []) as unknown as DOMRectList;
    };
  });

  const nested = (levels: number, inner: string) => "<div>".repeat(levels) + inner + "</div>".repeat(levels);

  it.each([
    // [case, <div>s around the paragraph, its inner markup, the character's offset, where the block goes]
    ["a paragraph within the depth, inside its text", 1, "Deep line 7.", 5, "in the text"],
    ["a paragraph at the depth, at its first character", 3, "Deep line 7.", 0, "before the paragraph"],
    ["a paragraph at the depth, after blank space", 3, "  Deep line 7.", 2, "before the paragraph"],
    ["a paragraph past the depth, first in its wrapper", 4, "Deep line 7.", 0, "before the wrapper"],
    ["a paragraph at the depth, inside its text", 3, "Deep line 7.", 5, "nowhere"],
    ["a paragraph at the depth, after a picture in it", 3, '<img alt=""/>Deep line 7.', 0, "nowhere"],
  ])("is laid out where it keeps the character's place: %s", (_case, levels, inner, offset, where) => {
    const doc = section(nested(levels, `<p>${inner}</p>`));
    const paragraph = doc.querySelector("p")!;
    const text = [...paragraph.childNodes].find((node) => node.nodeType === 3) as Text;
    const range = doc.createRange();
    range.setStart(text, offset);
    range.collapse(true);
    const block = layoutAnchorBlock(doc, "before");
    expect(placeAnchorBlock(range, block)).toBe(where !== "nowhere");
    const placed = {
      "in the text": () => block.parentNode === paragraph && block.nextSibling?.textContent === inner.slice(offset),
      "before the paragraph": () => block.nextSibling === paragraph,
      "before the wrapper": () => block.nextSibling === paragraph.parentNode,
      nowhere: () => !block.isConnected,
    }[where]!;
    expect(placed()).toBe(true);
    if (where === "in the text") return;
    // The text the first try split is whole again, the range still at the character.
    expect(paragraph.innerHTML).toBe(inner.replace("/>", ">"));
    expect([range.startContainer, range.startOffset]).toEqual([text, offset]);
  });

  it("is not moved before a wrapper that holds text ahead of the character", () => {
    const doc = section(nested(4, "<p>Deep line 6.</p><p>Deep line 7.</p>"));
    const text = doc.querySelectorAll("p")[1]!.firstChild as Text;
    const range = doc.createRange();
    range.setStart(text, 0);
    const block = layoutAnchorBlock(doc, "before");
    expect(placeAnchorBlock(range, block)).toBe(false);
    expect(doc.getElementsByTagName("span")).toHaveLength(0);
  });
});
