// How the EPUB controller prepares and styles each section document: its text flow as it loads, the theme and the
// preference sheet (once per change), the reading serif's faces, the reading area's height, and the CFIs of the
// contents entries whose targets it holds.
import { isPrePaginated, readsRightToLeft } from "./book";
import { adoptBodyWritingMode, keepOwnDirection } from "../frame/textFlow";
import { LAYOUT_ANCHOR_CLASS, opensSection } from "../locations/layoutAnchors";
import {
  applyTheme,
  PAGE_HEIGHT_PROPERTY,
  PREFERENCES_STYLESHEET_KEY,
  TOC_ANCHOR_CLASS,
  withoutReadingSerifFaces,
  writeStylesheet,
} from "../frame/styles";
import {
  addReadingSerifFaces,
  keptReadingSerifBytes,
  loadReadingSerif,
  usesReadingSerifScript,
} from "../../shared/readingFont";
import type { EpubBook, EpubContents } from "../types";
import type { ReadingTheme } from "../../../preferences/readerPreferences";
import type { TocEntry } from "../locations/locators";
import { noteHref } from "../locations/locators";

export class SectionStyling {
  stylesheet = "";
  theme: ReadingTheme = "paper";
  readingSerif = false;
  toc: readonly TocEntry[] = [];
  /** Whether the first section of the current render has yet to load. */
  firstSectionPending = false;
  /** The theme and stylesheet each section document was last styled with. */
  private styledAs = new WeakMap<Document, { theme: ReadingTheme; stylesheet: string }>();
  /** Section documents given the reading serif's faces from the kept bytes. */
  private givenFaces = new WeakSet<Document>();
  /** Whether each section document's text has anything the reading serif draws, once it has been asked. */
  private serifText = new WeakMap<Document, boolean>();
  /** The CFI of each contents entry's target element, by entry index, once its section has loaded. */
  readonly tocCfis = new Map<number, string>();
  /** Section documents whose contents anchors are marked. */
  private marked = new WeakSet<Document>();
  /** The spine index of the section a display is going to, styled as it loads (see prepareSection). */
  private displaying: number | undefined;

  constructor(
    private readonly book: EpubBook,
    private readonly host: HTMLElement,
  ) {}

  /** A section's writing mode where epub.js reads it, and its text's own direction in a right-to-left book. */
  private settleTextFlow(doc: Document): void {
    adoptBodyWritingMode(doc);
    if (readsRightToLeft(this.book)) keepOwnDirection(doc);
  }

  /**
   * A section document as it loads, before epub.js lays it out: its contents anchors, its text flow, for the first
   * section a render shows (and the section a display goes to) its styles, and (when it is set in the reading serif
   * and has text the serif draws) the serif's faces, loaded at most for READING_SERIF_WAIT_MS. epub.js styles a
   * section only after its first layout: the first screen was laid out in the browser's default face and size, and
   * moved when the styles and the faces came in; a contents jump in scrolled flow was placed from that first layout
   * and stopped entries short once the styles came in. In scrolled flow the sections around it are styled as epub.js
   * shows them, as before: a chapter is added above the shown one and epub.js keeps the text in place by the height
   * the chapter gains once shown; styled before its first layout, such a chapter took the screen. Every section in
   * the serif is given the faces from the bytes the page keeps, when it has them: one left to load them from their
   * URL decoded them again (0.1 s of the page's thread as the section came on screen), and drew its text in a
   * fallback face until then. A section in paginated flow is styled now as well (`styleNow`): styled once shown, it
   * was laid out again whole (for seconds, a heavy one). The reads of the document come before its writes, so that
   * no read waits for the styles a write has just changed.
   */
  prepareSection(
    doc: Document,
    section?: { index: number; href: string },
    styleNow = false,
  ): Promise<boolean> | undefined {
    const anchors = section ? this.tocAnchorsOf(doc, section.href) : undefined;
    const first = this.firstSectionPending || (section !== undefined && section.index === this.displaying);
    this.firstSectionPending = false;
    if (first) this.displaying = undefined;
    this.settleTextFlow(doc);
    if (anchors) this.markTocAnchors(doc, anchors);
    const serif = this.readingSerif && this.hasSerifText(doc);
    const bytes = serif ? keptReadingSerifBytes() : undefined;
    if (bytes) this.givenFaces.add(doc);
    if (first || styleNow) this.styleDocument(doc);
    if (bytes) return addReadingSerifFaces(doc, bytes);
    return first && serif ? loadReadingSerif(doc) : undefined;
  }

  private hasSerifText(doc: Document): boolean {
    let known = this.serifText.get(doc);
    if (known === undefined) this.serifText.set(doc, (known = usesReadingSerifScript(doc)));
    return known;
  }

  /**
   * Gives a section document the theme's colours and the preference stylesheet, unless it has these already. A
   * document given the serif's faces from bytes has the sheet without the faces' URL rules: the frame would load
   * the two files again, and its load event, which epub.js waits for before the layout, waits for them. So has a
   * document with no text the serif draws: WebKit loaded and decoded both files for it all the same, holding the
   * page for 0.1 to 0.2 s between the section's first layout and its first paint, for no glyph.
   */
  styleDocument(doc: Document): void {
    this.tellPageHeight(doc);
    const styled = this.styledAs.get(doc);
    if (styled?.theme === this.theme && styled.stylesheet === this.stylesheet) return;
    // A fixed-layout page keeps its own colours, as it keeps its fonts: it is drawn as a picture is.
    if (!isPrePaginated(this.book) && styled?.theme !== this.theme) applyTheme(doc, this.theme);
    const faceless = this.givenFaces.has(doc) || !this.hasSerifText(doc);
    const sheet = faceless ? withoutReadingSerifFaces(this.stylesheet) : this.stylesheet;
    writeStylesheet(doc, PREFERENCES_STYLESHEET_KEY, sheet);
    this.styledAs.set(doc, { theme: this.theme, stylesheet: this.stylesheet });
  }

  /**
   * Marks that the next load of section `index` is a display's target, until `displayed` (see prepareSection); a
   * section shown already when the display asks for it is not loaded again, and a later load of it is a neighbour's.
   */
  displayingSection(index: number | undefined): void {
    this.displaying = index;
  }

  /** The display asked for by `displayingSection` is over. */
  displayed(): void {
    this.displaying = undefined;
  }

  /**
   * Styles one shown section document (already styled as it loaded, in paginated flow) and marks its contents
   * anchors where its load did not (the contents came after it), and keeps the CFIs of their targets.
   */
  styleSection(contents: EpubContents): void {
    const doc = contents.document;
    this.styleDocument(doc);
    const section = this.book.spine.get(contents.sectionIndex);
    if (!section) return;
    const targets = this.tocTargets(doc, noteHref(section.href));
    if (!this.marked.has(doc)) this.markTocAnchors(doc, this.tocAnchorsOf(doc, section.href));
    for (const [index, target] of targets) {
      const cfi = elementStartCfi(contents, target);
      // Without a CFI the entry opens by its href.
      if (cfi) this.tocCfis.set(index, cfi);
    }
  }

  /**
   * The contents targets of a section document that start a new page: all but one that opens its section, which
   * starts the first page already. Read from the document alone (see opensSection), before any of them is marked.
   */
  private tocAnchorsOf(doc: Document, sectionHref: string): Element[] | undefined {
    if (this.toc.length === 0) return undefined;
    return this.tocTargets(doc, noteHref(sectionHref))
      .map(([, target]) => target)
      .filter((target) => !opensSection(target));
  }

  /** Gives the targets that start a page the class that breaks the page before them. */
  private markTocAnchors(doc: Document, anchors: Element[] | undefined): void {
    if (!anchors) return;
    this.marked.add(doc);
    for (const target of anchors) target.classList.add(TOC_ANCHOR_CLASS);
  }

  /** The contents entries whose targets a section document (of `sectionHref`) holds, with their elements. */
  private tocTargets(doc: Document, sectionHref: string): Array<[number, Element]> {
    const targets: Array<[number, Element]> = [];
    this.toc.forEach((entry, index) => {
      const [path, fragment] = entry.href.split("#");
      if (!fragment || !sectionHref.endsWith(noteHref(path ?? ""))) return;
      let target: Element | null = doc.getElementById(fragment) ?? doc.getElementsByName(fragment)[0] ?? null;
      if (target?.localName === "a" && !target.textContent?.trim()) target = target.nextElementSibling;
      if (target) targets.push([index, target]);
    });
    return targets;
  }

  /** Gives a section document the reading area's height, which pages of one picture fit into. */
  tellPageHeight(doc: Document): void {
    const root = doc.documentElement;
    const height = `${this.host.clientHeight}px`;
    // The same height written again would still have the document's style resolved anew.
    if (root && root.style.getPropertyValue(PAGE_HEIGHT_PROPERTY) !== height)
      root.style.setProperty(PAGE_HEIGHT_PROPERTY, height);
  }
}

/**
 * The CFI of an element's first character, else of the element. A target starts a new column (the contents anchor
 * rule), and the position just before it, which the element's own CFI resolves to in WebKit, still lies at the end
 * of the column before: a display of it would stop a page short.
 */
export function elementStartCfi(contents: EpubContents, element: Element): string | undefined {
  const walker = element.ownerDocument.createTreeWalker(element, 4 /* text */);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    if (!(text.textContent ?? "").trim()) continue;
    const range = element.ownerDocument.createRange();
    range.setStart(text, (text.textContent ?? "").search(/\S/));
    range.collapse(true);
    try {
      return contents.cfiFromRange(range, LAYOUT_ANCHOR_CLASS);
    } catch {
      break;
    }
  }
  try {
    return contents.cfiFromNode(element, LAYOUT_ANCHOR_CLASS);
  } catch {
    return undefined;
  }
}
