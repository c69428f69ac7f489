// The next section laid out ahead of the reader in paginated flow. Continuous scroll has the section after the shown
// one laid out before the reader reaches it; one page at a time, epub.js loads and lays out the next section only
// once the Page Down at the shown one's end asks for it (a quarter of a second for a long chapter, against a fiftieth
// scrolled). Once the shown page has settled and the page's thread is idle, the next section is loaded into a view
// of its own, hidden in the stage at the final column size, styled as a shown one is; the turn into it then only
// shows it. One section is held at most, and none that is heavy (its load is left to the turn, a task at a time) or
// written vertically (its load would change the stage's axis); it is dropped when the reader goes anywhere else, a
// new size of the reading area or new styles. Until it is shown it is no view of the manager's: positions, the
// location, the notes drawn on a page and epub.js's hooks see it only from then on.
import { countedSize } from "../package/archive";
import { sectionPictures } from "../frame/inlinePictures";

/** The elements past which a section is heavy (the section view's own measure; see sectionView.ts). */
export const HEAVY_AHEAD_ELEMENTS = 20_000;

/** How long the shown page stays untouched before the next section is laid out ahead. */
export const AHEAD_AFTER_MS = 300;

/** The stage's attribute that tells the spine index of the section laid out ahead, once it is. */
export const AHEAD_ATTRIBUTE = "data-section-ahead";

/** The settings a view laid out ahead carries, for the section view to refuse a section it cannot hold ahead. */
export interface AheadSettings {
  heldAhead?: { refuse(): void };
  followPages?: (direction?: string) => void;
}

export interface AheadSection {
  index: number;
  document?: Document;
  next(): AheadSection | undefined;
  load(request: unknown): Promise<unknown>;
}

export interface AheadView {
  section: AheadSection;
  element?: HTMLElement;
  displayed?: boolean;
  contents?: { document?: Document };
  settings: AheadSettings;
  onDisplayed?: (view: AheadView) => void;
  onResize?: (view: AheadView, size: unknown) => void;
  display(request: unknown): Promise<unknown>;
  destroy(): void;
}

/**
 * What the held view is kept out of while it waits: the row of shown views, the scroll extent, the pointer, and
 * the reading area itself (its frame, clipped to nothing, stands just below the stage's bottom edge, where nothing
 * that looks for the frames on screen finds it).
 */
const HIDDEN_STYLES: ReadonlyArray<[string, string]> = [
  ["position", "absolute"],
  ["left", "0px"],
  ["top", "100%"],
  ["max-width", "0px"],
  ["max-height", "0px"],
  ["overflow", "hidden"],
  ["pointer-events", "none"],
];

/** Takes a view's element out of the stage's row and out of sight, its frame's size and layout kept. */
export function parkOutOfRow(element: HTMLElement): void {
  for (const [name, value] of HIDDEN_STYLES) element.style.setProperty(name, value);
}

/** Runs `then` once the next frame has been drawn (or after a tenth of a second, when the page draws none). */
export function afterNextFrame(then: () => void): void {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    then();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(once);
  setTimeout(once, 100);
}

/** Whether a section document holds more elements than one to lay out ahead. */
export function heavyAhead(doc: Document | undefined): boolean {
  if (!doc) return false;
  const elements = countedSize(doc)?.elements ?? doc.getElementsByTagName("*").length;
  return elements > HEAVY_AHEAD_ELEMENTS;
}

export interface AheadHost {
  container?: HTMLElement;
  /** Runs the rendition's content hooks on a section's contents, as its showing would (once per document). */
  hookContents?(contents: unknown): Promise<unknown> | undefined;
  request: unknown;
  /** A new view of `section`, as the manager makes its own. */
  createView(section: AheadSection): AheadView;
  /** The direction pages run in the stage now. */
  direction(): string | undefined;
  /** The direction of a section whose text tells none. */
  bookDirection(): string | undefined;
}

interface Held {
  view: AheadView;
  /** Its display, begun as it was taken ahead. */
  displaying: Promise<unknown>;
  /** The direction its pages run in, as its load told it; undefined until it is told. */
  direction?: string;
  /** The manager's own direction follower, given back to the view once it is shown. */
  follow?: (direction?: string) => void;
  /** Set once it is shown: its display then reports as a shown view's does. */
  shown?: (view: AheadView) => void;
}

/** The one section laid out ahead of the reader (see the file's opening note). */
export class SectionAhead {
  private held: Held | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private idle: number | undefined;
  /** Counts the drops: a preparation that outlived one is let go. */
  private generation = 0;

  constructor(private readonly host: AheadHost) {}

  /** The spine index of the section held ahead; undefined for none. */
  get index(): number | undefined {
    return this.held?.view.section.index;
  }

  /** Lays out the section after `shown` ahead once the page has stood for a moment and the thread is idle. */
  later(shown: () => AheadSection | undefined): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      const run = () => {
        this.idle = undefined;
        void this.prepare(shown()?.next());
      };
      if (typeof requestIdleCallback === "function") this.idle = requestIdleCallback(run, { timeout: 2_000 });
      else run();
    }, AHEAD_AFTER_MS);
  }

  /** Holds `section` ahead, laid out; whatever else was held is dropped. */
  async prepare(section: AheadSection | undefined): Promise<void> {
    if (!section) return this.drop();
    if (this.held?.view.section.index === section.index) return;
    this.drop();
    const mine = this.generation;
    const container = this.host.container;
    if (!container) return;
    // The section's document is read first (the turn would read it all the same): a heavy one is not laid out
    // ahead, its parsed document let go.
    try {
      await section.load(this.host.request);
    } catch {
      return;
    }
    if (mine !== this.generation || this.host.container !== container) return;
    if (heavyAhead(section.document)) {
      (section as { unload?: () => void }).unload?.();
      return;
    }
    const view = this.host.createView(section);
    const held: Held = { view, displaying: Promise.resolve() };
    view.settings.heldAhead = { refuse: () => this.held === held && this.drop() };
    // Its pages' direction is kept for the take, not given to the stage the shown section holds; once shown, the
    // view tells the manager again, as any view does.
    const follow = view.settings.followPages;
    held.follow = follow;
    view.settings.followPages = (direction) => {
      held.direction = direction ?? this.host.bookDirection();
    };
    view.onDisplayed = (displayed) => held.shown?.(displayed);
    view.onResize = () => undefined;
    const element = view.element;
    if (!element) return;
    parkOutOfRow(element);
    container.appendChild(element);
    this.held = held;
    held.displaying = view.display(this.host.request);
    // A section that cannot be laid out is left to the turn, which shows why.
    held.displaying.catch(() => this.held === held && this.drop());
    void held.displaying.then(async () => {
      if (this.held !== held) return;
      const doc = view.contents?.document;
      if (doc) holdAnimations(doc);
      // What epub.js and the page do to a section as it shows (its links, pictures' bounds, styles, contents
      // targets' positions) is done now: each of their style writes laid the long section out once more.
      await this.host.hookContents?.(view.contents);
      if (doc && this.held === held) holdAnimations(doc);
      if (this.held === held) container.setAttribute(AHEAD_ATTRIBUTE, String(section.index));
    });
  }

  /** Whether take(section) hands over the view held ahead rather than dropping it for a new load. */
  gives(section: { index: number }): boolean {
    const held = this.held;
    if (!held || held.view.section.index !== section.index) return false;
    // One told another direction than the stage's is loaded anew; one not yet told tells the manager, as it loads.
    if (held.direction !== undefined && held.direction !== this.host.direction()) return false;
    // Laid out beside the shown section, it shared the book's pictures' total with it: one that showed a picture as
    // ours for want of room is loaded anew, once the shown section has given its share back.
    const parsed = held.view.section.document;
    return !(parsed && sectionPictures.get(parsed)?.wantedRoom);
  }

  /**
   * The view of `section` laid out ahead, taken out of the hold for the caller to show, with its display: that
   * reports through `shown` as a shown view's does (after the caller has taken the view in, when it is displayed
   * already). Undefined when no such view is held or its pages run another way than the stage's; whatever is held
   * is dropped then.
   */
  take(
    section: { index: number },
    shown: (view: AheadView) => void,
  ): { view: AheadView; displaying: Promise<AheadView> } | undefined {
    this.cancel();
    const held = this.held;
    if (!held || !this.gives(section)) return void this.drop();
    this.held = undefined;
    this.host.container?.removeAttribute(AHEAD_ATTRIBUTE);
    const view = held.view;
    view.settings.heldAhead = undefined;
    view.settings.followPages = held.follow;
    const element = view.element;
    if (element) for (const [name] of HIDDEN_STYLES) element.style.removeProperty(name);
    const doc = view.contents?.document;
    if (doc) releaseAnimations(doc);
    if (view.displayed) return { view, displaying: held.displaying.then(() => (shown(view), view)) };
    held.shown = shown;
    return { view, displaying: held.displaying.then(() => view) };
  }

  /** Lets go of whatever is held ahead, and of a preparation still to come. */
  drop(): void {
    this.cancel();
    this.generation++;
    const held = this.held;
    this.held = undefined;
    if (!held) return;
    this.host.container?.removeAttribute(AHEAD_ATTRIBUTE);
    held.view.destroy();
    held.view.element?.remove();
  }

  private cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    if (this.idle !== undefined && typeof cancelIdleCallback === "function") cancelIdleCallback(this.idle);
    this.timer = this.idle = undefined;
  }
}

const HELD_ANIMATIONS_SHEET = "brelm-ahead-paused";

interface MarqueeLike extends Element {
  stop?: () => void;
  start?: () => void;
}

// A hidden frame's animations run all the same: a book's endless one would hold a core for as long as the reader
// stays on the page before. They stand still until the section shows, where they start from their beginning. The
// sheet goes only where something animates or may: taken out as the section shows, it restyled every element of the
// section in the frame that shows it (5 to 20 ms of the Page Down into a long section).
function holdAnimations(doc: Document): void {
  const root = doc.documentElement;
  if (!root || doc.getElementById(HELD_ANIMATIONS_SHEET)) return;
  if (!animates(doc)) return;
  const sheet = doc.createElementNS("http://www.w3.org/1999/xhtml", "style");
  sheet.id = HELD_ANIMATIONS_SHEET;
  sheet.textContent = "*, *::before, *::after { animation-play-state: paused !important; }";
  (doc.head ?? root).appendChild(sheet);
  for (const svg of Array.from(doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "svg")))
    (svg as SVGSVGElement).pauseAnimations?.();
  for (const marquee of Array.from(doc.getElementsByTagName("marquee"))) (marquee as MarqueeLike).stop?.();
}

/** Whether anything in `doc` animates or may: a running animation or transition, an SVG drawing, a marquee. */
function animates(doc: Document): boolean {
  if ((doc.getAnimations?.() ?? [undefined]).length > 0) return true;
  return (
    doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "svg").length > 0 ||
    doc.getElementsByTagName("marquee").length > 0
  );
}

function releaseAnimations(doc: Document): void {
  const sheet = doc.getElementById(HELD_ANIMATIONS_SHEET);
  if (!sheet) return;
  sheet.remove();
  for (const svg of Array.from(doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "svg")))
    (svg as SVGSVGElement).unpauseAnimations?.();
  for (const marquee of Array.from(doc.getElementsByTagName("marquee"))) (marquee as MarqueeLike).start?.();
}

/** What the rendition's content hooks are, as `contentHooksOnce` changes them. */
interface ContentHooks {
  trigger(contents: unknown, ...rest: unknown[]): Promise<unknown>;
}

/**
 * Makes the rendition's content hooks run once per section contents (they add listeners and sheets), so that a
 * section laid out ahead has them run as it is prepared and not again as it shows; answers the run for one.
 */
export function contentHooksOnce(rendition: {
  hooks: { content: unknown };
}): (contents: unknown) => Promise<unknown> | undefined {
  const hooks = rendition.hooks.content as Partial<ContentHooks>;
  if (typeof hooks.trigger !== "function") return () => undefined;
  const trigger = hooks.trigger.bind(hooks);
  const hooked = new WeakSet<object>();
  hooks.trigger = (contents, ...rest) => {
    if (!contents || typeof contents !== "object") return trigger(contents, ...rest);
    if (hooked.has(contents)) return Promise.resolve();
    hooked.add(contents);
    return trigger(contents, ...rest);
  };
  return (contents) => (contents ? hooks.trigger?.(contents, rendition) : undefined);
}
