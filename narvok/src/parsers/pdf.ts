// The PDF parser of the registry: a PDF file becomes a fixed-layout book whose pages, text and display lists come
// from `PdfDocument`, with its outline as table of contents and its page labels as page list.
import { ParseError, UnsupportedInputError } from "../core/errors";
import type { Book, BookInput, BookParser, ParserOptions, TOCItem } from "../core/model";
import { headBytes, inputName, isBlobLike, isByteBuffer } from "./blob";
import { PdfDocument, type PdfPage } from "./pdf-document";
import type { FixedPage, PdfFixedDocument } from "../core/pdf-fixed-document";
import type { PdfRuntime } from "./pdf-filters";
import type { PdfOutlineItem } from "./pdf-navigation";
import { defaultPdfRuntime } from "./pdf-runtime";

export {
  isPdfFixedDocument,
  type FixedPage,
  type PageTextRun,
  type PdfFixedDocument,
  type PdfPageTextRecord,
} from "../core/pdf-fixed-document";

const pathOf = (text: string) => text.split(/[?#]/)[0]!.toLowerCase();
const PAGE_HREF = /^pdf:page:(\d+)$/;

function checkIndex(doc: PdfDocument, index: number): void {
  if (!Number.isInteger(index) || index < 0 || index >= doc.pageCount) {
    throw new RangeError(`Invalid PDF page index ${index}`);
  }
}

function fixedDocument(doc: PdfDocument): PdfFixedDocument {
  const pages = new Map<number, FixedPage>();
  const page = (index: number): FixedPage => {
    checkIndex(doc, index);
    let hit = pages.get(index);
    if (!hit) {
      const record: PdfPage = doc.getPage(index);
      const { width, height } = doc.getPageGeometry(index);
      hit = { index, width, height, rotation: 0, pageRotation: record.rotate };
      pages.set(index, hit);
    }
    return hit;
  };
  return {
    kind: "fixed-document",
    format: "pdf",
    pdf: doc,
    pageCount: doc.pageCount,
    getPage: async (index) => page(index),
    getPages: async () => Array.from({ length: doc.pageCount }, (_, i) => page(i)),
    getPageText: async (index) => {
      checkIndex(doc, index);
      const text = await doc.getPageText(index);
      return {
        ...text,
        runs: text.runs.map((r) => ({
          text: r.text,
          transform: [r.fontSize, 0, 0, r.fontSize, r.x, r.y],
          width: r.width,
          height: r.fontSize,
          fontSize: r.fontSize,
          fontFamily: r.fontFamily,
          fontWeight: r.fontWeight,
          fontStyle: r.fontStyle,
        })),
      };
    },
    getPageDisplayList: async (index) => {
      checkIndex(doc, index);
      return doc.getPageDisplayList(index);
    },
    destroy: () => {
      pages.clear();
      doc.clearCaches();
    },
  };
}

function tocOf(doc: PdfDocument): TOCItem[] {
  let outline: PdfOutlineItem[] = [];
  try {
    outline = doc.getOutline();
  } catch {
    // A broken outline leaves the book its page list as contents.
  }
  if (outline.length === 0) {
    return Array.from({ length: doc.pageCount }, (_, i) => ({ label: `Page ${i + 1}`, href: `pdf:page:${i}` }));
  }
  const convert = (items: PdfOutlineItem[], path: string): TOCItem[] =>
    items.map((item, i) => {
      const position = path ? `${path}.${i}` : String(i);
      const d = item.destination;
      const href =
        d?.type === "explicit" && d.pageIndex !== null
          ? `pdf:page:${Math.min(d.pageIndex, Math.max(0, doc.pageCount - 1))}`
          : (item.url ?? `pdf:outline:${position}`);
      const toc: TOCItem = { label: item.title, href };
      if (item.items.length > 0) toc.subitems = convert(item.items, position);
      return toc;
    });
  return convert(outline, "");
}

export class PdfParser implements BookParser {
  readonly priority = 20;

  async canParse(input: BookInput): Promise<boolean> {
    try {
      if (typeof input === "string") return pathOf(input).endsWith(".pdf");
      const name = inputName(input);
      if (name !== undefined && name.toLowerCase().endsWith(".pdf")) return true;
      let head: Uint8Array;
      if (isByteBuffer(input)) head = headBytes(input, 5);
      else if (isBlobLike(input)) head = new Uint8Array(await input.slice(0, 5).arrayBuffer());
      else return false;
      return String.fromCharCode(...head) === "%PDF-";
    } catch {
      return false;
    }
  }

  async parse(input: BookInput, options: ParserOptions = {}): Promise<Book> {
    if (typeof input === "string") {
      throw new UnsupportedInputError("PDF parser cannot parse URL strings; provide a File, Blob, or ArrayBuffer");
    }
    if (!isByteBuffer(input) && !isBlobLike(input)) {
      throw new UnsupportedInputError("PDF parser expects a File, Blob, or ArrayBuffer");
    }
    const name = inputName(input);
    let doc: PdfDocument;
    try {
      const bytes = isByteBuffer(input)
        ? input instanceof Uint8Array
          ? input
          : new Uint8Array(input)
        : new Uint8Array(await input.arrayBuffer());
      const runtime = (options["runtime"] as PdfRuntime | undefined) ?? defaultPdfRuntime();
      doc = await PdfDocument.load(bytes, {
        ...(runtime ? { runtime } : {}),
        cache: options["cache"] !== false,
        embeddedFonts: options["embeddedFonts"] !== false,
      });
    } catch (e) {
      throw new ParseError(`Failed to parse PDF: ${e instanceof Error ? e.message : String(e)}`, "pdf");
    }
    const fixed = fixedDocument(doc);
    let labels: string[];
    try {
      labels = doc.getPageLabels();
    } catch {
      labels = Array.from({ length: doc.pageCount }, (_, i) => String(i + 1));
    }
    return {
      sections: [],
      toc: tocOf(doc),
      pageList: labels.map((label, i) => ({ label, href: `pdf:page:${i}` })),
      metadata: { title: name ?? "PDF Document", format: "pdf", pdfVersion: doc.version },
      rendition: { layout: "pre-paginated" },
      fixedDocument: fixed,
      resolveHref: (href) => {
        const m = PAGE_HREF.exec(href);
        if (!m) return null;
        const index = Number(m[1]);
        return index < doc.pageCount ? { index } : null;
      },
      splitTOCHref: (href) => {
        const m = PAGE_HREF.exec(href);
        return [m ? Number(m[1]) : href, null];
      },
      destroy: () => fixed.destroy(),
    };
  }
}

export const createPdfParser = (): PdfParser => new PdfParser();
