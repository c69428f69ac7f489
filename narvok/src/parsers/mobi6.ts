// The MOBI 6 book builder: the whole text stream cut at page-break tags into sections (a section past a section
// bound, as a file without page breaks is, cut again into pieces at block tags), "filepos" byte-offset links turned
// into anchors, the guide and its table of contents, and "recindex" images served as object URLs.
import { extractBlocks, extractSegments } from "../core/blocks";
import { MAX_SECTION_BLOCKS, MAX_SECTION_MARKUP_BYTES, MAX_SECTION_TEXT_CHARS } from "../core/limits";
import { boundPicture, notePicturePixels } from "../core/picture-bounds";
import { createMarkupDocument, parseMarkup } from "../core/markup";
import { timedStage, type StageListener } from "../core/stages";
import type {
  Book,
  DOMAdapter,
  DOMNodeLike,
  Landmark,
  ResolvedHref,
  Section,
  TOCItem,
  URLFactory,
} from "../core/model";
import { getTOCFragment } from "./epub";
import { cutMobi6Pieces } from "./mobi6-pieces";
import { fileposNumbers, pageBreakStarts } from "./mobi6-stream";
import { mobi6StreamOf, type Mobi6TextStream } from "./mobi6-text";
import { pieceBlockIds } from "./section-pieces";
import type { MobiContainer } from "./mobi-container";

const PAGE_BREAK = /<\s*(?:mbp:)?pagebreak[^>]*>/gi;
const CLOSING_PAGE_BREAK = /<\/\s*(?:mbp:)?pagebreak\s*>/gi;
const VOID_TAGS = "area|base|br|col|embed|hr|img|input|link|meta|param|source|track|wbr";

interface RawSection {
  raw: Uint8Array;
  start: number;
  end: number;
  /** Its number among the pieces of a section cut at a bound; 0 for the first and for a whole section. */
  piece: number;
  /**
   * The tags that reopen what a cut left open before it (a list, a table, a <pre>) and close what is open at its
   * end, one code unit a byte as the stream has them; empty for a whole section.
   */
  open: string;
  close: string;
}

interface FileposTarget {
  filepos: string;
  number: number;
}

export interface Mobi6Options {
  domAdapter?: DOMAdapter;
  urlFactory?: URLFactory;
  onStage?: StageListener;
  /** The text stream decompressed ahead (mobi6-text.ts); taken only when it is this part's. */
  mobiTextStream?: Promise<Mobi6TextStream | undefined>;
}

/**
 * A range no longer than this passes every section bound whatever it holds (a block, a character or a byte of
 * markup takes a byte at least), so it is never cut and never read for where to cut it.
 */
const UNCUT_SECTION_BYTES = Math.min(MAX_SECTION_BLOCKS, MAX_SECTION_TEXT_CHARS, MAX_SECTION_MARKUP_BYTES);

/** Pieces of this many code units keep `fromCharCode.apply` within every engine's argument limit. */
const LATIN1_PIECE = 0x2000;

// One code unit per byte, so match offsets in the text are byte offsets in the stream. Spreading a typed array
// into arguments walks it through the iterator protocol, which took seconds on a 10 MB stream; `apply` takes the
// array-like directly.
function latin1(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let i = 0; i < bytes.length; i += LATIN1_PIECE) {
    pieces.push(String.fromCharCode.apply(null, bytes.subarray(i, i + LATIN1_PIECE) as unknown as number[]));
  }
  return pieces.join("");
}

/** The stream bytes of text read by `latin1`. */
function latin1Bytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function attribute(node: DOMNodeLike, name: string): string | undefined {
  for (const a of Array.from(node.attributes ?? [])) if (a.localName.toLowerCase() === name) return a.value;
  return undefined;
}

const wrapDocument = (markup: string) => `<html><head><meta charset="UTF-8"></head><body>${markup}</body></html>`;

const HEAD_OPEN = /<head\b/gi;
const HEAD_END = /<\/head\s*>|<body\b/gi;
const TITLE_OPEN = /<title\b/gi;
const TITLE_CLOSE = /<\/title\s*>/gi;

/** `head` without its <title> elements; a title never closed is left as it stands. */
function withoutTitles(head: string): string {
  let out = "";
  let kept = 0;
  TITLE_OPEN.lastIndex = 0;
  for (let open = TITLE_OPEN.exec(head); open; open = TITLE_OPEN.exec(head)) {
    const content = head.indexOf(">", open.index);
    if (content < 0) break;
    TITLE_CLOSE.lastIndex = content;
    const close = TITLE_CLOSE.exec(head);
    if (!close) break;
    out += head.slice(kept, open.index);
    kept = TITLE_CLOSE.lastIndex;
    TITLE_OPEN.lastIndex = kept;
  }
  return kept === 0 ? head : out + head.slice(kept);
}

/**
 * The text with the <title> elements of its heads left out. The head's tags are dropped to put the section in one
 * body, and its title would then stand there as a paragraph the book never shows: a second hit for every search of
 * the heading. The rest of the head stays (the guide is read from it). Each search starts where the last one
 * ended and a title is looked for inside its head alone, so a stream of a hundred thousand heads costs one pass; a
 * head that never ends is left as it stands.
 */
function withoutHeadTitles(text: string): string {
  let out = "";
  let kept = 0;
  HEAD_OPEN.lastIndex = 0;
  for (let open = HEAD_OPEN.exec(text); open; open = HEAD_OPEN.exec(text)) {
    const headStart = text.indexOf(">", open.index) + 1;
    if (headStart === 0) break;
    HEAD_END.lastIndex = headStart;
    const headEnd = HEAD_END.exec(text);
    if (!headEnd) break;
    const head = text.slice(headStart, headEnd.index);
    const cleaned = withoutTitles(head);
    if (cleaned !== head) {
      out += text.slice(kept, headStart) + cleaned;
      kept = headEnd.index;
    }
    HEAD_OPEN.lastIndex = HEAD_END.lastIndex;
  }
  return kept === 0 ? text : out + text.slice(kept);
}

/** The section markup cleaned so that an HTML or XHTML parser reads it the same way. */
export function cleanMobi6Markup(text: string): string {
  return withoutHeadTitles(text)
    .replace(/<!DOCTYPE[^>]*>/gi, "")
    .replace(/<\/?(?:html|head|body)\b[^>]*>/gi, "")
    .replace(/\b(filepos|recindex)\s*=\s*['"]?(\d+)['"]?/gi, '$1="$2"')
    .replace(/<(a|div|span|p)\b([^>]*?)\/>/gi, "<$1$2></$1>")
    .replace(new RegExp(`<(${VOID_TAGS})\\b([^>]*?)\\s*/?>`, "gi"), "<$1$2/>")
    .replace(new RegExp(`</(?:${VOID_TAGS})\\s*>`, "gi"), "");
}

export class Mobi6Builder {
  private readonly mobi: MobiContainer;
  private readonly adapter: DOMAdapter | undefined;
  private readonly urlFactory: URLFactory | undefined;
  private raws: RawSection[] = [];
  private targets: FileposTarget[] = [];
  private readonly texts = new Map<number, string>();
  private readonly loaded = new Map<number, Promise<string>>();
  private readonly resources = new Map<number, Promise<string>>();
  private readonly urls: string[] = [];
  private readonly onStage: StageListener | undefined;
  private readonly streamAhead: Promise<Mobi6TextStream | undefined> | undefined;

  constructor(mobi: MobiContainer, options: Mobi6Options = {}) {
    this.mobi = mobi;
    this.adapter = options.domAdapter;
    this.urlFactory = options.urlFactory;
    this.onStage = options.onStage;
    this.streamAhead = options.mobiTextStream;
  }

  async init(): Promise<Book> {
    const stream = await timedStage(this.onStage, "mobi-text-records", () => this.readStream());
    await timedStage(this.onStage, "mobi-sections", () => this.splitSections(stream));
    const sections = this.raws.map((raw, index) => this.makeSection(raw, index));
    return timedStage(this.onStage, "mobi-guide", () => {
      const landmarks = this.getGuide();
      const book: Book = {
        sections,
        landmarks,
        metadata: this.mobi.getMetadata(),
        getCover: () => this.mobi.getCover().then((cover) => cover ?? null),
        resolveHref: (href) => this.resolveHref(href),
        splitTOCHref: (href) => this.splitTOCHref(href) ?? [0, null],
        isExternal: (href) => this.isExternal(href),
        destroy: () => this.destroy(),
      };
      const toc = this.buildToc(landmarks);
      if (toc) book.toc = toc;
      return book;
    });
  }

  /** The whole decompressed text stream, bounded as it is decompressed (or as it was, ahead). */
  private readStream(): Promise<Uint8Array> {
    return mobi6StreamOf(this.mobi, this.streamAhead);
  }

  /** The stream cut into sections at its page breaks (a section past a bound cut again), and its link targets. */
  private splitSections(stream: Uint8Array): void {
    const bounds = [0];
    for (const at of pageBreakStarts(stream)) if (at > 0) bounds.push(at);
    const utf8 = this.mobi.decode(new Uint8Array([0xc3, 0xa9])) === "\u00e9";
    // Only a section long enough to pass a section bound is scanned for where to cut it, on the stream as text.
    let text: string | undefined;
    const cut = (start: number, end: number) =>
      end - start <= UNCUT_SECTION_BYTES
        ? [{ start, end, open: "", close: "" }]
        : cutMobi6Pieces((text ??= latin1(stream)), start, end, utf8);
    this.raws = bounds.flatMap((start, i) =>
      cut(start, bounds[i + 1] ?? stream.length).map((piece, n) => ({
        raw: stream.subarray(piece.start, piece.end),
        start: piece.start,
        end: piece.end,
        piece: n,
        open: piece.open,
        close: piece.close,
      })),
    );
    const seen = new Map<string, FileposTarget>();
    for (const filepos of fileposNumbers(stream)) {
      if (!seen.has(filepos)) seen.set(filepos, { filepos, number: Number(filepos) });
    }
    this.targets = [...seen.values()].sort((a, b) => a.number - b.number);
  }

  private makeSection(raw: RawSection, index: number): Section {
    const adapter = this.adapter;
    return {
      id: index,
      format: "html",
      size: raw.end - raw.start,
      load: () => this.loadSection(index),
      createDocument: async () => this.createDocument(index),
      getDocument: async () =>
        adapter ? createMarkupDocument(parseMarkup(this.createDocument(index), adapter), adapter) : null,
      getSegments: async () => (adapter ? extractSegments(parseMarkup(this.createDocument(index), adapter)) : []),
      getBlocks: async () =>
        adapter ? pieceBlockIds(extractBlocks(parseMarkup(await this.loadSection(index), adapter)), raw.piece) : [],
    };
  }

  getGuide(): Landmark[] {
    if (!this.adapter || this.raws.length === 0) return [];
    const doc = this.adapter.parseHTML(wrapDocument(this.createDocument(0)), "text/html");
    return Array.from(doc.getElementsByTagName?.("reference") ?? []).map((reference) => ({
      label: attribute(reference, "title") ?? "",
      type: (attribute(reference, "type") ?? "").split(/\s+/).filter(Boolean),
      href: `filepos:${attribute(reference, "filepos") ?? 0}`,
    }));
  }

  private buildToc(landmarks: Landmark[]): TOCItem[] | undefined {
    const tocLandmark = landmarks.find((landmark) => landmark.type.includes("toc"));
    if (!tocLandmark || !this.adapter) return undefined;
    try {
      const resolved = this.resolveHref(tocLandmark.href);
      if (!resolved) return undefined;
      const doc = this.adapter.parseHTML(wrapDocument(this.createDocument(resolved.index)), "text/html");
      return Array.from(doc.getElementsByTagName?.("a") ?? [])
        .filter((a) => attribute(a, "filepos") !== undefined)
        .map((a) => ({ label: (a.textContent ?? "").trim(), href: `filepos:${attribute(a, "filepos")}` }));
    } catch (error) {
      console.warn("Failed to build MOBI6 TOC", error);
      return undefined;
    }
  }

  loadSectionText(index: number): string {
    const cached = this.texts.get(index);
    if (cached !== undefined) return cached;
    const { raw, start, end, open, close } = this.raws[index]!;
    const pieces: Uint8Array[] = [latin1Bytes(open)];
    let last = 0;
    for (const target of this.targets) {
      if (target.number < start || target.number >= end) continue;
      const at = target.number - start;
      pieces.push(raw.subarray(last, at), this.mobi.encode(`<a id="filepos${target.filepos}"></a>`));
      last = at;
    }
    pieces.push(raw.subarray(last), latin1Bytes(close));
    const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
    pieces.reduce((at, piece) => (bytes.set(piece, at), at + piece.length), 0);
    const text = this.mobi.decode(bytes).replace(PAGE_BREAK, "").replace(CLOSING_PAGE_BREAK, "");
    this.texts.set(index, text);
    return text;
  }

  createDocument(index: number): string {
    return cleanMobi6Markup(this.loadSectionText(index));
  }

  loadSection(index: number): Promise<string> {
    let loaded = this.loaded.get(index);
    if (!loaded) {
      loaded = this.replaceResources(this.createDocument(index)).then(wrapDocument);
      this.loaded.set(index, loaded);
    }
    return loaded;
  }

  loadResource(index: number): Promise<string> {
    let url = this.resources.get(index);
    if (!url) {
      url = this.mobi.loadResource(index).then((bytes) => this.createUrl(bytes));
      this.resources.set(index, url);
      // A failed load is not cached, so a later section may try again.
      url.catch(() => this.resources.delete(index));
    }
    return url;
  }

  loadRecindex(recindex: string): Promise<string> {
    return this.loadResource(Number(recindex) - 1);
  }

  private createUrl(record: Uint8Array): string {
    // A picture past the bound its own header gives becomes ours before anything decodes it.
    const { bytes, type, pixels } = boundPicture(record, "");
    const url = this.urlFactory
      ? this.urlFactory.createURL(bytes, type)
      : URL.createObjectURL(new Blob([bytes.slice().buffer as ArrayBuffer], { type }));
    notePicturePixels(url, pixels);
    this.urls.push(url);
    return url;
  }

  async replaceResources(markup: string): Promise<string> {
    const pattern = /recindex\s*=\s*['"]?(\d+)['"]?/gi;
    let out = "";
    let last = 0;
    for (const match of markup.matchAll(pattern)) {
      out += markup.slice(last, match.index);
      last = match.index + match[0].length;
      try {
        out += `src="${await this.loadRecindex(match[1]!)}"`;
      } catch {
        out += match[0];
      }
    }
    out += markup.slice(last);
    return out.replace(/filepos\s*=\s*['"]?(\d+)['"]?/gi, 'href="filepos:$1"');
  }

  resolveHref(href: string): ResolvedHref | null {
    const match = /filepos:(\d+)/.exec(href);
    if (!match) return null;
    const number = Number(match[1]);
    const index = this.raws.findIndex((raw) => raw.end > number);
    if (index < 0) return null;
    const anchor = `filepos${match[1]}`;
    return { index, anchor: (doc) => getTOCFragment(doc, anchor) };
  }

  splitTOCHref(href: string): [number, string] | null {
    const match = /filepos:(\d+)/.exec(href);
    if (!match) return null;
    const number = Number(match[1]);
    return [this.raws.findIndex((raw) => raw.end > number), `filepos${match[1]}`];
  }

  isExternal(href: string): boolean {
    const scheme = /^(\w+):/.exec(href)?.[1]?.toLowerCase();
    return scheme !== undefined && scheme !== "blob" && scheme !== "filepos";
  }

  destroy(): void {
    for (const url of this.urls.splice(0)) {
      if (this.urlFactory) this.urlFactory.revokeURL(url);
      else URL.revokeObjectURL(url);
    }
    this.resources.clear();
  }
}
