// `PdfDocument`: one loaded PDF file. It indexes the objects, finds the catalog, walks the page tree with the
// inherited page attributes, and serves each page's text, display list and link annotations, the outline, named
// destinations and page labels, keeping what it computed while caching is on.
//
// Invariants: (1) every decoded stream passes the stream cap, and while a page is built also that page's budget;
// (2) a reference chain is followed at most MAX_REFERENCE_DEPTH steps; (3) the page tree visits each node once.
import { identityMatrix, multiplyMatrix, type AffineMatrix } from "../core/affine";
import { ContentInterpreter, type ContentHost } from "./pdf-content";
import { mergeTextOps, type PageDisplayList, type PdfPageText, type PdfTextRun } from "./pdf-display";
import { decodeStreamBytes, type FilterContext, type PdfRuntime, type StreamDecoder } from "./pdf-filters";
import { FALLBACK_FONT, loadFont, type PdfFont } from "./pdf-fonts";
import type { PdfImage } from "./pdf-images";
import { parseContent, pdfSource, type ContentOp } from "./pdf-lexer";
import {
  pageLabels,
  readLinkAnnotations,
  readNamedDestinations,
  readOutline,
  readPageLabelRules,
  type NavigationContext,
  type PdfDestination,
  type PdfOutlineItem,
  type PdfPageAnnotations,
} from "./pdf-navigation";
import {
  DEFAULT_PDF_LIMITS,
  MAX_REFERENCE_DEPTH,
  PageBudget,
  PdfError,
  dictOf,
  entry,
  isDict,
  isName,
  isNumber,
  isRef,
  isStream,
  numberArray,
  objectKey,
  type IndirectObject,
  type PdfDict,
  type PdfLimits,
  type PdfResolver,
  type PdfStream,
  type PdfValue,
} from "./pdf-objects";
import { buildObjectIndex, isCatalog } from "./pdf-xref";

export interface PdfDocumentOptions {
  runtime?: PdfRuntime;
  /** Keep pages, contents, fonts, images and navigation once computed (true unless false). */
  cache?: boolean;
  /** Read embedded font programs as font sources for the painters. */
  embeddedFonts?: boolean;
  decodeStream?: StreamDecoder;
  limits?: Partial<PdfLimits>;
}

export interface PdfPage {
  index: number;
  object: IndirectObject;
  mediaBox: number[];
  cropBox: number[];
  rotate: 0 | 90 | 180 | 270;
  userUnit: number;
  resources: PdfDict | undefined;
}

export interface PdfPageGeometry {
  width: number;
  height: number;
  /** Moves the crop box to the origin, rotates and scales by the user unit; y stays upward. */
  transform: AffineMatrix;
}

const DEFAULT_MEDIA_BOX = [0, 0, 612, 792];

export function pageGeometry(page: PdfPage): PdfPageGeometry {
  const b = page.cropBox;
  const x0 = Math.min(b[0]!, b[2]!);
  const y0 = Math.min(b[1]!, b[3]!);
  const x1 = Math.max(b[0]!, b[2]!);
  const y1 = Math.max(b[1]!, b[3]!);
  const u = page.userUnit;
  const w = (x1 - x0) * u;
  const h = (y1 - y0) * u;
  const rotation: Record<number, AffineMatrix> = {
    0: [1, 0, 0, 1, -x0, -y0],
    90: [0, -1, 1, 0, -y0, x1],
    180: [-1, 0, 0, -1, x1, y1],
    270: [0, 1, -1, 0, y1, -x0],
  };
  const transform = multiplyMatrix([u, 0, 0, u, 0, 0], rotation[page.rotate]!);
  const swap = page.rotate === 90 || page.rotate === 270;
  return { width: swap ? h : w, height: swap ? w : h, transform };
}

export class PdfDocument implements PdfResolver {
  readonly version: string;
  readonly limits: PdfLimits;
  private readonly cacheOn: boolean;
  private readonly embeddedFonts: boolean;
  private readonly filters: FilterContext;
  private catalog?: PdfDict;
  private pages: PdfPage[] = [];
  private pageByObject = new Map<string, number>();
  private fontNumber = 0;

  private readonly resolved = new Map<string, PdfValue>();
  private readonly decoded = new Map<string, Uint8Array>();
  private readonly contents = new Map<string, ContentOp[]>();
  private readonly fonts = new Map<unknown, Promise<PdfFont>>();
  private readonly images = new Map<string, Promise<PdfImage>>();
  private readonly pageTexts = new Map<number, Promise<PdfPageText>>();
  private readonly displayLists = new Map<number, Promise<PageDisplayList>>();
  private readonly annotations = new Map<number, PdfPageAnnotations>();
  private outline?: PdfOutlineItem[];
  private named?: Map<string, PdfDestination>;
  private labels?: string[];

  private constructor(
    private readonly bytes: Uint8Array,
    private readonly objects: Map<string, IndirectObject>,
    options: PdfDocumentOptions,
    limits: PdfLimits,
    filters: FilterContext,
  ) {
    this.limits = limits;
    this.cacheOn = options.cache !== false;
    this.embeddedFonts = options.embeddedFonts === true;
    this.filters = filters;
    const head = String.fromCharCode(...bytes.subarray(0, 32));
    this.version = /%PDF-(\d+\.\d+)/.exec(head)?.[1] ?? "unknown";
  }

  static async load(input: ArrayBuffer | Uint8Array, options: PdfDocumentOptions = {}): Promise<PdfDocument> {
    const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
    const limits = { ...DEFAULT_PDF_LIMITS, ...options.limits };
    const filters: FilterContext = { maxBytes: limits.maxStreamBytes };
    if (options.runtime) filters.runtime = options.runtime;
    if (options.decodeStream) filters.decodeStream = options.decodeStream;
    const source = pdfSource(bytes, limits.maxNesting);
    const index = await buildObjectIndex({ source, filters, limits });
    const doc = new PdfDocument(bytes, index.objects, options, limits, filters);
    if (index.trailers.some((t) => t.entries.has("Encrypt")))
      throw new PdfError("Encrypted PDF files are not supported");
    doc.catalog = doc.findCatalog(index.trailers);
    doc.pages = doc.walkPages();
    return doc;
  }

  get pageCount(): number {
    return this.pages.length;
  }

  getPages(): PdfPage[] {
    return this.pages.slice();
  }

  getPage(index: number): PdfPage {
    const page = this.pages[index];
    if (!Number.isInteger(index) || !page) throw new PdfError(`Page ${index} does not exist`);
    return page;
  }

  getPageGeometry(index: number): PdfPageGeometry {
    return pageGeometry(this.getPage(index));
  }

  // ---- objects ----

  resolve(value: PdfValue | undefined): PdfValue {
    let v: PdfValue = value ?? null;
    for (let depth = 0; isRef(v); depth++) {
      if (depth >= MAX_REFERENCE_DEPTH) throw new PdfError("PDF reference graph is too deep");
      const key = objectKey(v.objectNumber, v.generation);
      const cached = this.resolved.get(key);
      if (cached !== undefined) return cached;
      const obj = this.objects.get(key);
      if (!obj) throw new PdfError(`Missing object ${v.objectNumber} ${v.generation} R`);
      v = obj.value;
      if (this.cacheOn && !isRef(v)) this.resolved.set(key, v);
    }
    return v;
  }

  /** Like `resolve`, but a missing object reads as null (a damaged file's dangling references). */
  private tryResolve(value: PdfValue | undefined): PdfValue {
    try {
      return this.resolve(value);
    } catch (e) {
      if (e instanceof PdfError && e.message.startsWith("Missing object")) return null;
      throw e;
    }
  }

  async decode(stream: PdfStream, budget?: PageBudget): Promise<Uint8Array> {
    const key = stream.objectNumber > 0 ? objectKey(stream.objectNumber, stream.generation) : undefined;
    let data = key ? this.decoded.get(key) : undefined;
    if (!data) {
      data = (await decodeStreamBytes(stream, (v) => this.tryResolve(v), this.filters)).data;
      if (key && this.cacheOn) this.decoded.set(key, data);
    }
    budget?.spendBytes(data.length);
    return data;
  }

  private findCatalog(trailers: PdfDict[]): PdfDict {
    for (const trailer of trailers) {
      const root = this.tryResolve(trailer.entries.get("Root"));
      if (isCatalog(root)) return root;
    }
    for (const obj of this.objects.values()) if (isCatalog(obj.value)) return obj.value;
    throw new PdfError("PDF catalog was not found");
  }

  private requireCatalog(): PdfDict {
    if (!this.catalog) throw new PdfError("PDF catalog was not initialized");
    return this.catalog;
  }

  /** The indirect object whose value is `dict`. */
  private owner(node: PdfValue, dict: PdfDict): IndirectObject | undefined {
    if (isRef(node)) return this.objects.get(objectKey(node.objectNumber, node.generation));
    for (const obj of this.objects.values()) if (obj.value === dict) return obj;
    return undefined;
  }

  private walkPages(): PdfPage[] {
    const root = this.tryResolve(this.requireCatalog().entries.get("Pages"));
    if (!isDict(root)) throw new PdfError("Catalog does not contain a Pages dictionary");
    interface Inherited {
      mediaBox?: number[];
      cropBox?: number[];
      rotate?: number;
      userUnit?: number;
      resources?: PdfDict;
    }
    const pages: PdfPage[] = [];
    const seen = new Set<PdfDict>();
    const stack: { node: PdfValue; inherited: Inherited }[] = [
      { node: this.requireCatalog().entries.get("Pages")!, inherited: {} },
    ];
    while (stack.length > 0) {
      const { node, inherited } = stack.pop()!;
      const dict = dictOf(this.tryResolve(node));
      if (!dict || seen.has(dict)) continue;
      seen.add(dict);
      const get = (key: string) => this.tryResolve(dict.entries.get(key));
      const box = (key: string) => numberArray(get(key), 4);
      const rotate = get("Rotate");
      const userUnit = get("UserUnit");
      const resources = dictOf(get("Resources"));
      const here: Inherited = {
        ...inherited,
        ...(box("MediaBox") ? { mediaBox: box("MediaBox")! } : {}),
        ...(box("CropBox") ? { cropBox: box("CropBox")! } : {}),
        ...(isNumber(rotate) ? { rotate } : {}),
        ...(isNumber(userUnit) && userUnit > 0 ? { userUnit } : {}),
        ...(resources ? { resources } : {}),
      };
      const kids = get("Kids");
      if (isName(dict.entries.get("Type"), "Page") || (!Array.isArray(kids) && !isName(get("Type"), "Pages"))) {
        const object = this.owner(node, dict);
        if (!object) throw new PdfError("Page dictionary has no owning object");
        const mediaBox = here.mediaBox ?? DEFAULT_MEDIA_BOX;
        const r = (((Math.trunc(here.rotate ?? 0) % 360) + 360) % 360) as number;
        const index = pages.length;
        pages.push({
          index,
          object,
          mediaBox,
          cropBox: here.cropBox ?? mediaBox,
          rotate: r === 90 || r === 180 || r === 270 ? r : 0,
          userUnit: here.userUnit ?? 1,
          resources: here.resources,
        });
        this.pageByObject.set(objectKey(object.objectNumber, object.generation), index);
        continue;
      }
      if (Array.isArray(kids)) {
        for (let i = kids.length - 1; i >= 0; i--) stack.push({ node: kids[i]!, inherited: here });
      }
    }
    return pages;
  }

  private navigation(): NavigationContext {
    return {
      pdf: this,
      pageIndexOf: (ref) =>
        isRef(ref) ? this.pageByObject.get(objectKey(ref.objectNumber, ref.generation)) : undefined,
    };
  }

  // ---- page content ----

  private async pageContent(page: PdfPage, budget: PageBudget): Promise<ContentOp[]> {
    const contents = this.tryResolve(dictOf(page.object.value)?.entries.get("Contents"));
    const streams = (Array.isArray(contents) ? contents.map((c) => this.tryResolve(c)) : [contents]).filter(isStream);
    const ops: ContentOp[] = [];
    for (const stream of streams) for (const op of await this.parsedContent(stream, budget)) ops.push(op);
    return ops;
  }

  private async parsedContent(stream: PdfStream, budget: PageBudget): Promise<ContentOp[]> {
    const key = stream.objectNumber > 0 ? objectKey(stream.objectNumber, stream.generation) : undefined;
    const cached = key ? this.contents.get(key) : undefined;
    if (cached) return cached;
    const data = await this.decode(stream, budget);
    const ops = parseContent(data, this.limits.maxNesting, this.limits.maxPageOperators);
    if (key && this.cacheOn) this.contents.set(key, ops);
    return ops;
  }

  private contentHost(): ContentHost {
    // Page content reads dangling references as null: a damaged file loses the object, not the page.
    const tolerant: PdfResolver = {
      limits: this.limits,
      resolve: (v) => this.tryResolve(v),
      decode: (stream, budget) => this.decode(stream, budget),
    };
    return {
      pdf: tolerant,
      filters: this.filters,
      content: (stream, budget) => this.parsedContent(stream, budget),
      font: (value, budget) => {
        const key = isRef(value) ? objectKey(value.objectNumber, value.generation) : this.tryResolve(value);
        let font = this.fonts.get(key);
        if (!font) {
          // A font that cannot be read shows its text in the fallback font rather than losing the page.
          font = loadFont(tolerant, value, {
            embeddedFonts: this.embeddedFonts,
            nextFamily: () => `NarvokPdfFont-${++this.fontNumber}`,
            budget,
          }).catch(() => FALLBACK_FONT);
          if (this.cacheOn) this.fonts.set(key, font);
        }
        return font;
      },
      image: (stream, _name, make) => {
        if (stream.objectNumber <= 0 || !this.cacheOn) return make();
        const key = objectKey(stream.objectNumber, stream.generation);
        let image = this.images.get(key);
        if (!image) {
          image = make();
          this.images.set(key, image);
          image.catch(() => this.images.delete(key));
        }
        return image;
      },
    };
  }

  private async interpret(
    index: number,
    mode: "display" | "text",
  ): Promise<{ interpreter: ContentInterpreter; width: number; height: number; transform: AffineMatrix }> {
    const page = this.getPage(index);
    const { width, height, transform } = pageGeometry(page);
    const budget = new PageBudget(this.limits);
    const interpreter = new ContentInterpreter(this.contentHost(), {
      mode,
      pageTransform: transform,
      pageHeight: height,
      budget,
    });
    const ops = await this.pageContent(page, budget);
    await interpreter.run(ops, page.resources, 0, transform);
    return { interpreter, width, height, transform };
  }

  private cached<T>(map: Map<number, Promise<T>>, index: number, make: () => Promise<T>): Promise<T> {
    this.getPage(index);
    let hit = map.get(index);
    if (!hit) {
      hit = make();
      if (this.cacheOn) {
        map.set(index, hit);
        hit.catch(() => map.delete(index));
      }
    }
    return hit;
  }

  getPageText(index: number): Promise<PdfPageText> {
    return this.cached(this.pageTexts, index, async () => {
      const { interpreter, width, height } = await this.interpret(index, "text");
      const runs = interpreter.runs;
      return { pageIndex: index, width, height, runs, text: joinRunTexts(runs) };
    });
  }

  getPageDisplayList(index: number): Promise<PageDisplayList> {
    return this.cached(this.displayLists, index, async () => {
      const { interpreter, width, height, transform } = await this.interpret(index, "display");
      const ops = mergeTextOps(interpreter.ops);
      if (!isIdentity(transform)) ops.unshift({ type: "transform", matrix: transform });
      return { pageIndex: index, width, height, ops };
    });
  }

  async getPageAnnotations(index: number): Promise<PdfPageAnnotations> {
    const page = this.getPage(index);
    const hit = this.annotations.get(index);
    if (hit) return hit;
    const { width, height } = pageGeometry(page);
    const dict = dictOf(page.object.value);
    const result = {
      pageIndex: index,
      width,
      height,
      annotations: dict ? readLinkAnnotations(this.navigation(), dict) : [],
    };
    if (this.cacheOn) this.annotations.set(index, result);
    return result;
  }

  // ---- navigation ----

  getOutline(): PdfOutlineItem[] {
    const outline = this.outline ?? readOutline(this.navigation(), this.requireCatalog());
    if (this.cacheOn) this.outline = outline;
    return outline;
  }

  getNamedDestinations(): Map<string, PdfDestination> {
    const named = this.named ?? readNamedDestinations(this.navigation(), this.requireCatalog());
    if (this.cacheOn) this.named = named;
    return named;
  }

  getPageLabels(): string[] {
    const labels =
      this.labels ?? pageLabels(readPageLabelRules(this.navigation(), this.requireCatalog()), this.pageCount);
    if (this.cacheOn) this.labels = labels;
    return labels.slice();
  }

  /** The catalog entry, for callers that read further document-level data. */
  catalogEntry(key: string): PdfValue {
    return entry(this, this.requireCatalog(), key);
  }

  clearCaches(): void {
    for (const map of [
      this.resolved,
      this.decoded,
      this.contents,
      this.fonts,
      this.images,
      this.pageTexts,
      this.displayLists,
      this.annotations,
    ]) {
      map.clear();
    }
    this.outline = undefined;
    this.named = undefined;
    this.labels = undefined;
  }

  /** Bytes of the file, for callers that hash or export it. */
  get data(): Uint8Array {
    return this.bytes;
  }
}

const isIdentity = (m: AffineMatrix) => m.every((v, i) => v === identityMatrix()[i]);

/** Runs on one baseline are joined by a space where none stands between them; lines by a line feed. */
function joinRunTexts(runs: PdfTextRun[]): string {
  let text = "";
  runs.forEach((run, i) => {
    const prev = runs[i - 1];
    if (prev) {
      const sameLine = Math.abs(prev.y - run.y) <= Math.max(0.5, 0.15 * Math.max(prev.fontSize, run.fontSize));
      if (!sameLine) text += "\n";
      else if (!/\s$/.test(prev.text) && !/^\s/.test(run.text)) text += " ";
    }
    text += run.text;
  });
  return text;
}
