// The scrolled flow's margin beyond the screen. epub.js's continuous view lays a neighbouring section out whole as
// soon as the screen comes within its offset of the content's edge, so a short chapter followed by a long one laid
// the long one out at open, before anyone scrolled. Here a neighbour joins the margin only when it is light (its
// markup inflated at most to the margin bound, never parsed for the test); a heavier one is laid out once the screen
// reaches the edge of what is shown: the content's end on screen, or the reader scrolling or turning up from the
// top. The check mirrors epub.js's own for its vertical, left-to-right case; any other axis keeps epub.js's check.
import { memberExceeds } from "../package/archive";
import type { EpubBook, EpubContents, EpubRendition } from "../types";
import { frames } from "../../shared/animationFrames";

/** Largest markup, in bytes, of a section laid out ahead of the screen in scrolled flow. */
export const MARGIN_SECTION_BYTES = 256 * 1024;

export interface MarginSection {
  index: number;
  url?: string;
  prev(): MarginSection | undefined;
  next(): MarginSection | undefined;
}

interface MarginView {
  section: MarginSection;
  display(request: unknown): Promise<unknown>;
}

/** The part of epub.js's continuous view manager the margin replaces or reads. */
export interface MarginManager {
  settings: { offset?: number; axis?: string; direction?: string };
  views: { first(): MarginView | undefined; last(): MarginView | undefined };
  container: HTMLElement;
  scrollTop: number;
  _bounds: { height: number };
  request: unknown;
  q: { enqueue(task: () => unknown): Promise<unknown> };
  check(left?: number, top?: number): Promise<unknown>;
  display(section: unknown, target?: unknown): Promise<unknown>;
  prev(): unknown;
  afterResized?(view: unknown, size?: { heightDelta?: number }): void;
  append(section: MarginSection): MarginView;
  prepend(section: MarginSection): MarginView;
  update(offset?: number): Promise<unknown>;
}

/**
 * Makes a continuous view manager lay out heavy neighbours only at the edge of what it shows. `heavy` answers
 * whether a section is too large for the margin (asked once per section).
 */
export function boundManagerMargin(manager: MarginManager, heavy: (section: MarginSection) => Promise<boolean>): void {
  const original = manager.check.bind(manager);
  const weighed = new Map<number, Promise<boolean>>();
  const weigh = (section: MarginSection | undefined) => {
    if (!section) return Promise.resolve(false);
    let known = weighed.get(section.index);
    if (!known) {
      known = heavy(section).catch(() => false);
      weighed.set(section.index, known);
    }
    return known;
  };
  // While a display fills the screen nobody has scrolled: a heavy section above is left for the reader to reach.
  let filling = false;
  // Set when the reader turns or scrolls up at the very top, so that the next check takes a heavy section above.
  let upAtTop = false;
  const display = manager.display.bind(manager);
  manager.display = async (section, target) => {
    filling = true;
    try {
      return await display(section, target);
    } finally {
      filling = false;
    }
  };
  // The section a display shows takes its height in steps: measured first before its styles were in (thousands of
  // pixels for a few paragraphs), it shrinks once they are. Checked only at that first height, a short section
  // left its end on screen with nothing below it and no scroll to ask for more: each shrink checks again.
  const afterResized = manager.afterResized?.bind(manager);
  manager.afterResized = (view: unknown, size?: { heightDelta?: number }) => {
    afterResized?.(view);
    if ((size?.heightDelta ?? 0) < 0) void manager.q.enqueue(() => manager.check());
  };
  const prev = manager.prev.bind(manager);
  manager.prev = () => {
    if (manager.scrollTop <= 0) upAtTop = true;
    return prev();
  };

  manager.check = async function check(left?: number, top?: number): Promise<unknown> {
    if (this.settings.axis === "horizontal" || this.settings.direction === "rtl") return original(left, top);
    const delta = top || this.settings.offset || 0;
    const visible = this._bounds.height;
    // The screen's own edge, measured on the scroller as it stands (a scrolled-to end may fall a fraction short).
    const atEnd = () =>
      this.container.scrollTop + Math.max(visible, this.container.clientHeight) + 1 >= this.container.scrollHeight;
    const nearEnd = () => this.scrollTop + visible + delta >= this.container.scrollHeight || atEnd();
    const nearTop = () => this.scrollTop - delta < 0 || this.scrollTop <= 0;
    // A neighbour is weighed (its member inflated up to the margin bound) only where the screen could take it:
    // weighed on every check, the next chapter was inflated on the first display's path for nothing.
    const before = nearTop() ? this.views.first()?.section.prev() : undefined;
    const after = nearEnd() ? this.views.last()?.section.next() : undefined;
    const [heavyBefore, heavyAfter] = await Promise.all([weigh(before), weigh(after)]);
    const reachedTop = upAtTop && !filling;
    upAtTop = false;
    const offset = this.scrollTop;
    const added: MarginView[] = [];
    if (after && !heavyAfter && offset + visible + delta >= this.container.scrollHeight) added.push(this.append(after));
    // A section just shown may still be taking its height (its fonts, its sheet): the end must still be on screen
    // a moment later before a heavy section is laid out.
    if (after && heavyAfter && atEnd() && (await settled(atEnd))) added.push(this.append(after));
    if (before && (heavyBefore ? offset <= 0 && reachedTop : offset - delta < 0)) added.push(this.prepend(before));
    if (added.length === 0) {
      void this.q.enqueue(() => this.update());
      return false;
    }
    try {
      await Promise.all(added.map((view) => view.display(this.request)));
      await this.check();
      return await this.update(delta);
    } catch (error) {
      return error;
    }
  };
}

const SETTLE_MS = 150;

/** Whether `holds` still holds after a short wait and two frames. */
async function settled(holds: () => boolean): Promise<boolean> {
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  await frames(2);
  return holds();
}

/** A wheel turned up in a section scrolled to the very top asks for the section above. */
function onWheelAtTop(manager: MarginManager, contents: EpubContents): void {
  contents.document.addEventListener(
    "wheel",
    (event) => {
      if (event.deltaY >= 0 || manager.scrollTop > 0) return;
      manager.prev();
    },
    { passive: true },
  );
}

/** Bounds the margin of a scrolled-flow rendition of `book` once its view manager exists. */
export function boundScrollMargin(rendition: EpubRendition, book: EpubBook): void {
  const heavy = async (section: MarginSection) =>
    !!section.url && (await memberExceeds(book, section.url, MARGIN_SECTION_BYTES)) === true;
  rendition.on("started", () => {
    const manager = (rendition as unknown as { manager?: MarginManager }).manager;
    if (!manager) return;
    boundManagerMargin(manager, heavy);
    rendition.hooks.content.register((contents) => onWheelAtTop(manager, contents));
  });
}
