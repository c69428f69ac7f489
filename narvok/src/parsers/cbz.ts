// The CBZ parser: a ZIP of page images becomes a fixed-layout book whose pages are read only when requested.
// Comic metadata comes from a root "ComicInfo.xml" or, field by field as a fallback, from the ComicBookInfo JSON
// in the archive comment. Pages are in natural order, as the host orders them when it imports a comic.
import { AdapterRequiredError, ParseError, UnsupportedInputError } from "../core/errors";
import { sniffImageSize } from "../core/image-size";
import { boundPicture, REFUSED_PICTURE_SIZE } from "../core/picture-bounds";
import { mediaTypeOfUrl } from "../core/media-types";
import type {
  Book,
  BookInput,
  BookMetadata,
  BookParser,
  DOMAdapter,
  FixedDocument,
  ParserOptions,
  TOCItem,
} from "../core/model";
import { naturalLess } from "../core/natural-order";
import { parseXmlDocument } from "../core/xml-subset";
import { inputName, isBlobLike, isByteBuffer, toBlobLike, type BlobLike } from "./blob";
import { elementsByName } from "./fb2-convert";
import { isZip, openZipLoader, type ZipLoader } from "./zip";

const PAGE_EXTENSIONS = [".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".svg", ".avif"];
const DEFAULT_PAGE = { width: 1000, height: 1414 };

export const isPageImageName = (name: string) => PAGE_EXTENSIONS.some((ext) => name.toLowerCase().endsWith(ext));

export interface ComicMetadata {
  title?: string;
  publisher?: string;
  language?: string;
  author?: string;
  series?: string;
  seriesPosition?: string;
  seriesTotal?: string;
}

export interface CbzPage {
  index: number;
  width: number;
  height: number;
  label: string;
}

export interface CbzPageImage {
  pageIndex: number;
  width: number;
  height: number;
  src: string;
  mimeType: string;
  alt: string;
}

export interface CbzFixedDocument extends FixedDocument {
  getPage(index: number): Promise<CbzPage>;
  getPages(): Promise<CbzPage[]>;
  getPageImage(index: number): Promise<CbzPageImage>;
  /** Drops a page's decoded image; asking for the page again reads it anew. */
  releasePage(index: number): void;
  /** The pages whose images are held, in index order. */
  loadedPageIndexes(): number[];
  destroy(): void;
}

function comicInfoOf(xml: string | null, adapter: DOMAdapter): ComicMetadata {
  if (!xml?.trim()) return {};
  try {
    const doc = parseXmlDocument(adapter, xml);
    if (elementsByName(doc, "parsererror").length > 0) return {};
    const field = (name: string) => elementsByName(doc, name)[0]?.textContent?.trim() || undefined;
    return {
      title: field("Title"),
      publisher: field("Publisher"),
      language: field("LanguageISO"),
      author: field("Writer"),
      series: field("Series"),
      seriesPosition: field("Number"),
      seriesTotal: field("Count"),
    };
  } catch {
    return {};
  }
}

function comicBookInfoOf(comment: string | null): ComicMetadata {
  if (!comment?.trim()) return {};
  try {
    const info = (JSON.parse(comment) as Record<string, unknown>)?.["ComicBookInfo/1.0"] as
      | Record<string, unknown>
      | undefined;
    if (!info || typeof info !== "object") return {};
    const text = (v: unknown) => (typeof v === "string" && v ? v : undefined);
    const credits = Array.isArray(info["credits"])
      ? (info["credits"] as { person?: unknown; role?: unknown }[])
          .map((c) => `${String(c?.person ?? "")} (${String(c?.role ?? "")})`)
          .join(", ")
      : undefined;
    return {
      title: text(info["title"]),
      publisher: text(info["publisher"]),
      language: text(info["language"]),
      author: credits || undefined,
      series: text(info["series"]),
      seriesPosition: info["issue"] !== undefined && info["issue"] !== null ? String(info["issue"]) : undefined,
    };
  } catch {
    return {};
  }
}

function bookMetadata(info: ComicMetadata, fallback: ComicMetadata): BookMetadata {
  const pick = (key: keyof ComicMetadata) => info[key] ?? fallback[key];
  const metadata: BookMetadata = {};
  const title = pick("title");
  if (title) metadata.title = title;
  const publisher = pick("publisher");
  if (publisher) metadata.publisher = publisher;
  const language = pick("language");
  if (language) metadata.language = language;
  const author = pick("author");
  if (author) metadata.author = [{ name: author }];
  const series = pick("series");
  if (series)
    metadata.belongsTo = { series: { name: series, position: pick("seriesPosition"), total: pick("seriesTotal") } };
  return metadata;
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function fixedDocument(zip: ZipLoader, names: string[]): CbzFixedDocument {
  const loads = new Map<number, Promise<{ page: CbzPage; image: CbzPageImage }>>();
  const load = (index: number) => {
    if (!Number.isInteger(index) || index < 0 || index >= names.length) {
      throw new RangeError(`Invalid CBZ page index ${index}`);
    }
    let pending = loads.get(index);
    if (!pending) {
      pending = (async () => {
        const name = names[index]!;
        const mimeType = mediaTypeOfUrl(name);
        const blob = await zip.loadBlob(name, mimeType);
        if (!blob) throw new ParseError(`Failed to load ${name}`, "cbz");
        // A page past the bound its own header gives becomes ours before anything decodes it.
        const { bytes, type, replaced } = boundPicture(new Uint8Array(await blob.arrayBuffer()), mimeType);
        const size = replaced ? REFUSED_PICTURE_SIZE : (sniffImageSize(bytes) ?? DEFAULT_PAGE);
        return {
          page: { index, width: size.width, height: size.height, label: name },
          image: {
            pageIndex: index,
            ...size,
            src: `data:${type};base64,${base64Of(bytes)}`,
            mimeType: type,
            alt: name,
          },
        };
      })();
      loads.set(index, pending);
    }
    return pending;
  };
  return {
    kind: "fixed-document",
    format: "cbz",
    pageCount: names.length,
    getPage: async (index) => (await load(index)).page,
    getPages: async () => {
      const pages: CbzPage[] = [];
      for (let i = 0; i < names.length; i++) pages.push((await load(i)).page);
      return pages;
    },
    getPageImage: async (index) => (await load(index)).image,
    releasePage: (index) => void loads.delete(index),
    loadedPageIndexes: () => [...loads.keys()].sort((a, b) => a - b),
    destroy: () => loads.clear(),
  };
}

export class CbzParser implements BookParser {
  readonly priority = 0;

  async canParse(input: BookInput): Promise<boolean> {
    if (typeof input === "string") return input.toLowerCase().endsWith(".cbz");
    const name = inputName(input);
    if (name !== undefined) return name.toLowerCase().endsWith(".cbz");
    if (!isBlobLike(input) && !isByteBuffer(input)) return false;
    try {
      const blob = toBlobLike(input);
      if (!(await isZip(blob))) return false;
      return (await openZipLoader(blob)).entries.some((e) => isPageImageName(e.filename));
    } catch {
      return false;
    }
  }

  async parse(input: BookInput, options: ParserOptions): Promise<Book> {
    if (typeof input === "string") {
      throw new UnsupportedInputError("CBZ parser cannot parse URL strings; provide a File, Blob, or ArrayBuffer");
    }
    const adapter = options.domAdapter;
    if (!adapter) throw new AdapterRequiredError("domAdapter");
    const zip = await openZipLoader(toBlobLike(input) as BlobLike);
    const names = zip.entries
      .map((e) => e.filename)
      .filter(isPageImageName)
      .sort(naturalLess);
    if (names.length === 0) throw new ParseError("No image files found in archive", "cbz");

    const infoName = zip.entries.find((e) => e.filename.toLowerCase() === "comicinfo.xml")?.filename;
    const [infoXml, comment] = await Promise.all([
      infoName ? zip.loadText(infoName) : Promise.resolve(null),
      zip.getComment().catch(() => null),
    ]);
    const metadata = bookMetadata(comicInfoOf(infoXml, adapter), comicBookInfoOf(comment));
    const toc: TOCItem[] = names.map((n) => ({ label: n, href: n }));
    const fixed = fixedDocument(zip, names);
    return {
      sections: [],
      toc,
      pageList: toc.map((t) => ({ ...t })),
      metadata,
      rendition: { layout: "pre-paginated" },
      fixedDocument: fixed,
      getCover: () => zip.loadBlob(names[0]!, mediaTypeOfUrl(names[0]!)),
      resolveHref: (href) => {
        const index = names.indexOf(href);
        return index >= 0 ? { index } : null;
      },
      splitTOCHref: (href) => {
        const index = names.indexOf(href);
        return [index >= 0 ? index : href, null];
      },
      destroy: () => fixed.destroy(),
    };
  }
}

export const createCbzParser = (): CbzParser => new CbzParser();
