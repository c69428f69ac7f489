// Drives one epub.js rendition for the EPUB page: renders the book into the host, styles every section document
// that loads, serialises page changes and anchor restores, and turns "relocated" events into the page's location.
//
// Invariants:
//  1. One page change or restore runs at a time (`chain`); a newer one bumps `revision`, and a restore that sees a
//     newer revision stops without displaying anything.
//  2. While a restore runs, or while the host's size differs from the last settled size, "relocated" events write no
//     position: they come from a layout in progress, not from the reader.
//  3. The rendition is destroyed once; a destroyed controller ignores every call.
import { captureViewportAnchor, type AnchorFrame, type ViewportAnchor } from "./viewportAnchor";
import { applyTheme, PREFERENCES_STYLESHEET_KEY, TOC_ANCHOR_CLASS } from "./epubStyles";
import type { EpubBook, EpubContents, EpubRelocation, EpubRendition, EpubView } from "./epubTypes";
import type { ReadingTheme } from "../readerPreferences";
import type { TocEntry } from "./epubLocators";
import { noteHref } from "./epubLocators";

export const LAYOUT_ANCHOR_CLASS = "brelm-layout-anchor";

export interface RenditionLayout {
  flow: "paginated" | "scrolled";
  pageLayout: "single" | "double";
}

export interface ControllerEvents {
  /** A settled location the reader moved to, with the anchor captured at it. */
  onRelocated: (location: EpubRelocation, anchor: ViewportAnchor | undefined) => void;
  onError: (stage: "page" | "layout", error: unknown) => void;
  onNavigating: (navigating: boolean) => void;
}

const frames = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

export class EpubController {
  readonly book: EpubBook;
  readonly host: HTMLElement;
  rendition: EpubRendition | null = null;
  anchor: ViewportAnchor | undefined;
  private layout: RenditionLayout;
  private stylesheet = "";
  private theme: ReadingTheme = "paper";
  private toc: readonly TocEntry[] = [];
  private chain: Promise<void> = Promise.resolve();
  private revision = 0;
  private restoring = false;
  private settled = { width: 0, height: 0 };
  private destroyed = false;
  private readonly events: ControllerEvents;
  private highlights = new Map<string, { cfi: string; signature: string }>();

  constructor(book: EpubBook, host: HTMLElement, layout: RenditionLayout, events: ControllerEvents) {
    this.book = book;
    this.host = host;
    this.layout = layout;
    this.events = events;
  }

  setToc(toc: readonly TocEntry[]): void {
    this.toc = toc;
  }

  get flow(): RenditionLayout["flow"] {
    return this.layout.flow;
  }

  get isRestoring(): boolean {
    return this.restoring;
  }

  /** Renders the book (again) with a flow and page layout and displays `target`. */
  async render(layout: RenditionLayout, target: string | undefined): Promise<void> {
    if (this.destroyed) return;
    this.layout = layout;
    this.clearHighlights();
    this.rendition?.destroy();
    this.host.replaceChildren();
    const scrolled = layout.flow === "scrolled";
    const rendition = this.book.renderTo(this.host, {
      width: "100%",
      height: "100%",
      manager: scrolled ? "continuous" : "default",
      flow: scrolled ? "scrolled-doc" : "paginated",
      spread: !scrolled && layout.pageLayout === "double" ? "both" : "none",
      minSpreadWidth: 700,
      offset: 1200,
      allowScriptedContent: false,
      ignoreClass: LAYOUT_ANCHOR_CLASS,
    });
    this.rendition = rendition;
    rendition.hooks.content.register((contents) => this.styleSection(contents));
    rendition.on("relocated", (location: EpubRelocation) => this.relocated(location));
    await this.serialised(async () => {
      await this.displayOrReject(rendition, target);
      this.settle();
    }, "layout");
  }

  private displayOrReject(rendition: EpubRendition, target: string | undefined): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      rendition.on("displayError", (error: unknown) => reject(error instanceof Error ? error : new Error(String(error))));
      rendition.display(target).then(resolve, reject);
    });
  }

  /** Styles one loaded section document: theme colours, the preference stylesheet and the contents anchors. */
  private styleSection(contents: EpubContents): void {
    const doc = contents.document;
    applyTheme(doc, this.theme);
    contents.addStylesheetCss(this.stylesheet, PREFERENCES_STYLESHEET_KEY);
    const section = this.book.spine.get(contents.sectionIndex);
    if (!section) return;
    const sectionHref = noteHref(section.href);
    for (const entry of this.toc) {
      const [path, fragment] = entry.href.split("#");
      if (!fragment || !sectionHref.endsWith(noteHref(path ?? ""))) continue;
      let target: Element | null = doc.getElementById(fragment) ?? doc.getElementsByName(fragment)[0] ?? null;
      if (target?.localName === "a" && !target.textContent?.trim()) target = target.nextElementSibling;
      target?.classList.add(TOC_ANCHOR_CLASS);
    }
  }

  /** The shown section documents with their frames in the page's coordinates. */
  frames(): AnchorFrame[] {
    const views: EpubView[] = this.rendition?.manager?.views?.all?.() ?? [];
    const out: AnchorFrame[] = [];
    for (const view of views) {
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

  views(): EpubView[] {
    return this.rendition?.manager?.views?.all?.() ?? [];
  }

  captureAnchor(): ViewportAnchor | undefined {
    const anchor = captureViewportAnchor(this.frames(), this.host.getBoundingClientRect());
    if (anchor) this.anchor = anchor;
    return anchor;
  }

  private sizeChanged(): boolean {
    return this.host.clientWidth !== this.settled.width || this.host.clientHeight !== this.settled.height;
  }

  private settle(): void {
    this.settled = { width: this.host.clientWidth, height: this.host.clientHeight };
  }

  private relocated(location: EpubRelocation): void {
    if (this.destroyed || this.restoring || this.sizeChanged()) return;
    this.events.onRelocated(location, this.captureAnchor());
  }

  /** Runs one page change after the previous one; pending restores are superseded. */
  private serialised(
    change: () => Promise<void>,
    stage: "page" | "layout" = "page",
    supersedable = false,
  ): Promise<void> {
    const mine = ++this.revision;
    const run = this.chain.then(async () => {
      if (this.destroyed) return;
      if (supersedable && mine !== this.revision) return;
      this.events.onNavigating(true);
      try {
        await change();
      } catch (error) {
        this.events.onError(stage, error);
      } finally {
        this.events.onNavigating(false);
      }
    });
    this.chain = run.catch(() => undefined);
    return run;
  }

  next(): Promise<void> {
    return this.serialised(async () => this.rendition?.next());
  }

  prev(): Promise<void> {
    return this.serialised(async () => this.rendition?.prev());
  }

  display(target: string): Promise<void> {
    return this.serialised(async () => this.rendition?.display(target));
  }

  /**
   * Applies new preferences to every shown document and brings the anchored character back on screen: the
   * rendition is resized to the host (its width even in a two-page spread), the anchor displayed again and, in
   * scrolled flow, scrolled to where it stood.
   */
  restyle(stylesheet: string, theme: ReadingTheme): Promise<void> {
    this.stylesheet = stylesheet;
    this.theme = theme;
    const anchor = this.anchor ?? this.captureAnchor();
    for (const contents of this.rendition?.getContents() ?? []) {
      applyTheme(contents.document, theme);
      contents.addStylesheetCss(stylesheet, PREFERENCES_STYLESHEET_KEY);
    }
    return this.restore(anchor);
  }

  /** Sets the first styles before the first render (no anchor to keep yet). */
  initialStyles(stylesheet: string, theme: ReadingTheme): void {
    this.stylesheet = stylesheet;
    this.theme = theme;
  }

  restore(anchor: ViewportAnchor | undefined): Promise<void> {
    const mine = this.revision + 1;
    return this.serialised(async () => {
      const rendition = this.rendition;
      if (!rendition) return;
      this.restoring = true;
      try {
        await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
        const double = this.layout.flow === "paginated" && this.layout.pageLayout === "double";
        const width = double ? Math.floor(this.host.clientWidth / 2) * 2 : this.host.clientWidth;
        rendition.resize(width, this.host.clientHeight);
        if (!anchor || mine !== this.revision) return;
        await rendition.display(anchor.cfi);
        await frames();
        if (this.layout.flow === "scrolled" && mine === this.revision) {
          const now = this.captureAnchorAt(anchor.cfi);
          const container = rendition.manager?.container;
          if (now && container) container.scrollTop += now.offset - Math.min(0, anchor.offset);
        }
      } catch (error) {
        this.events.onError("layout", error);
      } finally {
        this.restoring = false;
        this.anchor = anchor;
        this.settle();
      }
      await rendition.reportLocation();
    }, "layout", true);
  }

  // The top of the character at a CFI relative to the host, when that character is shown.
  private captureAnchorAt(cfi: string): ViewportAnchor | undefined {
    const host = this.host.getBoundingClientRect();
    for (const view of this.views()) {
      if (!view.contents || !view.iframe) continue;
      try {
        const range = view.contents.range(cfi, LAYOUT_ANCHOR_CLASS);
        const rect = range.getBoundingClientRect();
        const frame = view.iframe.getBoundingClientRect();
        return { cfi, offset: frame.top + rect.top - host.top };
      } catch {
        // Not in this view.
      }
    }
    return undefined;
  }

  /** Draws each note with a CFI as a highlight; only notes whose signature changed are drawn again. */
  setHighlights(
    wanted: ReadonlyArray<{ id: string; cfi: string; signature: string; color: string; hex: string }>,
    dark: boolean,
  ): void {
    const rendition = this.rendition;
    if (!rendition) return;
    const keep = new Set(wanted.map((note) => note.id));
    for (const [id, drawn] of this.highlights) {
      if (!keep.has(id)) {
        rendition.annotations.remove(drawn.cfi, "highlight");
        this.highlights.delete(id);
      }
    }
    for (const note of wanted) {
      const drawn = this.highlights.get(note.id);
      if (drawn?.signature === note.signature) continue;
      if (drawn) rendition.annotations.remove(drawn.cfi, "highlight");
      try {
        rendition.annotations.highlight(note.cfi, { noteId: note.id }, undefined, `brelm-epub-highlight-${note.color}`, {
          fill: note.hex,
          "fill-opacity": dark ? "0.48" : "0.38",
          "mix-blend-mode": dark ? "screen" : "multiply",
        });
        this.highlights.set(note.id, { cfi: note.cfi, signature: note.signature });
      } catch {
        // A note whose CFI no longer resolves in this book is listed on the notes page but not drawn.
      }
    }
  }

  private clearHighlights(): void {
    const rendition = this.rendition;
    for (const drawn of this.highlights.values()) {
      try {
        rendition?.annotations.remove(drawn.cfi, "highlight");
      } catch {
        // The view holding it is gone already.
      }
    }
    this.highlights.clear();
  }

  /** Forgets drawn highlights so the next `setHighlights` draws them again (after a re-render). */
  forgetHighlights(): void {
    this.highlights.clear();
  }

  destroy(): void {
    if (this.destroyed) return;
    this.clearHighlights();
    this.destroyed = true;
    this.revision++;
    this.rendition?.destroy();
    this.rendition = null;
  }
}
