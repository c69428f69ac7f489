// Text is measured through one Range per document. A Range stays alive until it is collected, and the engine moves
// every live Range on each change of its document: a search that made one per text node up to the shown page left
// tens of thousands alive in a long chapter, and each later change (a new font taking the chapter out and putting it
// back a part at a time) then walked all of them, which kept the page from answering for a minute and more. The
// rectangles are copies, so the Range can be moved on at once.

const measuring = new WeakMap<Document, Range>();

function placed(node: Text, start: number, end: number): Range {
  const doc = node.ownerDocument;
  let range = measuring.get(doc);
  if (!range) {
    range = doc.createRange();
    measuring.set(doc, range);
  }
  range.setStart(node, start);
  range.setEnd(node, end);
  return range;
}

/** The bounding rectangle of characters [start, end) of a text node, in its document's coordinates. */
export function textRect(node: Text, start = 0, end = node.data.length): DOMRect {
  return placed(node, start, end).getBoundingClientRect();
}

/** The line boxes of characters [start, end) of a text node, in its document's coordinates. */
export function textRects(node: Text, start = 0, end = node.data.length): DOMRect[] {
  return Array.from(placed(node, start, end).getClientRects());
}
