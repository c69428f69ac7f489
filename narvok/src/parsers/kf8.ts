// The KF8 (AZW3) book builder: XHTML sections rebuilt from skeletons and fragments of the raw text stream,
// "kindle:pos:fid" links, the NCX table of contents and the guide, and "kindle:flow"/"kindle:embed" resources
// served as URLs. A resource that fails to load leaves its reference in place instead of failing the section.
import { concatBytes } from "../core/bytes";
import { extractBlocks, extractSegments } from "../core/blocks";
import { narvokDebugLog } from "../core/debug";
import { sniffImageSize, type ImageSize } from "../core/image-size";
import { boundPicture, notePicturePixels, REFUSED_PICTURE_SIZE } from "../core/picture-bounds";
import { createMarkupDocument, isElementNode, isTextNode, markupSource, parseMarkup } from "../core/markup";
import { checkMarkupNesting } from "../core/markup-nesting";
import { timedStage, type StageListener } from "../core/stages";
import type {
  Book,
  DOMAdapter,
  DOMNodeLike,
  Landmark,
  MarkupNode,
  ResolvedHref,
  Section,
  TOCItem,
  URLFactory,
} from "../core/model";
import { unescapeEntities } from "../core/text-utils";
import { isXmlMediaType, withoutInternalSubset } from "../core/xml-subset";
import { RawStream } from "./kf8-raw";
import type { MobiContainer } from "./mobi-container";
import type { NcxEntry } from "./mobi-index";
import { asciiAt, mobiError, NONE_INDEX, u32 } from "./mobi-pdb";

const MAX_RESOURCE_NESTING = 4;
const TEXT_TYPES = new Set(["application/xhtml+xml", "text/html", "text/css", "image/svg+xml"]);
const KINDLE_RESOURCE = /kindle:(flow|embed):(\w+)(?:\?mime=(\w+\/[-+.\w]+))?/g;
const KINDLE_POS = /kindle:pos:fid:(\w+):off:(\w+)/;

interface Skeleton {
  index: number;
  name: string;
  numFrag: number;
  offset: number;
  length: number;
}

interface Fragment {
  insertOffset: number;
  selector: string;
  index: number;
  offset: number;
  length: number;
}

interface RawSection {
  skel: Skeleton;
  frags: Fragment[];
  fragEnd: number;
  length: number;
  totalLength: number;
}

export interface Kf8Options {
  domAdapter?: DOMAdapter;
  urlFactory?: URLFactory;
  onStage?: StageListener;
}

export function kindlePosLink(fid: number, offset: number): string {
  const b32 = (n: number, width: number) => n.toString(32).toUpperCase().padStart(width, "0");
  return `kindle:pos:fid:${b32(fid, 4)}:off:${b32(offset, 10)}`;
}

export function parseKindlePos(href: string): { fid: number; off: number } | null {
  const match = KINDLE_POS.exec(href);
  return match ? { fid: parseInt(match[1]!, 32), off: parseInt(match[2]!, 32) } : null;
}

function isNavigationOnly(nodes: MarkupNode[]): boolean {
  const kept = nodes.filter((node) => !(isTextNode(node) && node.text.trim() === ""));
  if (kept.length === 0) return false;
  if (!kept.every((node) => isElementNode(node) && node.type === "nav")) return false;
  return kept.some((node) => {
    if (!isElementNode(node)) return false;
    const words = Object.entries(node.attrs ?? {})
      .filter(([name]) => ["type", "role"].includes(name.toLowerCase().replace(/^epub:/, "")))
      .flatMap(([, value]) => value.toLowerCase().split(/\s+/));
    return words.some((w) => ["toc", "landmarks", "page-list", "doc-toc", "doc-pagelist"].includes(w));
  });
}

// The HTML parser makes an element named "nav" only from a start tag spelled so; markup without one cannot be
// navigation alone, and is not parsed to find that out (parsing every section took seconds on a large book).
const NAV_START_TAG = /<nav[\s/>]/i;

function isNavigationSection(text: string, adapter: DOMAdapter): boolean {
  if (!NAV_START_TAG.test(markupSource(text))) return false;
  try {
    checkMarkupNesting(text);
  } catch {
    // Too deep to parse here: read as a chapter, whose reading refuses it.
    return false;
  }
  return isNavigationOnly(parseMarkup(text, adapter));
}

const cssEscape = (value: string) => value.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export class Kf8Builder {
  private readonly mobi: MobiContainer;
  private readonly adapter: DOMAdapter | undefined;
  private readonly urlFactory: URLFactory | undefined;
  private fdst: [number, number][] | undefined;
  private raws: RawSection[] = [];
  private readonly sectionOf = new Map<number, number>();
  private readonly tocTargets = new Map<number, number[]>();
  private readonly selectors = new Map<string, string>();
  private raw!: RawStream;
  private readonly resources = new Map<string, Promise<string>>();
  /** References whose resource is still being made. */
  private readonly building = new Set<string>();
  /** Resources made a second time while their first making was under way; revoked with the rest. */
  private readonly copies: Promise<string>[] = [];
  private readonly sizes = new Map<string, ImageSize>();
  private readonly loaded = new Map<number, Promise<string>>();
  private readonly texts = new Map<number, string>();
  private readonly nestingChecked = new Set<number>();
  private documentType = "application/xhtml+xml";

  private readonly onStage: StageListener | undefined;

  constructor(mobi: MobiContainer, options: Kf8Options = {}) {
    this.mobi = mobi;
    this.adapter = options.domAdapter;
    this.urlFactory = options.urlFactory;
    this.onStage = options.onStage;
  }

  async init(): Promise<Book> {
    await timedStage(this.onStage, "kf8-indexes", () => this.readIndexes());
    const toc = await timedStage(this.onStage, "kf8-toc", () => this.buildToc());
    const sections = await timedStage(this.onStage, "kf8-sections", () => this.readSections());
    const exth = this.mobi.headers.exth ?? {};
    const text = (key: string) => (exth[key] instanceof Uint8Array ? this.mobi.decode(exth[key]) : undefined);
    const book: Book = {
      sections,
      landmarks: await this.getGuide(),
      metadata: this.mobi.getMetadata(),
      rendition: { layout: text("fixedLayout") === "true" ? "pre-paginated" : "reflowable" },
      getCover: () => this.mobi.getCover().then((cover) => cover ?? null),
      resolveHref: (href) => this.resolveHref(href),
      splitTOCHref: (href) => this.splitTOCHref(href) ?? [0, null],
      isExternal: (href) => this.isExternal(href),
      destroy: () => this.destroy(),
    };
    const dir = text("pageProgressionDirection");
    if (dir !== undefined) book.dir = dir;
    if (toc) book.toc = toc;
    return book;
  }

  /** The skeleton and fragment indexes: where each raw section's pieces lie in the text stream. */
  private async readIndexes(): Promise<void> {
    const kf8 = this.mobi.headers.kf8 ?? {};
    await this.readFdst(kf8.fdst);
    this.raw = new RawStream(this.mobi, this.fdst?.at(-1)?.[1]);
    if (kf8.skel === undefined || kf8.skel === NONE_INDEX || kf8.frag === undefined || kf8.frag === NONE_INDEX) {
      throw mobiError("Missing KF8 skeleton or fragment index");
    }
    const skelIndex = await this.mobi.readIndex(kf8.skel);
    const fragIndex = await this.mobi.readIndex(kf8.frag);
    const skeletons: Skeleton[] = skelIndex.table.map((entry, index) => ({
      index,
      name: entry.name,
      numFrag: entry.tagMap[1]?.[0] ?? 0,
      offset: entry.tagMap[6]?.[0] ?? 0,
      length: entry.tagMap[6]?.[1] ?? 0,
    }));
    const fragments: Fragment[] = fragIndex.table.map((entry) => ({
      insertOffset: Number.parseInt(entry.name, 10) || 0,
      selector: fragIndex.cncx.get(entry.tagMap[2]?.[0] ?? -1) ?? "",
      index: entry.tagMap[4]?.[0] ?? 0,
      offset: entry.tagMap[6]?.[0] ?? 0,
      length: entry.tagMap[6]?.[1] ?? 0,
    }));
    let cursor = 0;
    let total = 0;
    this.raws = skeletons.map((skel) => {
      const frags = fragments.slice(cursor, cursor + skel.numFrag);
      cursor += frags.length;
      const length = skel.length + frags.reduce((sum, f) => sum + f.length, 0);
      total += length;
      return { skel, frags, fragEnd: cursor, length, totalLength: total };
    });
  }

  /** The book's sections: every skeleton with fragments that is not the navigation document. */
  private async readSections(): Promise<Section[]> {
    const sections: Section[] = [];
    for (const [rawIndex, raw] of this.raws.entries()) {
      if (raw.frags.length === 0) continue;
      if (this.adapter && isNavigationSection(await this.loadText(rawIndex), this.adapter)) continue;
      this.sectionOf.set(rawIndex, sections.length);
      sections.push(this.makeSection(rawIndex, raw));
    }
    return sections;
  }

  private async readFdst(index: number | undefined): Promise<void> {
    if (index === undefined || index === NONE_INDEX) return;
    try {
      const record = await this.mobi.loadRecord(index);
      if (asciiAt(record, 0, 4) !== "FDST") throw mobiError("Missing FDST record");
      const count = Math.min(u32(record, 8) ?? 0, Math.floor((record.length - 12) / 8));
      const table: [number, number][] = [];
      for (let i = 0; i < count; i++) table.push([u32(record, 12 + 8 * i)!, u32(record, 16 + 8 * i)!]);
      this.fdst = table;
    } catch {
      this.fdst = undefined;
    }
  }

  private async buildToc(): Promise<TOCItem[] | undefined> {
    try {
      const ncx = await this.mobi.getNCX();
      if (!ncx) return undefined;
      const convert = (entry: NcxEntry, depth: number): TOCItem => {
        const [fid = 0, off = 0] = entry.pos ?? [];
        const targets = this.tocTargets.get(fid) ?? [];
        targets.push(off);
        this.tocTargets.set(fid, targets);
        const item: TOCItem = { label: unescapeEntities(entry.label), href: kindlePosLink(fid, off) };
        if (entry.children && depth < 32) item.subitems = entry.children.map((child) => convert(child, depth + 1));
        return item;
      };
      return ncx.map((entry) => convert(entry, 0));
    } catch (error) {
      console.warn("Failed to build KF8 TOC", error);
      return undefined;
    }
  }

  async getGuide(): Promise<Landmark[]> {
    const guide = this.mobi.headers.kf8?.guide;
    if (guide === undefined || guide === NONE_INDEX) return [];
    const { table, cncx } = await this.mobi.readIndex(guide);
    return table.map(({ name, tagMap }) => ({
      label: cncx.get(tagMap[1]?.[0] ?? -1) ?? "",
      type: name.split(/\s+/).filter(Boolean),
      href: kindlePosLink(tagMap[6]?.[0] ?? tagMap[3]?.[0] ?? 0, 0),
    }));
  }

  private makeSection(rawIndex: number, raw: RawSection): Section {
    const adapter = this.adapter;
    const text = () => this.loadBoundedText(rawIndex);
    return {
      id: rawIndex,
      format: "xhtml",
      size: raw.length,
      load: () => this.loadSection(rawIndex),
      createDocument: text,
      getDocument: async () => (adapter ? createMarkupDocument(parseMarkup(await text(), adapter), adapter) : null),
      getSegments: async () => (adapter ? extractSegments(parseMarkup(await text(), adapter)) : []),
      getBlocks: async () => (adapter ? extractBlocks(parseMarkup(await this.loadSection(rawIndex), adapter)) : []),
    };
  }

  /** A section's text, refused when its elements nest past the bound that every walk of its tree relies on. */
  private async loadBoundedText(rawIndex: number): Promise<string> {
    const text = await this.loadText(rawIndex);
    if (!this.nestingChecked.has(rawIndex)) {
      checkMarkupNesting(text);
      this.nestingChecked.add(rawIndex);
    }
    return text;
  }

  /** Bytes [start, end) of the raw text stream. */
  loadRaw(start: number, end: number): Promise<Uint8Array> {
    return this.raw.read(start, end);
  }

  async loadFlow(id: number): Promise<Uint8Array> {
    const entry = id < NONE_INDEX ? this.fdst?.[id] : undefined;
    return entry ? this.loadRaw(entry[0], entry[1]) : new Uint8Array(0);
  }

  async loadText(rawIndex: number): Promise<string> {
    const cached = this.texts.get(rawIndex);
    if (cached !== undefined) return cached;
    const { skel, frags, length } = this.raws[rawIndex]!;
    const raw = await this.loadRaw(skel.offset, skel.offset + length);
    let text: Uint8Array = raw.subarray(0, skel.length);
    for (const frag of frags) {
      const at = skel.length + frag.offset;
      const bytes = raw.subarray(Math.min(at, raw.length), Math.min(at + frag.length, raw.length));
      const insert = Math.max(0, Math.min(frag.insertOffset - skel.offset, text.length));
      text = concatBytes([text.subarray(0, insert), bytes, text.subarray(insert)]);
      for (const off of this.tocTargets.get(frag.index) ?? []) {
        const found = /\s(id|name|aid)\s*=\s*['"]([^'"]*)['"]/i.exec(this.mobi.decode(bytes.subarray(off)));
        if (found) this.selectors.set(`${frag.index}:${off}`, `[${found[1]}="${cssEscape(found[2]!)}"]`);
      }
    }
    const decoded = this.mobi.decode(text);
    this.texts.set(rawIndex, decoded);
    return decoded;
  }

  /** `chain` holds the sheets whose references are being replaced while this one is asked for. */
  loadResource(reference: string, chain: readonly string[] = []): Promise<string> {
    let url = this.resources.get(reference);
    if (url && chain.length > 0 && this.building.has(reference)) {
      // A sheet that another section is still building may be waiting for one of this chain (two sheets that
      // name each other, loaded by two sections at once): waiting for it could wait forever, so this reference
      // gets a copy of its own.
      const copy = this.createResource(reference, chain);
      this.copies.push(copy);
      return copy;
    }
    if (!url) {
      url = this.createResource(reference, chain);
      this.resources.set(reference, url);
      this.building.add(reference);
      url.then(
        () => this.building.delete(reference),
        () => {
          this.building.delete(reference);
          this.resources.delete(reference);
        },
      );
    }
    return url;
  }

  private async createResource(reference: string, chain: readonly string[]): Promise<string> {
    const match = /^kindle:(flow|embed):(\w+)(?:\?mime=(\w+\/[-+.\w]+))?/.exec(reference);
    const kind = match?.[1] ?? "";
    const id = match ? parseInt(match[2]!, 32) : 0;
    const type = match?.[3] ?? "";
    const bytes = kind === "flow" ? await this.loadFlow(id) : await this.mobi.loadResource(id - 1);
    let data: Uint8Array | string = bytes;
    let shownType = type;
    let pixels = 0;
    if (TEXT_TYPES.has(type)) data = await this.replaceResources(this.mobi.decode(bytes), [...chain, reference]);
    else {
      // A picture past the bound its own header gives becomes ours before anything decodes it.
      const bounded = boundPicture(bytes, type);
      data = bounded.bytes;
      shownType = bounded.type;
      pixels = bounded.pixels;
    }
    const url = this.urlFactory
      ? this.urlFactory.createURL(data, shownType)
      : URL.createObjectURL(
          new Blob([typeof data === "string" ? data : (data.slice().buffer as ArrayBuffer)], { type: shownType }),
        );
    if (pixels > 0) notePicturePixels(url, pixels);
    if (shownType !== type) this.sizes.set(url, { ...REFUSED_PICTURE_SIZE });
    else if (type.startsWith("image/") && type !== "image/svg+xml") {
      const size = sniffImageSize(bytes);
      if (size) this.sizes.set(url, size);
    }
    return url;
  }

  /**
   * Replaces "kindle:" references by URLs; nesting stops at a fixed depth. A reference to a sheet that is itself
   * still being built (a sheet that names itself, or two that name each other) stays as written: waiting for its
   * URL would wait forever, since that URL comes only once this text is done.
   */
  async replaceResources(text: string, chain: readonly string[] = []): Promise<string> {
    if (chain.length > MAX_RESOURCE_NESTING) return text;
    let out = "";
    let last = 0;
    for (const match of text.matchAll(KINDLE_RESOURCE)) {
      out += text.slice(last, match.index);
      last = match.index + match[0].length;
      if (chain.includes(match[0])) {
        out += match[0];
        continue;
      }
      try {
        out += await this.loadResource(match[0], chain);
      } catch (error) {
        narvokDebugLog("kf8", "resource failed to load", { reference: match[0], error: String(error) });
        out += match[0];
      }
    }
    return out + text.slice(last);
  }

  loadSection(rawIndex: number): Promise<string> {
    let loaded = this.loaded.get(rawIndex);
    if (!loaded) {
      loaded = this.buildSection(rawIndex);
      this.loaded.set(rawIndex, loaded);
    }
    return loaded;
  }

  private async buildSection(rawIndex: number): Promise<string> {
    const text = await this.replaceResources(await this.loadBoundedText(rawIndex));
    const adapter = this.adapter;
    if (!adapter?.serialize) return text;
    let doc = adapter.parseHTML(
      isXmlMediaType(this.documentType) ? withoutInternalSubset(text) : text,
      this.documentType,
    );
    const root = doc.documentElement as (DOMNodeLike & { namespaceURI?: string | null }) | null;
    if ((doc.getElementsByTagName?.("parsererror").length ?? 0) > 0 || !root?.namespaceURI) {
      this.documentType = "text/html";
      doc = adapter.parseHTML(text, this.documentType);
    }
    for (const tag of ["img", "image"]) {
      for (const element of Array.from(doc.getElementsByTagName?.(tag) ?? [])) {
        const attrs = Array.from(element.attributes ?? []);
        const src = attrs.find((a) => a.localName === "src" || a.localName === "href")?.value;
        const size = src ? this.sizes.get(src) : undefined;
        if (!size || attrs.some((a) => a.localName === "width" || a.localName === "height")) continue;
        element.setAttribute?.("width", String(size.width));
        element.setAttribute?.("height", String(size.height));
      }
    }
    return adapter.serialize(doc);
  }

  getIndexByFID(fid: number): number {
    return this.raws.findIndex((raw) => raw.frags.some((frag) => frag.index === fid));
  }

  isSectionStart(fid: number, off: number): boolean {
    return off === 0 && this.raws.some((raw) => raw.frags[0]?.index === fid);
  }

  resolveHref(href: string): ResolvedHref | null {
    const pos = parseKindlePos(href);
    if (!pos) return null;
    const index = this.sectionOf.get(this.getIndexByFID(pos.fid));
    if (index === undefined) return null;
    if (this.isSectionStart(pos.fid, pos.off)) return { index, anchor: () => 0 };
    return {
      index,
      anchor: (doc) => {
        const selector = this.selectors.get(`${pos.fid}:${pos.off}`);
        try {
          return selector ? ((doc as { querySelector?(s: string): unknown }).querySelector?.(selector) ?? null) : null;
        } catch {
          return null;
        }
      },
    };
  }

  splitTOCHref(href: string): [number, string | null] | null {
    const pos = parseKindlePos(href);
    if (!pos) return null;
    const index = this.sectionOf.get(this.getIndexByFID(pos.fid));
    if (index === undefined) return null;
    return this.isSectionStart(pos.fid, pos.off) ? [index, null] : [index, `${pos.fid}:${pos.off}`];
  }

  isExternal(href: string): boolean {
    const scheme = /^(\w+):/.exec(href)?.[1]?.toLowerCase();
    return scheme !== undefined && scheme !== "blob" && scheme !== "kindle";
  }

  destroy(): void {
    for (const url of [...this.resources.values(), ...this.copies.splice(0)]) {
      // Every value is a URL this builder created, by its factory or as an object URL.
      void url.then(
        (value) => {
          if (this.urlFactory) this.urlFactory.revokeURL(value);
          else URL.revokeObjectURL(value);
        },
        () => {},
      );
    }
    this.resources.clear();
  }
}
