// The view managers the EPUB page renders with: epub.js's own, with two changes to what a new size of the reading
// area does. epub.js empties its stage on a resize and loads every shown section anew, so the reading area stays
// blank for as long as the section takes to load and lay out (a fifth of a second and more after each resize of the
// window). The shown sections are laid out again in their own frames instead, paginated or scrolled: reflowable ones
// take the new columns and the page's restore then shows the anchored character in them; fixed pages are scaled to
// the new page box where they stand. Only a fixed layout whose spread becomes one page (or one page a spread) is
// loaded anew as epub.js does, as other pages are then to be shown. And epub.js's own listener on the window is not
// used: the page observes the reading area itself and resizes once the area settles (epub.js's listener emptied the
// stage at the first step of every resize, besides). In scrolled flow a row of vertical sections stays a row and keeps
// the shown text in place as sections before it are added, change width or are taken off. In paginated flow the
// next section is laid out ahead and shown by the turn into it (sectionAhead.ts).

import { SectionAhead, afterNextFrame, parkOutOfRow, type AheadSection, type AheadView } from "./sectionAhead";
import { frameTick } from "../../shared/animationFrames";
import { searchWithOneRange, type PageMapping } from "./mappingSearch";

/** A shown section's view, as far as a resize reaches it. */
interface ViewLike {
  size(width: number, height: number): void;
  writingMode?: string;
  bounds?(): { width: number };
  contents?: unknown;
  section?: unknown;
  element?: HTMLElement;
  settings?: { forceRight?: boolean };
  width?(): number;
}

/** The part of epub.js's default and continuous view managers a resize uses. */
export interface ViewManagerLike {
  isPaginated?: boolean;
  layout?: {
    name?: string;
    width: number;
    height: number;
    divisor?: number;
    delta?: number;
    format?(contents: unknown, section?: unknown): unknown;
  };
  stage?: { size(width?: number, height?: number): { width: number; height: number }; direction?(dir: string): void };
  views?: { all(): ViewLike[] };
  viewSettings?: { width?: number; height?: number };
  _stageSize?: { width: number; height: number };
  _bounds?: unknown;
  bounds(): unknown;
  updateLayout(): void;
  setLayout?(layout: unknown): void;
  mapping?: PageMapping;
  resize(width?: number, height?: number, epubcfi?: string): void;
  onResized(event?: Event): void;
  settings?: { axis?: string; direction?: string };
  writingMode?: string;
  updateAxis?(axis: string, forceUpdate?: boolean): void;
  check?(offsetLeft?: number, offsetTop?: number): unknown;
  direction?(dir?: string): void;
  counter?(bounds: { widthDelta: number; heightDelta: number }): void;
  erase?(view: ViewLike, above?: unknown): void;
  next?(): unknown;
  clear?(): void;
  scrollTo?(x: number, y: number, silent?: boolean): void;
  container?: HTMLElement;
  scrollLeft?: number;
  request?: unknown;
  createView?(section: unknown, forceRight?: boolean): ViewLike;
  afterDisplayed?(view: unknown): void;
  afterResized?(view: unknown): void;
  updateWritingMode?(mode: string): void;
  add?(section: unknown, forceRight?: boolean): Promise<unknown>;
  append?(section: unknown, forceRight?: boolean): Promise<unknown>;
  prepend?(section: unknown, forceRight?: boolean): Promise<unknown>;
  destroy?(): void;
}

/** epub.js's row of shown views, as the turn into the section held ahead empties it. */
interface ShownRow {
  _views: Array<{ section: AheadSection; element?: HTMLElement; displayed?: boolean; destroy(): void }>;
  length: number;
  last(): { section: AheadSection } | undefined;
  hide(): void;
}

/** A view as epub.js's event emitter has it. */
interface EmittingView {
  writingMode?: string;
  on(event: string, listener: (value: string) => void): void;
}

export type ViewManagerClass = new (options: unknown) => ViewManagerLike;

/** epub.js's view manager class of that name, as its rendition resolves it. */
export function epubViewManager(module: unknown, name: "default" | "continuous"): ViewManagerClass | undefined {
  const rendition = (module as { Rendition?: { prototype?: { requireManager?: (manager: string) => unknown } } })
    .Rendition;
  const manager = rendition?.prototype?.requireManager?.(name);
  return typeof manager === "function" ? (manager as ViewManagerClass) : undefined;
}

/** A fixed page's frame after its new size: scaled again with its section known, and a lone right-hand page
 *  pushed over by its new width (epub.js sets both only as a page first loads; the scale it sets again on every new
 *  layout leaves a left-hand page's margin, which it takes from the section, at the old size). */
function refitFixedPage(view: ViewLike, layout: NonNullable<ViewManagerLike["layout"]>): void {
  if (view.contents) layout.format?.(view.contents, view.section);
  if (view.settings?.forceRight && view.element && view.width) view.element.style.marginLeft = view.width() + "px";
}

/** A view manager class over one of epub.js's (see the file's opening note). */
export function viewManagerClass(Base: ViewManagerClass): ViewManagerClass {
  return class ResizingViewManager extends Base {
    constructor(options: unknown) {
      super(options);
      // The manager's queue (the scrolled flow's displays and checks) waits for no frame in a hidden page.
      const queue = (this as { q?: { tick?: unknown } }).q;
      if (queue) queue.tick = frameTick;
      // Paginated flow shows one reflowable section at a time; its pages run in its own direction (the section's
      // view tells it as its document loads, before its columns are laid out). The next section and the one
      // before stay the spine's.
      this.bookDirection ??= this.settings?.direction;
      if (this.viewSettings) {
        (this.viewSettings as { followPages?: (direction?: string) => void }).followPages = (direction) =>
          this.followPages(direction);
      }
    }

    // Declared only: a field's initialiser would run after epub.js's constructor and undo what it set.
    declare private bookDirection?: string;

    override setLayout(layout: unknown): void {
      super.setLayout?.(layout);
      searchWithOneRange(this.mapping);
    }

    override direction(dir?: string): void {
      this.bookDirection = dir;
      super.direction?.(dir);
    }

    /** The pages of the section being laid out run `own` way; a section of no letters, the book's. */
    followPages(own: string | undefined): void {
      if (!this.isPaginated || this.layout?.name === "pre-paginated" || this.settings?.axis !== "horizontal") return;
      const direction = own ?? this.bookDirection;
      if (!direction || this.settings.direction === direction) return;
      this.settings.direction = direction;
      this.stage?.direction?.(direction);
      if (this.viewSettings) (this.viewSettings as { direction?: string }).direction = direction;
      const layout = this.layout as { settings?: { direction?: string } } | undefined;
      if (layout?.settings) layout.settings.direction = direction;
      this.updateLayout();
    }

    // Declared only, as bookDirection is; made on first use (see sectionAhead.ts).
    declare private aheadHold?: SectionAhead;

    /** The hold of the next section, in paginated flow of reflowable sections read across; undefined elsewhere. */
    private ahead(): SectionAhead | undefined {
      if (!this.isPaginated || this.layout?.name === "pre-paginated" || this.settings?.axis !== "horizontal") {
        return undefined;
      }
      if (this.aheadHold) return this.aheadHold;
      const manager = this as ResizingViewManager;
      return (this.aheadHold = new SectionAhead({
        get container() {
          return manager.container;
        },
        get request() {
          return manager.request;
        },
        createView: (section) => this.createView?.(section, false) as unknown as AheadView,
        hookContents: (contents) =>
          (this.settings as { hookAhead?: (contents: unknown) => Promise<unknown> } | undefined)?.hookAhead?.(contents),
        direction: () => this.settings?.direction,
        bookDirection: () => this.bookDirection,
      }));
    }

    /**
     * Whether the next turn forward leaves the shown section for the one held ahead, which then only shows: the
     * shown section stands at its last page, its pages read left to right (epub.js's own test of the section's end).
     */
    turnsIntoAhead(): boolean {
      const container = this.container;
      const views = this.views as unknown as ShownRow | undefined;
      const direction = this.settings?.direction;
      if (!this.aheadHold || !container || !views?.length || !this.ahead() || (direction && direction !== "ltr")) {
        return false;
      }
      const next = views.last()?.section.next();
      if (!next || !this.aheadHold.gives(next)) return false;
      return container.scrollLeft + container.offsetWidth + (this.layout?.delta ?? 0) > container.scrollWidth;
    }

    /** Lets go of the section laid out ahead (new styles make it stale). */
    dropAhead(): void {
      this.aheadHold?.drop();
    }

    override afterDisplayed(view: unknown): void {
      super.afterDisplayed?.(view);
      this.ahead()?.later(() => {
        const views = this.views?.all() ?? [];
        return views.length === 1 ? (views[0]?.section as AheadSection | undefined) : undefined;
      });
    }

    // Every section epub.js shows comes through these three: the section laid out ahead is shown instead of a
    // new view of it, and any other one drops it.
    override add(section: unknown, forceRight?: boolean): Promise<unknown> {
      return this.showAhead(section, forceRight) ?? (super.add?.(section, forceRight) as Promise<unknown>);
    }

    override append(section: unknown, forceRight?: boolean): Promise<unknown> {
      return this.showAhead(section, forceRight) ?? (super.append?.(section, forceRight) as Promise<unknown>);
    }

    override prepend(section: unknown, forceRight?: boolean): Promise<unknown> {
      this.aheadHold?.drop();
      return super.prepend?.(section, forceRight) as Promise<unknown>;
    }

    // Declared only: set by the turn into the section held ahead, whose columns are the stage's layout as it stands
    // (a new size given drops the hold). epub.js lays the stage out anew for the section it appends, reading the
    // stage's size: a size not yet given then passed for the stage's own, and the held view kept the old columns.
    declare private showingHeld?: boolean;

    override updateLayout(): void {
      if (this.showingHeld) {
        this.showingHeld = false;
        return;
      }
      super.updateLayout();
    }

    // Declared only, as bookDirection is: set while a page turn forward runs (see clear).
    declare private turning?: boolean;

    override next(): unknown {
      this.turning = true;
      try {
        return super.next?.();
      } finally {
        this.turning = this.showingHeld = false;
      }
    }

    // The turn forward into the section held ahead takes the shown section off the stage's row at once and its
    // frame down only once the held one has been drawn: taking a frame down held the page 1 to 4 ms in the very
    // task that shows the held section, before its frame could be drawn. A held section the hold will not give (one
    // loaded anew, see SectionAhead.take) is not turned to so: the shown one is taken down at once, as epub.js does,
    // and gives its pictures' share back before the new load judges its pictures against what is left.
    override clear(): void {
      const views = this.views as unknown as ShownRow | undefined;
      const next = views?.last()?.section.next();
      if (!this.turning || !views || !next || !this.aheadHold?.gives(next)) return super.clear?.();
      views.hide();
      this.scrollTo?.(0, 0, true);
      this.showingHeld = true;
      const leaving = views._views.splice(0);
      views.length = 0;
      for (const view of leaving) if (view.element) parkOutOfRow(view.element);
      afterNextFrame(() => {
        for (const view of leaving) {
          if (view.displayed) view.destroy();
          view.element?.remove();
        }
      });
    }

    /** Shows the view of `section` laid out ahead, as epub.js's append shows a new one; undefined without it. */
    private showAhead(section: unknown, forceRight?: boolean): Promise<unknown> | undefined {
      const hold = this.aheadHold;
      if (!hold) return undefined;
      if (forceRight || !this.ahead()) return void hold.drop();
      const taken = hold.take(section as { index: number }, (view) => this.afterDisplayed(view));
      if (!taken) return undefined;
      const view = taken.view as AheadView & EmittingView;
      const views = this.views as unknown as { _views: unknown[]; length: number };
      views._views.push(view);
      views.length++;
      view.onResize = (shown) => this.afterResized?.(shown);
      view.on("axis", (axis: string) => this.updateAxis?.(axis));
      view.on("writingMode", (mode: string) => this.updateWritingMode?.(mode));
      if (view.writingMode) this.updateWritingMode?.(view.writingMode);
      return taken.displaying;
    }

    override destroy(): void {
      this.aheadHold?.drop();
      super.destroy?.();
    }

    override onResized(): void {
      // The page's observer of the reading area resizes the rendition.
    }

    // Scrolled flow lays a book side by side once a vertical section is in it; each section that loads sets the
    // axis from its own writing mode, so a horizontal one (a cover) loading beside vertical ones stacked the whole
    // row up and down, the vertical sections among it. The row stays while a vertical section is shown.
    override updateAxis(axis: string, forceUpdate?: boolean): void {
      const vertical = this.views?.all().some((view) => view.writingMode?.startsWith("vertical"));
      if (axis === "vertical" && !this.isPaginated && vertical && !forceUpdate) return;
      super.updateAxis?.(axis, forceUpdate);
    }

    // A section added before the shown ones in a row of vertical sections is measured first in a frame not yet
    // sized, far too wide, and then shrinks: the browser clamps the scroll offset to the shortened row before
    // epub.js keeps the view in place by the width the section lost, and the view landed at the row's end,
    // thousands of pixels off the section shown. The offset epub.js saw last, before the clamp, is moved instead.
    override counter(bounds: { widthDelta: number; heightDelta: number }): void {
      const container = this.container;
      const seen = this.scrollLeft;
      if (this.settings?.axis !== "horizontal" || !container || typeof seen !== "number") {
        return super.counter?.(bounds);
      }
      const along = this.settings.direction === "rtl" ? -1 : 1;
      const now = container.scrollLeft;
      const far = along * (container.scrollWidth - container.clientWidth);
      const clamped = Math.abs(seen - now) >= 1 && (Math.abs(now) < 1 || Math.abs(now - far) < 1);
      if (!clamped) return super.counter?.(bounds);
      container.scrollLeft = seen + along * bounds.widthDelta;
    }

    // A section taken off the start of a right-to-left row shifts the rest towards it: epub.js leaves the scroll
    // offset as it was, which then points the section's width further along (the shown text slid 11,000 px away
    // a moment after a contents jump). The offset follows the shift.
    override erase(view: ViewLike, above?: unknown): void {
      const container = this.container;
      const row = this.settings?.axis === "horizontal" && this.settings.direction === "rtl";
      const shift = row && above && container && view.bounds ? Math.floor(view.bounds().width) : 0;
      const before = container?.scrollLeft ?? 0;
      super.erase?.(view, above);
      if (shift && container) container.scrollLeft = before + shift;
    }

    // epub.js counts a right-to-left container's scroll offset (negative, from its right edge) from the start only
    // when the text is horizontal: in a row of vertical sections read right to left it took the offset for one
    // before the start, added the section before again and again and never the one after. And it turns the offset
    // round for right to left whatever the axis: a right-to-left book scrolled up and down had its top offset taken
    // as negative, which never reached the column's end (no section was added below) and always lay before its
    // start. Only a row's offset is measured from its right edge.
    override check(offsetLeft?: number, offsetTop?: number): unknown {
      const mode = this.writingMode;
      const rtl = this.settings?.direction === "rtl";
      if (rtl) this.writingMode = this.settings?.axis === "horizontal" ? "horizontal-tb" : "vertical-rl";
      try {
        return super.check?.(offsetLeft, offsetTop);
      } finally {
        if (rtl) this.writingMode = mode;
      }
    }

    override resize(width?: number, height?: number, epubcfi?: string): void {
      if (!this.stage || !this.views || !this.layout) return super.resize(width, height, epubcfi);
      const fixed = this.layout.name === "pre-paginated";
      const pages = this.layout.divisor;
      const size = this.stage.size(width, height);
      if (this._stageSize && this._stageSize.width === size.width && this._stageSize.height === size.height) return;
      // The section laid out ahead has the old columns.
      this.aheadHold?.drop();
      this._stageSize = size;
      this._bounds = this.bounds();
      if (this.viewSettings) {
        this.viewSettings.width = size.width;
        this.viewSettings.height = size.height;
      }
      // The new layout is given to every shown view, which sets its columns (or a fixed page its scale) again; each
      // frame then takes the page height and the width its columns now fill (a fixed page: its page box).
      this.updateLayout();
      const layout = this.layout;
      if (fixed && layout.divisor !== pages) {
        // Other fixed pages are to be shown: epub.js empties the stage and shows the place anew.
        this._stageSize = undefined;
        return super.resize(width, height, epubcfi);
      }
      for (const view of this.views.all()) {
        view.size(layout.width, layout.height);
        if (fixed) refitFixedPage(view, layout);
      }
    }
  };
}
