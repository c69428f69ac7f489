// The section view the EPUB page renders with: epub.js's own iframe view with two additions. The book's parked style
// sheets are written into the live frame document the moment it loads, before epub.js reads its writing mode and
// lays it out (a vertical book is paginated as vertical only when its sheet is in by then). And a section that fails
// to render is reported: epub.js's managers swallow the failure of a section reached by a page turn or by scrolling,
// which would leave an empty page and no word why. A fixed-layout page in scrolled flow is scaled whole into the
// reading area, as in paginated flow (at the area's full width a portrait page was two or three screens high, and
// a PageDown showed an empty screen of it): its view takes its height from the page's own viewport. And a section's view never shrinks beside a wider one. The page may
// hold a loaded section back from epub.js's layout for a moment (until the faces it is set in are loaded). In
// scrolled flow a section sized by percentages of the page is given the reading area's height as it loads
// (pageHeight.ts); upright Latin of a vertical section takes full-width forms (upright.ts). Its text is
// measured without the body's margins (see measureTextWithoutMargins). A heavy section is loaded a task at a time,
// out of the layout until epub.js lays it out (see HEAVY_SECTION_ELEMENTS and heavyLayout.ts), and given back to the
// layout a piece at a time, whole again before epub.js measures and shows it (sectionPieces.ts). A section nested
// deeper than its frame is paired with the frame as it loads, for the positions the frame writes and the book's it
// reads (frameNesting.ts, bookPositions.ts).
// A view laid out ahead of the reader (sectionAhead.ts) refuses a heavy or vertical section and reports no
// failure of its own.
import { fitPercentageHeights, isCoverSection } from "./pageHeight";
import { pairWithSection, parsedSection } from "../locations/frameNesting";
import { readBookPositions, type PositionContents } from "../locations/bookPositions";
import { flattenDeepNests, holdOutOfLayout, nextTask, releaseLayout } from "./heavyLayout";
import { putBackInTasks, takeOutPast } from "./sectionPieces";
import { unparkBookSheets } from "../frame/sheets";
import { setUprightFullWidth } from "./upright";
import { isVerticalDocument } from "../frame/styles";
import { pageDirection } from "../frame/textFlow";
import type { AheadSettings } from "./sectionAhead";

export interface SectionViewEvents {
  /**
   * A section's frame document has loaded; epub.js has not seen it yet. A promise answered holds epub.js's layout
   * of the section until it settles (the faces the section is set in, loading). `styleNow`: the section is
   * reflowable and paginated, and is to be styled before its first layout (a restyle once shown lays it out again).
   */
  loaded?: (doc: Document, section: { index: number; href: string }, styleNow: boolean) => Promise<unknown> | void;
  /** A section of a view still on screen could not be rendered. */
  failed: (section: { index: number; href: string }, error: unknown) => void;
  /** A view is about to load its section; what it answers is called once the view is taken down. */
  opening?: (section: { index: number; href: string }) => (() => void) | undefined;
}

/** The part of epub.js's layout a page's height depends on; shared by every view of the rendition. */
interface LayoutLike {
  name?: string;
  columnWidth: number;
  height: number;
  flow(): string;
  format(contents: ContentsLike, section?: unknown, axis?: string): unknown;
}

interface ContentsLike {
  viewport(): { width?: string; height?: string };
  fit(width: number, height: number, section?: unknown): unknown;
}

interface IframeViewLike {
  iframe?: HTMLIFrameElement;
  element?: HTMLElement;
  setAxis(axis: string): void;
  layout: LayoutLike;
  contents?: ContentsLike;
  section: { index: number; href: string };
  settings?: unknown;
  onLoad(event: Event, promise: unknown): void;
  render(request: unknown, show?: boolean): Promise<unknown>;
  destroy(): void;
}

type IframeViewClass = new (section: unknown, options: unknown) => IframeViewLike;

/** epub.js's iframe view class, as its rendition resolves the "iframe" view. */
export function epubIframeView(module: unknown): IframeViewClass | undefined {
  const rendition = (module as { Rendition?: { prototype?: { requireView?: (view: string) => unknown } } }).Rendition;
  const view = rendition?.prototype?.requireView?.("iframe");
  return typeof view === "function" ? (view as IframeViewClass) : undefined;
}

/** A view class over epub.js's iframe view that reports to `events` (see the file's opening note). */
export function sectionViewClass(Base: IframeViewClass, events: SectionViewEvents): IframeViewClass {
  return class SectionView extends Base {
    private gone = false;
    private heavy = false;
    private stepped = false;
    private styledEarly = false;
    /** Lets go of what the view's section holds while it is shown (its pictures' share). */
    private letGo: (() => void) | undefined;

    constructor(section: unknown, options: unknown) {
      super(section, options);
      this.layout = fittedPages(
        this.layout,
        () => this.contents,
        () => this.element,
      );
    }

    setLayout(layout: LayoutLike): void {
      (Base.prototype as unknown as { setLayout: (layout: LayoutLike) => void }).setLayout.call(
        this,
        fittedPages(
          layout,
          () => this.contents,
          () => this.element,
        ),
      );
    }

    // epub.js lets the view of a horizontal section shrink in a row of vertical ones (scrolled flow lays a book
    // side by side once a vertical section is in it): the wider vertical view then covers it. No view shrinks.
    override setAxis(axis: string): void {
      super.setAxis(axis);
      this.element?.style.setProperty("flex", "none");
    }

    override onLoad(event: Event, promise: unknown): void {
      const doc = this.iframe?.contentDocument;
      if (!doc) return super.onLoad(event, promise);
      // Read from the frame's own text: the section may have let its parsed document go by now.
      pairWithSection(doc, () => parsedSection(this.iframe?.getAttribute("srcdoc")));
      this.heavy = heavySection(doc);
      if (this.heavy) {
        // Nothing of a heavy section is laid out until epub.js lays it out (see heavyLayout.ts).
        holdOutOfLayout(doc);
        flattenDeepNests(doc);
      }
      // The frame of a view epub.js has taken down may load all the same, and stay on screen in a row of vertical
      // sections shown anew: laid out without its sheets and text flow, it came back horizontal.
      unparkBookSheets(doc);
      // A section laid out ahead of the reader that is heavy, or vertical (its load would turn the stage), is
      // left to the turn that reaches it.
      const ahead = (this.settings as AheadSettings | undefined)?.heldAhead;
      if (ahead && (this.heavy || isVerticalDocument(doc))) return ahead.refuse();
      setUprightFullWidth(doc);
      this.tellPageDirection(doc);
      const layout = this.layout;
      if (layout && layout.name !== "pre-paginated") {
        const cover = isCoverSection(doc, this.section);
        fitPercentageHeights(doc, layout.height, { cover, paginated: layout.flow() !== "scrolled" });
      }
      this.styledEarly = !!layout && layout.name !== "pre-paginated" && layout.flow() !== "scrolled";
      if (this.heavy && !this.stepped) {
        // The rest of a heavy section's load runs in later tasks, each step of its layout in one of its own.
        this.stepped = true;
        void nextTask().then(() => {
          if (!this.gone) this.prepareThenLoad(doc, event, promise);
        });
        return;
      }
      this.prepareThenLoad(doc, event, promise);
    }

    private prepareThenLoad(doc: Document, event: Event, promise: unknown): void {
      const holding = events.loaded?.(doc, this.section, this.styledEarly);
      if (!this.heavy && (!holding || this.gone)) return this.loadContents(event, promise);
      if (this.gone) return;
      const settled = holding ? holding.catch(() => undefined) : Promise.resolve();
      void (this.heavy ? settled.then(nextTask) : settled).then(() => {
        // A view taken down meanwhile has no frame left to lay out; its render is left unsettled, as epub.js
        // leaves that of a view removed before its frame loaded (failing it would stop the manager's checks).
        if (!this.gone) this.loadContents(event, promise);
      });
    }

    // A reflowable section paginated across: its pages follow one another in its own direction (an English page
    // of a book read right to left runs left to right); the view manager follows the section it shows.
    private tellPageDirection(doc: Document): void {
      const follow = (this as unknown as { settings?: { followPages?: (direction?: string) => void } }).settings;
      if (!follow?.followPages || this.layout?.name === "pre-paginated" || this.layout?.flow() === "scrolled") return;
      if (!isVerticalDocument(doc)) follow.followPages(pageDirection(doc));
    }

    private loadContents(event: Event, promise: unknown): void {
      // epub.js lays a loaded section out (its writing mode, the layout's format, the frame's expansion) in the task
      // its load settles in: a heavy section is given back to the layout, its styles resolved, in a task before it.
      const doc = this.iframe?.contentDocument;
      const settling = promise as Settling;
      const settle =
        !this.heavy || !doc
          ? promise
          : Object.create(settling, {
              resolve: {
                value: (contents: unknown) =>
                  void nextTask()
                    .then(() => {
                      if (this.gone) return;
                      // Paginated, past its first piece the section is laid out a piece at a time (see
                      // sectionPieces.ts). Scrolled, it is laid out whole, as it was: pieces there are not measured.
                      if (this.styledEarly) takeOutPast(doc);
                      releaseLayout(doc);
                    })
                    .then(nextTask)
                    .then(() => !this.gone && this.formatColumnsFirst(doc))
                    .then(async (formatted) => {
                      if (!formatted) return;
                      await nextTask();
                      // Reading the width lays the section out.
                      if (!this.gone) void doc.documentElement.scrollWidth;
                      await nextTask();
                    })
                    .then(() => putBackInTasks(doc, () => this.gone))
                    .then(() => {
                      if (!this.gone) settling.resolve(contents);
                    }),
              },
            });
      super.onLoad(event, settle);
      if (this.contents) {
        measureTextWithoutMargins(this.contents as unknown as MeasuredContents);
        readBookPositions(this.contents as unknown as PositionContents);
      }
    }

    // epub.js gives a loaded section its columns and measures it, laying it out in them, in one task: a heavy
    // section paginated across is given them here, and laid out in the task after, so that each of those long
    // stretches is a task of its own and epub.js's measure finds the layout done. epub.js's own format then sets
    // the same values, which lays out nothing again. The columns are given after the section is back in the layout:
    // epub.js reads back the sizes it sets, which lays the section out once without columns and then in them
    // (whole, about 1 s and then 2 to 3.5 s for the deep chapter of the bounds suite on a busy core; now its first
    // piece only, the rest following in pieces); given while the section was still held, its first layout was in
    // columns and took 40 to 45 s.
    private formatColumnsFirst(doc: Document): boolean {
      const layout = this.layout;
      if (!this.contents || !layout || layout.name === "pre-paginated" || layout.flow() === "scrolled") return false;
      if (isVerticalDocument(doc)) return false;
      layout.format(this.contents, this.section, "horizontal");
      return true;
    }

    override render(request: unknown, show?: boolean): Promise<unknown> {
      // epub.js takes a view that has not finished loading out of its container without destroying it (it destroys
      // only displayed views): such a view is taken down as well.
      const placed = this.element?.isConnected === true;
      this.letGo?.();
      this.letGo = events.opening?.(this.section);
      return super.render(request, show).catch((error: unknown) => {
        // A view taken down while it rendered (the reader moved on) failed no one.
        const removed = placed && this.element?.isConnected !== true;
        // Nor did one laid out ahead: the turn that reaches it loads it again and tells.
        const ahead = (this.settings as AheadSettings | undefined)?.heldAhead;
        if (!this.gone && !removed && !ahead) events.failed(this.section, error);
        throw error;
      });
    }

    override destroy(): void {
      this.letGo?.();
      this.letGo = undefined;
      this.gone = true;
      super.destroy();
    }
  };
}

/**
 * Elements past which a section document is heavy to lay out: each of WebKit's layouts of one (999 nested blocks
 * around 40,000 paragraphs took about 2 s each) is given a task of its own, so that the page answers the host's
 * life signs between them. Ordinary chapters hold a few thousand elements and load as epub.js loads them.
 */
export const HEAVY_SECTION_ELEMENTS = 20_000;

export function heavySection(doc: Document): boolean {
  return doc.getElementsByTagName("*").length > HEAVY_SECTION_ELEMENTS;
}

interface Settling {
  resolve(value: unknown): void;
}

interface MeasuredContents {
  document: Document;
  content?: Element;
  textWidth(): number;
}

/**
 * epub.js measures a paginated section's width as its text's plus the body's padding, borders and margins. The
 * margins are the browser's used ones: a right-to-left body narrower than its frame has the frame's whole rest as
 * its left margin, so each measure came out a page wider than the frame, the frame was widened to it and measured
 * again (half a million pixels after a few turns, an empty page shown after the ninth). The text's own box is
 * measured without margins, which epub.js sets to nothing in paginated flow anyway.
 */
export function measureTextWithoutMargins(contents: MeasuredContents): void {
  contents.textWidth = () => {
    const doc = contents.document;
    const content = contents.content ?? doc.body;
    if (!content) return 0;
    const range = doc.createRange();
    range.selectNodeContents(content);
    const style = doc.defaultView?.getComputedStyle(content);
    const side = (name: string) => parseFloat(style?.getPropertyValue(name) ?? "") || 0;
    const frame = ["padding-left", "padding-right", "border-left-width", "border-right-width"];
    return Math.round(range.getBoundingClientRect().width + frame.reduce((sum, name) => sum + side(name), 0));
  };
}

/** The page's size scaled whole into the reading area (`width` by `height`), from its viewport; undefined when it
 *  names no size. */
export function fittedPageSize(
  viewport: { width?: string; height?: string },
  width: number,
  height: number,
): { width: number; height: number } | undefined {
  const pageWidth = parseFloat(viewport.width ?? "");
  const pageHeight = parseFloat(viewport.height ?? "");
  if (!(pageWidth > 0 && pageHeight > 0 && width > 0 && height > 0)) return undefined;
  const scale = Math.min(width / pageWidth, height / pageHeight);
  return { width: Math.round(pageWidth * scale), height: Math.round(pageHeight * scale) };
}

// A view's own face of the shared layout: in scrolled flow a fixed-layout page's frame is the page scaled whole into
// the reading area (its height or its width, whichever binds), so that the next page follows it at once, and it
// stands in the middle of the area's width, in a book read either way.
function fittedPages(
  layout: LayoutLike,
  contents: () => ContentsLike | undefined,
  element: () => HTMLElement | undefined,
): LayoutLike {
  if (!layout || (layout as { fittedOf?: LayoutLike }).fittedOf) return layout;
  const applies = () => layout.name === "pre-paginated" && layout.flow() === "scrolled";
  const sizeOf = (shown: ContentsLike | undefined) =>
    applies() && shown ? fittedPageSize(shown.viewport(), layout.columnWidth, layout.height) : undefined;
  return Object.create(layout, {
    fittedOf: { value: layout },
    height: { get: () => sizeOf(contents())?.height ?? layout.height },
    columnWidth: { get: () => sizeOf(contents())?.width ?? layout.columnWidth },
    format: {
      value: (shown: ContentsLike, section?: unknown, axis?: string) => {
        const size = sizeOf(shown);
        if (!size) return layout.format(shown, section, axis);
        // The page's start margin, on the side its direction starts from: a right-to-left container lays a view
        // out from its right edge and disregards a left margin (its pages stood flush right).
        element()?.style.setProperty("margin-inline-start", `${Math.max(0, (layout.columnWidth - size.width) / 2)}px`);
        return shown.fit(size.width, size.height, section);
      },
    },
  }) as LayoutLike;
}
