// Tests of a heavy section taken out of its document past a first piece and put back a piece at a time: what stays
// is the document's start, no piece passes the bound, and the pieces put back in order give the document the book
// wrote, node for node.
import { describe, expect, it } from "vitest";
import { piecesOut, putBack, putBackInTasks, takeOutPast, takeOutPieces } from "./sectionPieces";

const paragraphs = (from: number, count: number) =>
  Array.from({ length: count }, (_, n) => `<p>line ${from + n}</p>`).join("");

const nested = (depth: number, inner: string) => "<div>".repeat(depth) + inner + "</div>".repeat(depth);

function bodyOf(markup: string): HTMLElement {
  const doc = document.implementation.createHTMLDocument("section");
  doc.body.innerHTML = markup;
  return doc.body;
}

const elementsOf = (node: Node) => (node.nodeType === 1 ? 1 + (node as Element).getElementsByTagName("*").length : 0);

describe("takeOutPieces", () => {
  it.each([
    // markup, bound, the pieces' element counts, the elements left for the first piece
    ["within the bound", paragraphs(0, 4), 4, [], 4],
    ["flat paragraphs", paragraphs(0, 10), 3, [3, 3, 1], 3],
    ["a deep nest around the paragraphs", nested(3, paragraphs(0, 10)), 5, [5, 3], 5],
    ["a nest deeper than the bound", nested(6, paragraphs(0, 4)), 3, [3, 1], 6],
    ["a block cut in the first piece", `<p>a</p><section>${paragraphs(0, 8)}</section><p>z</p>`, 3, [3, 3, 2], 3],
    ["blocks cut past the first piece", `${paragraphs(0, 3)}<div>${paragraphs(3, 5)}</div><p>z</p>`, 2, [2, 2, 2, 2], 2],
    [
      "text and whitespace between the blocks",
      `Opening <b>bold</b> text\n<p>one <i>two</i></p>\n ${paragraphs(0, 6)} closing words`,
      2,
      [2, 2, 2, 2],
      1,
    ],
  ])("%s", (_, markup, bound, pieceSizes, kept) => {
    const body = bodyOf(markup);
    const whole = body.innerHTML;
    const text = body.textContent ?? "";
    const pieces = takeOutPieces(body, bound);
    // Taken out, each node past the first piece holds only itself and what it held within its own piece.
    expect(pieces.map((piece) => piece.reduce((sum, { node }) => sum + elementsOf(node), 0))).toEqual(pieceSizes);
    expect(body.getElementsByTagName("*").length).toBe(kept);
    expect(text.startsWith(body.textContent ?? "")).toBe(true);
    for (const piece of pieces) putBack(piece);
    expect(body.innerHTML).toBe(whole);
  });

  it("keeps the document's own nodes, their attributes and ids", () => {
    const body = bodyOf(nested(2, `<p id="first">a</p>${paragraphs(0, 6)}<p id="last" class="end">z</p>`));
    const last = body.ownerDocument.getElementById("last");
    const pieces = takeOutPieces(body, 4);
    expect(body.ownerDocument.getElementById("last")).toBeNull();
    for (const piece of pieces) putBack(piece);
    expect(body.ownerDocument.getElementById("last")).toBe(last);
    expect(last?.previousElementSibling?.textContent).toBe("line 5");
  });
});

describe("takeOutPast", () => {
  it("takes a document out again while pieces of it are out, and puts it all back in order", async () => {
    const body = bodyOf(nested(3, paragraphs(0, 20)) + "<p>after</p>");
    const doc = body.ownerDocument;
    const whole = body.innerHTML;
    takeOutPast(doc, 6);
    let asked = 0;
    // Stopped after two pieces: the rest stays out for the next call.
    await putBackInTasks(doc, () => ++asked > 2);
    expect(piecesOut(doc)).toBe(true);
    const partly = body.textContent ?? "";
    expect(partly).toContain("line 14");
    expect(partly).not.toContain("line 15");
    // Laid out again in place while pieces are still out: what is in goes out again ahead of them.
    takeOutPast(doc, 4);
    expect(body.textContent).toBe("line 0");
    await putBackInTasks(doc, () => false);
    expect(piecesOut(doc)).toBe(false);
    expect(body.innerHTML).toBe(whole);
  });
});

describe("the highlights of a document taken out in pieces", () => {
  it("stand where they stood once the pieces are all back, however many times it was taken out", async () => {
    document.body.innerHTML = nested(3, paragraphs(0, 20));
    const last = Array.from(document.querySelectorAll("p")).at(-1)!.firstChild!;
    const mark = document.createRange();
    mark.setStart(last, 2);
    mark.setEnd(last, 7);
    // The window's highlight registry, as WebKit gives it: highlights by name, each a set of ranges.
    Object.defineProperty(window, "CSS", {
      configurable: true,
      value: { highlights: new Map([["brelm-search-target", new Set([mark])]]) },
    });
    try {
      takeOutPast(document, 6);
      // Taken out, the node the range was in collapsed it.
      expect(mark.toString()).toBe("");
      await putBackInTasks(document, () => piecesOut(document) && document.querySelectorAll("p").length > 8);
      takeOutPast(document, 4);
      await putBackInTasks(document, () => false);
      expect([mark.startContainer, mark.toString()]).toEqual([last, "ne 19"]);
    } finally {
      Reflect.deleteProperty(window, "CSS");
      document.body.innerHTML = "";
    }
  });
});
