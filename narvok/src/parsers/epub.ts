// The EPUB parser: opens an EPUB 2 or 3 archive, reads its container and package documents, makes one section
// per spine item, takes the table of contents from the navigation document or the NCX, and serves section
// markup with internal references rewritten to object URLs. The reader window shows EPUB through its own
// viewer; this parser serves every other caller of the registry. A text input is a URL, read only when it is a
// blob: URL or one of the page's own origin (url-input.ts).
import { extractBlocks, extractSegments } from "../core/blocks";
import { narvokDebugLog } from "../core/debug";
import { AdapterRequiredError, CorruptedFileError, ParseError, UnsupportedInputError } from "../core/errors";
import { createMarkupDocument, parseMarkup } from "../core/markup";
import type {
  Book,
  BookInput,
  BookParser,
  DOMAdapter,
  DOMDocumentLike,
  ParserOptions,
  ResolvedHref,
  Section,
  URLFactory,
} from "../core/model";
import { flattenTOC } from "../core/units";
import { inputName, isBlobLike, isByteBuffer, makeBlob, toBlobLike } from "./blob";
import { readPackageMetadata } from "./epub-metadata";
import { readNavDocument, readNcxDocument, scanNcx, type Navigation } from "./epub-nav";
import {
  MEDIA,
  MemberIndex,
  NS,
  attr,
  childrenNamed,
  descendantsNamed,
  normalizeEpubPath,
  parseXmlText,
  parserErrorText,
  resolveEpubHref,
  isExternalHref,
  words,
  type XmlElement,
} from "./epub-paths";
import { ResourceLoader, type ManifestItem } from "./epub-resources";
import { fetchUrlInput, pageAddress } from "./url-input";
import { DEFAULT_MAX_MEMBER_BYTES, isZip, openZipLoader, type ZipLoader } from "./zip";

const CONTAINER = "META-INF/container.xml";

export interface SpineItem {
  idref: string;
  linear?: string;
  properties: string[];
}

function now(): number {
  return typeof performance !== "undefined" ? performance.now() : Date.now();
}

function timer(message: string) {
  const started = now();
  let last = started;
  return (stage: string, details: Record<string, unknown> = {}) => {
    const at = now();
    narvokDebugLog("epub", message, {
      stage,
      ms: Math.round((at - last) * 10) / 10,
      totalMs: Math.round((at - started) * 10) / 10,
      ...details,
    });
    last = at;
  };
}

const splitHref = (href: string): [string, string | null] => {
  const hash = href.indexOf("#");
  return hash < 0 ? [href, null] : [href.slice(0, hash), href.slice(hash + 1)];
};

interface ElementFinder {
  getElementById?(id: string): unknown;
  querySelector?(selector: string): unknown;
}

/** The element a TOC fragment names: by id, else by a legacy "name" attribute. */
export function getTOCFragment(doc: unknown, id: string): unknown {
  const d = doc as ElementFinder | null;
  if (!d) return null;
  const byId = d.getElementById?.(id);
  if (byId) return byId;
  try {
    return d.querySelector?.(`[name="${id.replace(/["\\]/g, "\\$&")}"]`) ?? null;
  } catch {
    return null;
  }
}

class EpubBook {
  sections: Section[] = [];
  manifest: ManifestItem[] = [];
  spine: SpineItem[] = [];
  book: Book = { sections: [] };
  private loader!: ResourceLoader;
  private readonly members: MemberIndex;
  private coverItem: ManifestItem | undefined;

  constructor(
    private readonly zip: ZipLoader,
    private readonly adapter: DOMAdapter,
    private readonly urls: URLFactory,
  ) {
    this.members = new MemberIndex(zip.entries);
  }

  private async loadXml(path: string, missing: string): Promise<DOMDocumentLike> {
    const member = this.members.find(path);
    const text = member ? await this.zip.loadText(member.filename) : null;
    if (text === null) throw new CorruptedFileError(missing, "epub");
    let doc: DOMDocumentLike;
    try {
      doc = parseXmlText(this.adapter, text);
    } catch (error) {
      const reason = error instanceof Error ? error.message.replace(/^XML parsing error:\s*/, "") : String(error);
      throw new ParseError(`XML parsing error in ${path}: ${reason}`, "epub");
    }
    const error = parserErrorText(doc);
    if (error !== undefined) throw new ParseError(`XML parsing error in ${path}: ${error}`, "epub");
    return doc;
  }

  async init(): Promise<Book> {
    const mark = timer("init timing");
    const container = await this.loadXml(CONTAINER, "Failed to load container.xml");
    mark("container");
    const rootfile = descendantsNamed(container, "rootfile").find(
      (r) => (r.namespaceURI ?? NS.container) === NS.container && attr(r, "media-type") === MEDIA.opf,
    );
    const opfPath = rootfile ? attr(rootfile, "full-path") : undefined;
    if (!opfPath) throw new CorruptedFileError("No package document found", "epub");
    const opf = await this.loadXml(opfPath, "Failed to load OPF");
    mark("opf");

    const pkg = opf.documentElement as XmlElement | null;
    const ns = pkg?.namespaceURI === NS.opf ? NS.opf : undefined;
    const manifestEl = childrenNamed(pkg, "manifest", ns)[0];
    for (const item of childrenNamed(manifestEl, "item", ns)) {
      const raw = attr(item, "href") ?? "";
      const resolved = resolveEpubHref(raw, opfPath);
      const member = this.members.find(resolved) ?? this.members.find(raw);
      const entry: ManifestItem = {
        id: attr(item, "id") ?? "",
        href: member?.filename ?? resolved,
        mediaType: attr(item, "media-type") ?? "",
        properties: words(attr(item, "properties")),
      };
      const overlay = attr(item, "media-overlay");
      if (overlay) entry.mediaOverlay = overlay;
      this.manifest.push(entry);
    }
    const spineEl = childrenNamed(pkg, "spine", ns)[0];
    for (const ref of childrenNamed(spineEl, "itemref", ns)) {
      const spineItem: SpineItem = { idref: attr(ref, "idref") ?? "", properties: words(attr(ref, "properties")) };
      const linear = attr(ref, "linear");
      if (linear !== undefined) spineItem.linear = linear;
      this.spine.push(spineItem);
    }
    mark("manifest-spine", { manifest: this.manifest.length, spine: this.spine.length });

    this.loader = new ResourceLoader(this.manifest, this.zip, this.members, this.adapter, this.urls);
    this.coverItem = this.findCover();
    mark("resource-loader");
    this.sections = this.makeSections();
    mark("sections", { sections: this.sections.length });

    const nav = await this.readNavigation();
    mark("nav");
    const ncx = nav.toc ? {} : await this.readNcx();
    mark("ncx");
    const { metadata, rendition } = readPackageMetadata(opf);
    mark("metadata");

    const book: Book & Record<string, unknown> = {
      sections: this.sections,
      metadata,
      rendition,
      resolveHref: (href) => this.resolveHref(href),
      isExternal: isExternalHref,
      splitTOCHref: splitHref,
      getTOCFragment,
      getCover: () => this.getCover(),
      getCoverImageSrcs: () => (this.coverItem ? [this.coverItem.href] : []),
      destroy: () => this.loader.destroy(),
    };
    const toc = nav.toc ?? ncx.toc;
    if (toc) book.toc = toc;
    const pageList = nav.pageList ?? ncx.pageList;
    if (pageList) book.pageList = pageList;
    if (nav.landmarks) book.landmarks = nav.landmarks;
    const dir = spineEl ? attr(spineEl, "page-progression-direction") : undefined;
    if (dir) book.dir = dir;
    mark("complete", { sections: this.sections.length, toc: flattenTOC(book.toc).length });
    this.book = book;
    return book;
  }

  private makeSections(): Section[] {
    const byId = new Map(this.manifest.map((m) => [m.id, m]));
    const coverSrcs = this.coverItem ? [this.coverItem.href] : [];
    const sections: Section[] = [];
    this.spine.forEach((ref, position) => {
      const item = byId.get(ref.idref);
      if (!item) return;
      const raw = async () => (await this.zip.loadText(item.href)) ?? "";
      const section: Section = {
        id: item.href,
        format: "xhtml",
        size: this.zip.getSize(item.href),
        cfi: `/6/${2 * (position + 1)}`,
        load: () => this.loader.loadItem(item),
        unload: () => this.loader.unref(item.href),
        loadText: raw,
        createDocument: raw,
        getDocument: async () => createMarkupDocument(parseMarkup(await raw(), this.adapter), this.adapter),
        getSegments: async () => extractSegments(parseMarkup(await raw(), this.adapter)),
        getBlocks: async () => {
          const markup = await this.loader.loadItem(item);
          this.loader.unref(item.href);
          return extractBlocks(parseMarkup(markup, this.adapter), {}, { coverImageSrcs: coverSrcs });
        },
        resolveHref: (href) => resolveEpubHref(href, item.href),
      };
      if (ref.linear !== undefined) section.linear = ref.linear;
      sections.push(section);
    });
    return sections;
  }

  /** Replaces the path part of a TOC href by the archive member it names, keeping the fragment. */
  private memberHref = (href: string): string => {
    const [path, fragment] = splitHref(href);
    const member = path ? this.members.find(path) : undefined;
    const base = member?.filename ?? path;
    return fragment === null ? base : `${base}#${fragment}`;
  };

  private normalizeEntries<T extends { href: string; subitems?: T[] }>(list: T[] | undefined): T[] | undefined {
    return list?.map((e) => {
      const out = { ...e, href: this.memberHref(e.href) };
      if (e.subitems) out.subitems = this.normalizeEntries(e.subitems)!;
      return out;
    });
  }

  private async readNavigation(): Promise<Navigation> {
    const navItem = this.manifest.find((m) => m.properties.includes("nav"));
    if (!navItem) return {};
    try {
      const doc = await this.loadXml(navItem.href, `Failed to load ${navItem.href}`);
      const nav = readNavDocument(doc, navItem.href);
      const out: Navigation = {};
      if (nav.toc) out.toc = this.normalizeEntries(nav.toc)!;
      if (nav.pageList) out.pageList = this.normalizeEntries(nav.pageList)!;
      if (nav.landmarks) out.landmarks = nav.landmarks;
      return out;
    } catch (error) {
      console.warn("Failed to parse navigation:", error);
      return {};
    }
  }

  private async readNcx(): Promise<Navigation> {
    const ncxItem = this.manifest.find((m) => m.mediaType === MEDIA.ncx);
    if (!ncxItem) return {};
    try {
      const text = await this.zip.loadText(ncxItem.href);
      if (text === null) throw new CorruptedFileError(`Failed to load ${ncxItem.href}`, "epub");
      const toc = scanNcx(text, "navMap", ncxItem.href);
      const pageList = scanNcx(text, "pageList", ncxItem.href);
      const out: Navigation = {};
      if (toc.length > 0) out.toc = toc;
      if (pageList.length > 0) out.pageList = pageList;
      if (!out.toc && !out.pageList) {
        const doc = await this.loadXml(ncxItem.href, `Failed to load ${ncxItem.href}`);
        Object.assign(out, readNcxDocument(doc, ncxItem.href));
      }
      return out;
    } catch (error) {
      console.warn("Failed to parse NCX:", error);
      return {};
    }
  }

  private findCover(): ManifestItem | undefined {
    const images = this.manifest.filter((m) => m.mediaType.startsWith("image/"));
    return (
      this.manifest.find((m) => m.properties.includes("cover-image")) ??
      images.find((m) => m.id === "cover") ??
      images.find((m) => m.href.toLowerCase().includes("cover")) ??
      images[0]
    );
  }

  private async getCover() {
    if (!this.coverItem) return null;
    const blob = await this.zip.loadBlob(this.coverItem.href, this.coverItem.mediaType);
    return blob ? makeBlob(new Uint8Array(await blob.arrayBuffer()), this.coverItem.mediaType) : null;
  }

  private resolveHref(href: string): ResolvedHref | null {
    const [path, fragment] = splitHref(href);
    const wanted = normalizeEpubPath(path);
    const item = this.loader.findResourceItem(wanted);
    let index = item ? this.sections.findIndex((s) => s.id === item.href) : -1;
    if (index < 0 && wanted) {
      index = this.sections.findIndex((s) => {
        const id = normalizeEpubPath(String(s.id));
        return id === wanted || id.endsWith(`/${wanted}`);
      });
    }
    if (index < 0) return null;
    return {
      index,
      anchor: (doc) => (fragment ? getTOCFragment(doc, fragment) : 0),
    };
  }
}

export class EpubParser implements BookParser {
  readonly priority = 10;

  async canParse(input: BookInput): Promise<boolean> {
    try {
      if (typeof input === "string") return input.toLowerCase().endsWith(".epub");
      const name = inputName(input);
      if (name !== undefined && name.toLowerCase().endsWith(".epub")) return true;
      if (!isBlobLike(input) && !isByteBuffer(input)) return false;
      const blob = toBlobLike(input);
      if (!(await isZip(blob))) return false;
      return (await openZipLoader(blob)).entries.some((e) => e.filename === CONTAINER);
    } catch {
      return false;
    }
  }

  async parse(input: BookInput, options: ParserOptions): Promise<Book> {
    const mark = timer("parse timing");
    // Every member read is capped; callers may lower the cap (the default suits the web view's memory).
    const maxMemberBytes = typeof options["maxMemberBytes"] === "number" ? options["maxMemberBytes"] : undefined;
    let source: unknown = input;
    const kind = typeof input === "string" ? "url" : "binary";
    if (typeof input === "string") {
      // A URL is read only from the page's own origin or a blob: URL; a whole archive is held to the member cap.
      const maxBytes = maxMemberBytes ?? DEFAULT_MAX_MEMBER_BYTES;
      const bytes = await fetchUrlInput(input, { base: pageAddress(), maxBytes, format: "epub" });
      mark("fetch", { input: kind, bytes: bytes.byteLength });
      source = bytes;
    } else if (!isBlobLike(input) && !isByteBuffer(input)) {
      throw new UnsupportedInputError("Unsupported input type for EPUB parser");
    }
    const zip = await openZipLoader(toBlobLike(source), maxMemberBytes ? { maxMemberBytes } : {});
    mark("zip-loader", { input: kind, members: zip.entries.length });
    const { domAdapter, urlFactory } = options;
    if (!domAdapter || !urlFactory) throw new AdapterRequiredError("domAdapter and urlFactory");
    const book = await new EpubBook(zip, domAdapter, urlFactory).init();
    mark("complete", { sections: book.sections.length, toc: flattenTOC(book.toc).length });
    return book;
  }
}

export const createEpubParser = (): EpubParser => new EpubParser();
