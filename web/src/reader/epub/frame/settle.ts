// A shown section that nobody touches settles. A book's sheets may animate forever (keyframes on a width or a font
// size, an SVG <animate> repeated indefinitely, a <marquee>): each frame of such an animation lays the section out
// again and held a core of the reader's process while the page stood still, where the silence watch never sees it
// (the page answers). A few seconds after a section document shows, once an opening fade or a transition the book
// means has run its course, every animation and transition in its frame is stopped where it stands: a sheet of the
// reader's own pauses them, each running one is paused by the animation interface as well (a book's !important rule
// cannot start it again), and SVG's own animations are paused on each <svg>.

/** How long a shown section's own animations run before they are stopped. */
export const SETTLE_AFTER_MS = 3_000;

const SETTLED_SHEET = "brelm-settled";
const SETTLED_RULES =
  "*, *::before, *::after { animation-play-state: paused !important; transition: none !important; }";

interface MarqueeLike extends Element {
  stop?: () => void;
}

/** Stops every animation and transition of a section document now (see the file's opening note). */
export function settleDocument(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  if (!doc.getElementById(SETTLED_SHEET)) {
    const sheet = doc.createElementNS("http://www.w3.org/1999/xhtml", "style");
    sheet.id = SETTLED_SHEET;
    sheet.textContent = SETTLED_RULES;
    (doc.head ?? root).appendChild(sheet);
  }
  for (const animation of doc.getAnimations?.() ?? []) animation.pause();
  for (const svg of Array.from(doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "svg")))
    (svg as SVGSVGElement).pauseAnimations?.();
  for (const marquee of Array.from(doc.getElementsByTagName("marquee"))) (marquee as MarqueeLike).stop?.();
}

/** Settles a section document once it has shown for `after` ms; a frame gone by then is left alone. */
export function settleDocumentLater(doc: Document, after: number = SETTLE_AFTER_MS): void {
  setTimeout(() => {
    if (!doc.defaultView) return;
    try {
      settleDocument(doc);
    } catch {
      // A frame taken down while it settled has nothing left to hold a core.
    }
  }, after);
}
