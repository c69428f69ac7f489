// The section view the EPUB page renders with: epub.js's own iframe view with two additions. The book's parked style
// sheets are written into the live frame document the moment it loads, before epub.js reads its writing mode and
// lays it out (a vertical book is paginated as vertical only when its sheet is in by then). And a section that fails
// to render is reported: epub.js's managers swallow the failure of a section reached by a page turn or by scrolling,
// which would leave an empty page and no word why.
import { unparkBookSheets } from "./epubSheets";

export interface SectionViewEvents {
  /** A section's frame document has loaded; epub.js has not seen it yet. */
  loaded?: (doc: Document) => void;
  /** A section of a view still on screen could not be rendered. */
  failed: (section: { index: number; href: string }, error: unknown) => void;
}

interface IframeViewLike {
  iframe?: HTMLIFrameElement;
  section: { index: number; href: string };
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

    override onLoad(event: Event, promise: unknown): void {
      const doc = this.iframe?.contentDocument;
      if (doc && !this.gone) {
        unparkBookSheets(doc);
        events.loaded?.(doc);
      }
      super.onLoad(event, promise);
    }

    override render(request: unknown, show?: boolean): Promise<unknown> {
      return super.render(request, show).catch((error: unknown) => {
        // A view taken down while it rendered (the reader moved on) failed no one.
        if (!this.gone) events.failed(this.section, error);
        throw error;
      });
    }

    override destroy(): void {
      this.gone = true;
      super.destroy();
    }
  };
}
