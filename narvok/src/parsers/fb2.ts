// The FB2 and FBZ parser. The main body is cut into one section per top-level element, every further body
// (notes, comments) into one non-linear section, and any of them past a section bound or of more blocks than a piece
// into pieces (fb2-pieces.ts); links resolve by section number or element id. Images are data URLs, so the parser
// needs the DOM adapter but no URL factory, and never fetches anything.
import { AdapterRequiredError, LimitExceededError, ParseError, UnsupportedInputError } from "../core/errors";
import { MAX_FB2_DOCUMENT_BYTES, markupLengthWithoutDataUrls } from "../core/limits";
import { createMarkupDocument, parseMarkup } from "../core/markup";
import { nodeText } from "../core/metadata";
import { timedStage, type StageListener } from "../core/stages";
import { parseXmlDocument } from "../core/xml-subset";
import type {
  Book,
  BookInput,
  BookMetadata,
  BookParser,
  Contributor,
  DOMAdapter,
  DOMNodeLike,
  ParserOptions,
  ResolvedHref,
  Section,
  TOCItem,
} from "../core/model";
import { headBytes, inputName, isBlobLike, isByteBuffer, makeBlob, toBlobLike, type BlobLike } from "./blob";
import { attributeOf, elementsByName, escapeAttributeValue, Fb2Converter, type TakenBinary } from "./fb2-convert";
import { checkFb2Nesting, cutFb2Pieces, idsOf, takeBinaries, type Fb2Piece } from "./fb2-pieces";
import { firstXhtmlElement, xhtmlIds, xhtmlTextOf, type XhtmlNode } from "./fb2-xhtml";
import { pieceBlockIds } from "./section-pieces";
import { extractBlocks } from "../core/blocks";
import { isZip, openZipLoader } from "./zip";

const XHTML_NS = "http://www.w3.org/1999/xhtml";
const FB2_SUFFIXES = [".fb2", ".fbz", ".fb2.zip"];

const hasFb2Suffix = (name: string) => FB2_SUFFIXES.some((s) => name.toLowerCase().endsWith(s));

/**
 * Decodes FB2 bytes by the encoding its XML declaration names (many FB2 files are windows-1251 or koi8-r),
 * falling back to UTF-8 for an absent or unknown label. A byte-order mark wins over the declaration.
 */
export function decodeFb2Bytes(bytes: Uint8Array): string {
  const head = String.fromCharCode(...bytes.subarray(0, 200));
  const label = /^\s*<\?xml[^>]*\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["']/.exec(head)?.[1];
  const hasBom = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  if (label && !hasBom) {
    try {
      return new TextDecoder(label).decode(bytes);
    } catch {
      // Unknown label: read as UTF-8.
    }
  }
  return new TextDecoder("utf-8").decode(bytes);
}

function childElements(node: DOMNodeLike, adapter: DOMAdapter): DOMNodeLike[] {
  return Array.from(adapter.getChildNodes?.(node) ?? node.children ?? []).filter((n) => n.nodeType === 1);
}

function firstByName(parent: DOMNodeLike | undefined, name: string): DOMNodeLike | undefined {
  return parent ? elementsByName(parent, name)[0] : undefined;
}

function textOf(parent: DOMNodeLike | undefined, name: string): string | undefined {
  const text = nodeText(firstByName(parent, name));
  return text || undefined;
}

function person(element: DOMNodeLike): Contributor | undefined {
  const nickname = textOf(element, "nickname");
  if (nickname) return { name: nickname };
  const first = textOf(element, "first-name");
  const middle = textOf(element, "middle-name");
  const last = textOf(element, "last-name");
  const name = [first, middle, last].filter(Boolean).join(" ");
  if (!name) return undefined;
  const record: Contributor = { name };
  if (last) {
    const given = [first, middle].filter(Boolean).join(" ");
    record.sortAs = given ? `${last}, ${given}` : last;
  }
  return record;
}

function dateOf(parent: DOMNodeLike | undefined): string | undefined {
  const date = firstByName(parent, "date");
  if (!date) return undefined;
  return attributeOf(date, "value") || nodeText(date) || undefined;
}

function sectionDocument(content: string, bodyName: string | undefined): string {
  const bodyClass = bodyName ? ` class="${escapeAttributeValue(bodyName)}BodyType"` : "";
  return `<?xml version="1.0" encoding="UTF-8"?><html xmlns="${XHTML_NS}"><head></head><body${bodyClass}>${content}</body></html>`;
}

function dataUrlBlob(src: string): BlobLike | null {
  // Only the book's own data URLs are read: a cover that names an outside address is not fetched.
  const match = /^data:([^;,]*)(;base64)?,(.*)$/s.exec(src);
  if (!match) return null;
  try {
    const text = match[2] ? atob(match[3]!.replace(/\s+/g, "")) : decodeURIComponent(match[3]!);
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    return makeBlob(bytes, match[1] || "application/octet-stream");
  } catch {
    return null;
  }
}

function documentTooLarge(): LimitExceededError {
  return new LimitExceededError("FB2 document is larger than the engine reads", "fb2-document");
}

// The document is parsed in one piece, so its bytes are bounded before any parsing: counted as the member inflates
// for a zipped book, the file's own size otherwise.
async function readFb2Text(input: BlobLike): Promise<string> {
  if (await isZip(input)) {
    let refused = false;
    const zip = await openZipLoader(input, {
      maxMemberBytes: MAX_FB2_DOCUMENT_BYTES,
      onMemberTooLarge: () => void (refused = true),
    });
    const member = zip.entries.find((e) => e.filename.toLowerCase().endsWith(".fb2"));
    if (!member) throw new ParseError("No .fb2 file found in archive", "fb2");
    const blob = await zip.loadBlob(member.filename);
    if (!blob) throw refused ? documentTooLarge() : new ParseError("Failed to load FB2 content", "fb2");
    return decodeFb2Bytes(new Uint8Array(await blob.arrayBuffer()));
  }
  if (input.size > MAX_FB2_DOCUMENT_BYTES) throw documentTooLarge();
  return decodeFb2Bytes(new Uint8Array(await input.arrayBuffer()));
}

export class Fb2Parser implements BookParser {
  readonly priority = 5;

  async canParse(input: BookInput): Promise<boolean> {
    if (typeof input === "string") return hasFb2Suffix(input);
    const name = inputName(input);
    if (name !== undefined && hasFb2Suffix(name)) return true;
    if (isByteBuffer(input) && new TextDecoder("utf-8").decode(headBytes(input, 1024)).includes("<FictionBook")) {
      return true;
    }
    if (!isBlobLike(input) && !isByteBuffer(input)) return false;
    try {
      const blob = toBlobLike(input);
      if (!(await isZip(blob))) return false;
      const zip = await openZipLoader(blob);
      return zip.entries.some((e) => e.filename.toLowerCase().endsWith(".fb2"));
    } catch {
      return false;
    }
  }

  async parse(input: BookInput, options: ParserOptions): Promise<Book> {
    const adapter = options.domAdapter;
    if (!adapter) throw new AdapterRequiredError("domAdapter");
    if (typeof input === "string") {
      throw new UnsupportedInputError("FB2 parser cannot parse URL strings; provide a File, Blob, or ArrayBuffer");
    }
    const stage = options.onStage;
    const { metadata, coverSrc, bodies } = await readFb2Content(
      await timedStage(stage, "fb2-read", () => readFb2Text(toBlobLike(input))),
      adapter,
      stage,
    );
    const sections = await timedStage(stage, "fb2-sections", () =>
      sectionsOf(bodies, adapter, untitledLabelOf(options)),
    );
    return bookOf(sections, metadata, coverSrc);
  }
}

export const createFb2Parser = (): Fb2Parser => new Fb2Parser();

// A chapter without a title is named by its number in the reader's own language when the caller gives the words.
function untitledLabelOf(options: ParserOptions): (n: number) => string {
  const given = options.untitledSectionLabel;
  return typeof given === "function" ? (n) => String((given as (n: number) => unknown)(n)) : (n) => `Section ${n}`;
}

function readMetadata(doc: DOMNodeLike, converter: Fb2Converter): BookMetadata {
  const metadata: BookMetadata = {};
  const titleInfo = firstByName(doc, "title-info");
  const documentInfo = firstByName(doc, "document-info");
  const publishInfo = firstByName(doc, "publish-info");
  const set = <K extends keyof BookMetadata>(key: K, value: BookMetadata[K] | undefined) => {
    if (value !== undefined && value !== "" && !(Array.isArray(value) && value.length === 0)) metadata[key] = value;
  };
  set("title", textOf(titleInfo, "book-title"));
  set("language", textOf(titleInfo, "lang"));
  const people = (name: string) =>
    titleInfo
      ? elementsByName(titleInfo, name)
          .map(person)
          .filter((p): p is Contributor => !!p)
      : [];
  set("author", people("author"));
  set("translator", people("translator"));
  set("subject", titleInfo ? elementsByName(titleInfo, "genre").map(nodeText).filter(Boolean) : []);
  set("published", dateOf(titleInfo));
  const annotation = firstByName(titleInfo, "annotation");
  if (annotation) set("description", converter.convertChildren(annotation, "section").trim());
  set("identifier", textOf(documentInfo, "id"));
  set("modified", dateOf(documentInfo));
  set("publisher", textOf(publishInfo, "publisher"));
  return metadata;
}

const NON_ASCII = /[^\0-\x7f]/;
const encoder = new TextEncoder();

/** UTF-8 bytes of a text; one scan answers for a text all ASCII, as most of a Latin-script book's sections are. */
const utf8Length = (text: string) => (NON_ASCII.test(text) ? encoder.encode(text).length : text.length);

function makeSection(index: number, xhtml: string, adapter: DOMAdapter, linear?: string, piece = 0): Section {
  const section: Section = {
    id: index,
    // The text markup's bytes: pictures carried inline as data URLs are bounded with the book's images.
    size: utf8Length(xhtml) - (xhtml.length - markupLengthWithoutDataUrls(xhtml)),
    format: "xhtml",
    load: async () => xhtml,
    createDocument: async () => xhtml,
    getDocument: async () => createMarkupDocument(parseMarkup(xhtml, adapter), adapter),
  };
  if (linear !== undefined) section.linear = linear;
  // A later piece of a cut chapter hands out its blocks itself, their generated ids marked with the piece.
  if (piece > 0)
    section.getBlocks = async () => pieceBlockIds(extractBlocks((await section.getDocument!())!.nodes), piece);
  return section;
}

/** A body converted to XHTML, with what its section needs of the FictionBook document. */
interface ConvertedBody {
  name: string | undefined;
  nodes: XhtmlNode[];
  /** The node text of the body's first title (later bodies are labelled by it). */
  title: string;
}

/** What the book keeps of the FictionBook document: metadata, the cover's source and each body as XHTML. */
interface Fb2Content {
  metadata: BookMetadata;
  coverSrc: string | undefined;
  bodies: ConvertedBody[];
}

// Everything the book needs of the parsed document is taken here, in this frame alone: once it returns, neither the
// document nor its images are held by anything, and they can go while the bodies are parsed again and cut.
async function readFb2Content(fileText: string, adapter: DOMAdapter, stage?: StageListener): Promise<Fb2Content> {
  // The images leave the document before it is parsed: measured and bounded apart from the text, and never held
  // by the XML parser's tree.
  const { text, binaries } = await timedStage(stage, "fb2-binaries", () => takeBinaries(fileText));
  await timedStage(stage, "fb2-nesting", () => checkFb2Nesting(text));
  const doc = await timedStage(stage, "fb2-xml", () => parseXmlDocument(adapter, text));
  return timedStage(stage, "fb2-convert", () => convertDocument(doc, adapter, binaries));
}

function convertDocument(doc: DOMNodeLike, adapter: DOMAdapter, binaries: Map<string, TakenBinary>): Fb2Content {
  if (elementsByName(doc, "parsererror").length > 0) throw new ParseError("Failed to parse FB2 XML", "fb2");
  const converter = new Fb2Converter(doc, adapter, binaries);
  const root = (doc as { documentElement?: DOMNodeLike | null }).documentElement ?? doc;
  const bodies = childElements(root, adapter)
    .filter((n) => n.localName === "body")
    .map((body, w): ConvertedBody => {
      const name = attributeOf(body, "name") ?? (w > 0 ? "notes" : undefined);
      return { name, nodes: converter.bodyNodes(body), title: w > 0 ? nodeText(elementsByName(body, "title")[0]) : "" };
    });

  const coverImage = firstByName(firstByName(firstByName(doc, "title-info"), "coverpage"), "image");
  return {
    metadata: readMetadata(doc, converter),
    coverSrc: coverImage ? converter.getImageSrc(coverImage) : undefined,
    bodies,
  };
}

interface Fb2Sections {
  sections: Section[];
  toc: TOCItem[];
  ids: Map<string, number>;
}

const collapsed = (text: string) => text.replace(/[\t\n\f\r ]+/g, " ").trim();

// The converter's nodes stand for its XHTML as parsed back: each top-level element of the main body a chapter, each
// later body one section, every id in them leading to its section.
function sectionsOf(bodies: ConvertedBody[], adapter: DOMAdapter, untitled: (n: number) => string): Fb2Sections {
  const sections: Section[] = [];
  const toc: TOCItem[] = [];
  const ids = new Map<string, number>();
  // One section per piece: the first takes the contents entry, and every id in a piece leads to that piece.
  const addPieces = (pieces: Fb2Piece[], label: string | undefined, bodyName: string | undefined, linear?: string) => {
    pieces.forEach((piece, i) => {
      const index = sections.length;
      if (pieces.length > 1) for (const id of idsOf(piece.xhtml)) ids.set(id, index);
      sections.push(makeSection(index, sectionDocument(piece.xhtml, bodyName), adapter, linear, i));
      if (i === 0 && label !== undefined) toc.push({ label, href: String(index) });
    });
  };

  bodies.forEach(({ name, nodes, title }, w) => {
    if (w === 0) {
      let withText = 0;
      for (const element of nodes) {
        if (element.tag === undefined) continue;
        const index = sections.length;
        // Numbered by chapter, counting only chapters that hold text: a cover page of a picture alone takes no
        // number (it made the first chapter the second) and no contents entry. A chapter cut into pieces takes one.
        const text = holdsText(element);
        if (text) withText += 1;
        const h1 = firstXhtmlElement([element], "h1");
        const label =
          (h1 && collapsed(xhtmlTextOf(h1).join(""))) ||
          boldFirstParagraph(element) ||
          (text ? untitled(withText) : undefined);
        for (const id of xhtmlIds([element])) ids.set(id, index);
        addPieces(cutFb2Pieces(element.children), label, name, name === "notes" ? "no" : undefined);
      }
      return;
    }
    const index = sections.length;
    for (const id of xhtmlIds(nodes)) ids.set(id, index);
    addPieces(cutFb2Pieces(nodes), title || `Notes ${w}`, name, "no");
  });

  return { sections, toc, ids };
}

// Stops at the first text that is not white space: asked at every level of a deeply nested chapter, gathering the
// whole text below each level cost as many copies of the chapter's text as it had levels.
function holdsText(node: XhtmlNode): boolean {
  if (node.tag === undefined) return (node.raw ?? "").trim() !== "";
  return node.children.some(holdsText);
}

/** The longest bold first paragraph taken as an untitled chapter's heading; a longer one is text. */
const BOLD_HEADING_MAX_CHARS = 80;

// Some converters write a chapter's heading as a first paragraph wholly in bold ("<p><strong>第一章 …</strong></p>")
// rather than as its title: that paragraph names the chapter.
function boldFirstParagraph(element: XhtmlNode): string | undefined {
  const first = firstTextElement(element.children);
  if (!first || first.tag !== "p") return undefined;
  const parts = first.children.filter((child) => child.tag !== undefined || (child.raw ?? "").trim() !== "");
  if (parts.length !== 1 || (parts[0]!.tag !== "strong" && parts[0]!.tag !== "b")) return undefined;
  const heading = collapsed(xhtmlTextOf(parts[0]!).join(""));
  return heading && heading.length <= BOLD_HEADING_MAX_CHARS ? heading : undefined;
}

/** The first paragraph-level element holding text, looking into the sections and blocks that wrap it. */
function firstTextElement(nodes: readonly XhtmlNode[]): XhtmlNode | undefined {
  for (const node of nodes) {
    if (node.tag === undefined || !holdsText(node)) continue;
    if (node.tag === "p") return node;
    return firstTextElement(node.children) ?? node;
  }
  return undefined;
}

// The book's functions close over what they use alone, never over a parse's documents.
function bookOf({ sections, toc, ids }: Fb2Sections, metadata: BookMetadata, coverSrc: string | undefined): Book {
  return {
    sections,
    toc,
    metadata,
    getCover: async () => (coverSrc !== undefined ? dataUrlBlob(coverSrc) : null),
    resolveHref(href: string): ResolvedHref | null {
      const hash = href.indexOf("#");
      const before = hash < 0 ? href : href.slice(0, hash);
      const after = hash < 0 ? "" : href.slice(hash + 1);
      if (before && !after && /^\d+$/.test(before.trim())) return { index: Number(before) };
      if (after) {
        const index = ids.get(after);
        if (index !== undefined) return { index, anchor: () => null };
      }
      return null;
    },
    splitTOCHref(href: string): [string, string | null] {
      const hash = href.indexOf("#");
      return hash < 0 ? [href, null] : [href.slice(0, hash), href.slice(hash + 1)];
    },
    destroy() {},
  };
}
