// The section views a rendition shows, as the EPUB controller finds and measures them: the view that owns a CFI,
// where that CFI's characters stand in the page, whether they are on screen, and the frames the viewport anchor is
// taken from. Only the section a CFI points into may answer for it.
import { LAYOUT_ANCHOR_CLASS } from "../locations/layoutAnchors";
import { isVerticalDocument } from "../frame/styles";
import { cfiSpineIndex } from "../locations/locators";
import type { AnchorFrame, ViewportAnchor } from "../locations/viewportAnchor";
import type { EpubRendition, EpubView } from "../types";
import { frames as animationFrames } from "../../shared/animationFrames";

const FONT_WAIT_MS = 1_500;

/**
 * Waits for two animation frames: one for the layout a change asks for, one for what that layout moved (none while
 * the page is hidden, see animationFrames.ts).
 */
export const frames = () => animationFrames(2);

export type PageRect = { left: number; top: number; right: number; bottom: number };

export class ShownViews {
  constructor(
    readonly host: HTMLElement,
    private readonly rendition: () => EpubRendition | null,
  ) {}

  /** The scrolled flow's (or the paginated stage's) scrolling container. */
  get container(): HTMLElement | undefined {
    return this.rendition()?.manager?.container;
  }

  all(): EpubView[] {
    return this.rendition()?.manager?.views?.all?.() ?? [];
  }

  /**
   * The shown view of the section a CFI points into. A CFI's path inside its section would resolve in any other
   * section's document too, to a wrong character, so only the owner's document may answer.
   */
  viewOf(cfi: string): EpubView | undefined {
    const index = cfiSpineIndex(cfi);
    if (index === undefined) return undefined;
    return this.all().find((view) => view.section.index === index && view.contents);
  }

  /** The shown section documents with their frames in the page's coordinates. */
  frames(): AnchorFrame[] {
    const out: AnchorFrame[] = [];
    for (const view of this.all()) {
      const contents = view.contents;
      const iframe = view.iframe;
      if (!contents || !iframe) continue;
      const rect = iframe.getBoundingClientRect();
      out.push({
        doc: contents.document,
        frame: rect,
        cfiOfRange: (range) => {
          try {
            return contents.cfiFromRange(range, LAYOUT_ANCHOR_CLASS);
          } catch {
            return undefined;
          }
        },
      });
    }
    return out;
  }

  /** Waits (at most FONT_WAIT_MS) for the fonts the shown sections are loading. */
  async fontsSettled(): Promise<void> {
    const sets = this.all().flatMap((view) => {
      const fonts = view.contents?.document.fonts;
      return fonts && fonts.status === "loading" ? [fonts.ready] : [];
    });
    if (sets.length === 0) return;
    await Promise.race([Promise.all(sets), new Promise((resolve) => setTimeout(resolve, FONT_WAIT_MS))]);
    await frames();
  }

  /** The client rectangles of a CFI's range in the page's coordinates (none when its section is not shown). */
  clientRectsOf(cfi: string): PageRect[] {
    const view = this.viewOf(cfi);
    if (!view?.contents || !view.iframe) return [];
    let range: Range;
    try {
      range = view.contents.range(cfi, LAYOUT_ANCHOR_CLASS);
    } catch {
      return [];
    }
    const frame = view.iframe.getBoundingClientRect();
    return Array.from(range.getClientRects()).map((rect) => ({
      left: frame.left + rect.left,
      top: frame.top + rect.top,
      right: frame.left + rect.right,
      bottom: frame.top + rect.bottom,
    }));
  }

  /** Whether the character at a CFI lies inside the host. */
  isShown(cfi: string): boolean {
    const host = this.host.getBoundingClientRect();
    return this.clientRectsOf(cfi).some(
      (rect) => rect.right > host.left && rect.left < host.right && rect.bottom > host.top && rect.top < host.bottom,
    );
  }

  /** Whether the character at a CFI lies across the host (a collapsed CFI counts by the character after it). */
  characterShown(cfi: string): boolean {
    const rect = this.characterRect(cfi);
    const host = this.host.getBoundingClientRect();
    return this.isShown(cfi) || (!!rect && rect.right > host.left && rect.left < host.right);
  }

  /** The rectangle of the character a CFI points at, in the page's coordinates (a collapsed range has none). */
  characterRect(cfi: string): { left: number; right: number } | undefined {
    const view = this.viewOf(cfi);
    if (!view?.contents || !view.iframe) return undefined;
    try {
      const range = view.contents.range(cfi, LAYOUT_ANCHOR_CLASS);
      const node = range.startContainer;
      if (range.collapsed && node.nodeType === 3 && range.startOffset < (node as Text).length) {
        range.setEnd(node, range.startOffset + 1);
      }
      const rect = range.getBoundingClientRect();
      const frame = view.iframe.getBoundingClientRect();
      return { left: frame.left + rect.left, right: frame.left + rect.right };
    } catch {
      return undefined;
    }
  }

  // The top of the character at a CFI relative to the host, when that character is shown.
  captureAnchorAt(cfi: string): ViewportAnchor | undefined {
    const host = this.host.getBoundingClientRect();
    const view = this.viewOf(cfi);
    if (view?.contents && view.iframe) {
      try {
        const range = view.contents.range(cfi, LAYOUT_ANCHOR_CLASS);
        const rect = range.getBoundingClientRect();
        const frame = view.iframe.getBoundingClientRect();
        return { cfi, offset: frame.top + rect.top - host.top };
      } catch {
        // The section no longer holds that character.
      }
    }
    return undefined;
  }

  verticalAt(cfi: string): boolean {
    const doc = this.viewOf(cfi)?.contents?.document;
    return !!doc && isVerticalDocument(doc);
  }
}
