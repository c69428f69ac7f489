// How a heavy section document is laid out: each of WebKit's style resolutions and layouts of it is one piece of
// work no script answers during, so the page's silence is the longest of them. The document is kept out of the
// layout (its root not displayed) while it is prepared, so that no style change of that time lays it out again, and
// is given back to the layout a task before epub.js lays it out. A wrapper deep in a nest that draws nothing of its
// own (no box edges, size, paint, position or breaks) is laid out as its content (`display: contents`): WebKit's
// layout of a block costs more the deeper it stands, and in columns each block is cut at every column it crosses (a
// chapter of 999 nested <div>s around 40,000 paragraphs took 12-13 s to lay out once in columns, 1.8 s with its
// wrappers laid out as their content). The document's nodes stay as the book wrote them.

/** The nesting past which a wrapper is laid out as its content. Ordinary chapters nest a handful of levels. */
export const DEEP_NESTING = 32;

/** The attribute that marks a wrapper laid out as its content. */
export const FLAT_ATTRIBUTE = "data-brelm-flat";

/** The attribute that keeps a document out of the layout (its root not displayed) while it is prepared. */
export const HELD_ATTRIBUTE = "data-brelm-held";
const HELD_SHEET_ATTRIBUTE = "data-brelm-held-sheet";

const NOTHING = new Set(["0px", "auto", "none", "normal", "visible", "static", "transparent", "rgba(0, 0, 0, 0)", "1"]);

// What a wrapper would draw of its own, read from its computed style while the document has no boxes (its sizes
// are then the specified ones, "auto" when it has none).
const OWN_PROPERTIES = [
  "margin-top",
  "margin-right",
  "margin-bottom",
  "margin-left",
  "padding-top",
  "padding-right",
  "padding-bottom",
  "padding-left",
  "border-top-width",
  "border-right-width",
  "border-bottom-width",
  "border-left-width",
  "width",
  "height",
  "min-width",
  "min-height",
  "max-width",
  "max-height",
  "position",
  "float",
  "clear",
  "overflow-x",
  "overflow-y",
  "background-color",
  "background-image",
  "transform",
  "filter",
  "opacity",
  "outline-style",
  "box-shadow",
  "break-before",
  "break-after",
  "break-inside",
  "column-count",
  "column-width",
  "clip-path",
  "mask-image",
  "contain",
  "isolation",
  "z-index",
];

/** Whether a computed style draws nothing of its own: a plain block with no edges, size, paint or breaks. */
export function drawsNothingOfItsOwn(style: CSSStyleDeclaration): boolean {
  if (style.getPropertyValue("display") !== "block") return false;
  return OWN_PROPERTIES.every((name) => {
    const value = style.getPropertyValue(name);
    return value === "" || NOTHING.has(value);
  });
}

/** Keeps `doc` out of the layout until `releaseLayout`: style changes meanwhile cost a style resolution at most. */
export function holdOutOfLayout(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  if (!doc.querySelector(`style[${HELD_SHEET_ATTRIBUTE}]`)) {
    const sheet = doc.createElementNS("http://www.w3.org/1999/xhtml", "style");
    sheet.setAttribute(HELD_SHEET_ATTRIBUTE, "");
    sheet.textContent =
      `html[${HELD_ATTRIBUTE}] { display: none !important; }` +
      ` [${FLAT_ATTRIBUTE}] { display: contents !important; }`;
    (doc.head ?? root).appendChild(sheet);
  }
  root.setAttribute(HELD_ATTRIBUTE, "");
}

/** Gives a held document back to the layout and resolves its styles (no layout yet: that is left to its reader). */
export function releaseLayout(doc: Document): void {
  const root = doc.documentElement;
  if (!root?.hasAttribute(HELD_ATTRIBUTE)) return;
  root.removeAttribute(HELD_ATTRIBUTE);
  if (doc.body) doc.defaultView?.getComputedStyle(doc.body).getPropertyValue("color");
}

/**
 * Marks the wrappers (elements holding elements) nested deeper than `deep` in a held document's body that draw
 * nothing of their own, so that they are laid out as their content; answers how many. With the document out of
 * the layout their styles are the specified ones ("auto" for a size not given), and reading them lays nothing out.
 */
export function flattenDeepNests(doc: Document, deep = DEEP_NESTING): number {
  const body = doc.body;
  const view = doc.defaultView;
  if (!body || !view) return 0;
  const wrappers: Element[] = [];
  const stack: Array<[Element, number]> = [[body, 0]];
  while (stack.length > 0) {
    const [element, depth] = stack.pop() as [Element, number];
    if (depth > deep) wrappers.push(element);
    for (let child = element.firstElementChild; child; child = child.nextElementSibling) {
      if (child.firstElementChild) stack.push([child, depth + 1]);
    }
  }
  const flat = wrappers.filter((wrapper) => drawsNothingOfItsOwn(view.getComputedStyle(wrapper)));
  for (const wrapper of flat) wrapper.setAttribute(FLAT_ATTRIBUTE, "");
  return flat.length;
}

export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
