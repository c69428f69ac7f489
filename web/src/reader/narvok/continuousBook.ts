// The continuous book of scrolled reading: the parsed book's sections cut into units of about 3,600 characters, of
// which a window of three to five is shown to the engine as one virtual section. Scrolling shifts the window; loaded
// sections far from it are evicted. Every position, link and contents target is mapped between the virtual section's
// pieces and the parsed book, so progress, notes, search and the contents keep original section indexes, block ids
// and offsets.
//
// Invariants: window changes commit only when no newer change was asked for meanwhile (revision); a section load
// finishing after its section was evicted registers nothing (load epoch); the engine never holds more than five units.
import type { Block, Book, LayoutLine, ReflowableLocation, Section, TOCItem } from "narvok/renderer";
import { cutUnits, fractionsOf, shiftPlan, windowAround, type Unit, type UnitRange } from "./continuousUnits";
import { buildSectionPieces, sectionBlocks, type PieceLocation, type SectionPieces } from "./continuousPieces";
import { normaliseAnchor, splitAtHash } from "./continuousAnchors";

export const CONTINUOUS_SECTION_ID = "brelm-continuous-book";
const EVICTION_MARGIN = 2;
const EPSILON = 1e-9;

export interface WindowCommit {
  start: number;
  end: number;
  epoch: number;
}

export interface TextAnchor {
  blockId: string;
  textOffset: number;
  sectionIndex?: number;
  viewportOffset?: number;
}

interface LoadedSection extends SectionPieces {
  pieceIds: string[];
  empty: boolean;
  firstPieceId?: string;
}

interface TocTarget {
  anchor: string | undefined;
  index: number;
  order: number;
  target: string;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

export class ContinuousBook {
  readonly book: Book;
  readonly units: Unit[];
  private readonly unitFractions: number[];
  private readonly unitSizes: number[];
  private readonly sectionFractions: number[];
  private readonly sectionUnits: UnitRange[];
  private readonly loaded = new Map<number, LoadedSection>();
  private readonly loading = new Map<number, Promise<LoadedSection>>();
  private readonly loadEpochs: number[];
  private readonly unitContents = new Map<number, Block[]>();
  private readonly locations = new Map<string, PieceLocation>();
  private readonly targets = new Map<string, { index: number; anchor: string | undefined } | null>();
  private readonly tocBySection = new Map<number, TocTarget[]>();
  private readonly carriedTarget: string[];
  window: UnitRange | null = null;
  private placePiece: string | undefined;
  epoch = 0;
  revision = 0;

  constructor(
    readonly originalBook: Book,
    private readonly onCommit: (commit: WindowCommit) => void = () => {},
    private readonly log: (event: string, detail?: Record<string, unknown>) => void = () => {},
  ) {
    const sizes = originalBook.sections.map((section) => Math.max(1, Number(section.size) || 1));
    this.units = cutUnits(sizes);
    this.unitSizes = this.units.map((unit) => unit.size);
    this.unitFractions = fractionsOf(this.unitSizes);
    this.sectionFractions = fractionsOf(sizes);
    this.sectionUnits = sizes.map(() => ({ first: -1, last: -1 }));
    this.units.forEach((unit, index) => {
      const range = this.sectionUnits[unit.sectionIndex]!;
      if (range.first < 0) range.first = index;
      range.last = index;
    });
    this.loadEpochs = sizes.map(() => 0);
    this.carriedTarget = this.buildTocMap(sizes.length);
    this.book = this.virtualBook();
  }

  // ---- The book the engine sees ------------------------------------------------------------------------------

  private virtualBook(): Book {
    const self = this;
    const section: Section = {
      id: CONTINUOUS_SECTION_ID,
      format: "html",
      get size() {
        return Math.max(
          1,
          self.windowUnits().reduce((sum, unit) => sum + self.units[unit]!.size, 0),
        );
      },
      getBlocks: () => this.windowBlocks(),
      load: async () => this.windowText(),
      loadText: async () => this.windowText(),
    };
    const original = this.originalBook;
    const overrides: Record<string | symbol, unknown> = {
      sections: [section],
      destroy: undefined,
      resolveHref: (href: string) => this.resolveHref(href),
      splitTOCHref: (href: string) => this.splitTOCHref(href),
    };
    return new Proxy(original, {
      get(target, key) {
        if (key in overrides) return overrides[key];
        const value = Reflect.get(target, key, target) as unknown;
        return typeof value === "function" ? (value as (...a: unknown[]) => unknown).bind(target) : value;
      },
    });
  }

  private windowUnits(): number[] {
    if (!this.window) return [];
    const out: number[] = [];
    for (let u = this.window.first; u <= this.window.last; u++) out.push(u);
    return out;
  }

  private async windowBlocks(): Promise<Block[]> {
    const units = this.windowUnits();
    await Promise.all([...new Set(units.map((u) => this.units[u]!.sectionIndex))].map((s) => this.loadSection(s)));
    return units.flatMap((u) => this.unitContents.get(u) ?? []);
  }

  private async windowText(): Promise<string> {
    const blocks = await this.windowBlocks();
    return blocks.flatMap((block) => block.segments.map((segment) => segment.text)).join("\n");
  }

  // ---- Loading sections ----------------------------------------------------------------------------------------

  /** A section's pieces, loaded once; concurrent requests share one load and a failed load is retried next time. */
  loadSection(sectionIndex: number): Promise<LoadedSection> {
    const done = this.loaded.get(sectionIndex);
    if (done) return Promise.resolve(done);
    const running = this.loading.get(sectionIndex);
    if (running) return running;
    const epoch = this.loadEpochs[sectionIndex] ?? 0;
    const load = (async () => {
      const blocks = await sectionBlocks(this.originalBook.sections[sectionIndex]!);
      const pieces = buildSectionPieces(sectionIndex, blocks, this.sectionUnits[sectionIndex]!);
      const section: LoadedSection = {
        ...pieces,
        pieceIds: pieces.pieces.map((piece) => piece.id),
        empty: pieces.pieces.length === 0,
        ...(pieces.pieces[0] ? { firstPieceId: pieces.pieces[0].id } : {}),
      };
      if (epoch !== this.loadEpochs[sectionIndex]) {
        this.log("section-load-stale", { sectionIndex });
        return section;
      }
      this.loaded.set(sectionIndex, section);
      for (const [id, location] of pieces.locations) this.locations.set(id, location);
      const range = this.sectionUnits[sectionIndex]!;
      for (let u = range.first; u <= range.last; u++) this.unitContents.set(u, []);
      for (const piece of pieces.pieces) this.unitContents.get(pieces.locations.get(piece.id)!.unitIndex)!.push(piece);
      return section;
    })();
    this.loading.set(sectionIndex, load);
    load.then(
      () => this.loading.delete(sectionIndex),
      () => this.loading.delete(sectionIndex),
    );
    return load;
  }

  private evict(sectionIndex: number): void {
    const section = this.loaded.get(sectionIndex);
    this.loadEpochs[sectionIndex] = (this.loadEpochs[sectionIndex] ?? 0) + 1;
    this.loading.delete(sectionIndex);
    if (!section) return;
    this.loaded.delete(sectionIndex);
    for (const id of section.pieceIds) this.locations.delete(id);
    const range = this.sectionUnits[sectionIndex]!;
    for (let u = range.first; u <= range.last; u++) this.unitContents.delete(u);
    this.log("section-cache-evict", { sectionIndex });
  }

  private sectionsOf(range: UnitRange): number[] {
    const sections = new Set<number>();
    for (let u = range.first; u <= range.last; u++) if (this.units[u]) sections.add(this.units[u]!.sectionIndex);
    return [...sections];
  }

  // ---- The window --------------------------------------------------------------------------------------------

  /** Changes the window; resolves true when this change committed (false when unchanged or superseded). */
  async changeWindow(range: UnitRange, reason: string): Promise<boolean> {
    if (this.window && this.window.first === range.first && this.window.last === range.last) return false;
    const revision = ++this.revision;
    await Promise.all(this.sectionsOf(range).map((s) => this.loadSection(s)));
    if (revision !== this.revision) {
      this.log("window-commit-stale", { reason });
      return false;
    }
    this.window = { ...range };
    this.epoch++;
    const keepFirst = range.first - EVICTION_MARGIN;
    const keepLast = range.last + EVICTION_MARGIN;
    for (const sectionIndex of [...this.loaded.keys()]) {
      const units = this.sectionUnits[sectionIndex]!;
      if (units.last < keepFirst || units.first > keepLast) this.evict(sectionIndex);
    }
    const commit = { start: range.first, end: range.last, epoch: this.epoch };
    this.onCommit(commit);
    this.log("window-commit", { ...commit, reason });
    return true;
  }

  containsSection(sectionIndex: number): boolean {
    const units = this.sectionUnits[sectionIndex];
    return !!units && !!this.window && units.first <= this.window.last && units.last >= this.window.first;
  }

  private unitAtProgression(p: number): number {
    const f = clamp01(p);
    const n = this.units.length;
    if (f >= 1) return n - 1;
    for (let u = 0; u < n; u++) if (f < this.unitFractions[u + 1]!) return u;
    return n - 1;
  }

  private async setWindowAtUnit(unit: number, reason: string): Promise<boolean> {
    if (reason === "adaptive" && this.window && unit >= this.window.first && unit <= this.window.last) return false;
    return this.changeWindow(windowAround(unit, this.unitSizes), reason);
  }

  setWindowAround(sectionIndex: number, reason = "adaptive"): Promise<boolean> {
    return this.setWindowAtUnit(Math.max(0, this.sectionUnits[sectionIndex]?.first ?? 0), reason);
  }

  setWindowAtProgression(p: number, reason = "adaptive"): Promise<boolean> {
    return this.setWindowAtUnit(this.unitAtProgression(p), reason);
  }

  async prepareWindowAround(sectionIndex: number): Promise<void> {
    const unit = Math.max(0, this.sectionUnits[sectionIndex]?.first ?? 0);
    await Promise.all(this.sectionsOf(windowAround(unit, this.unitSizes)).map((s) => this.loadSection(s)));
  }

  async setWindowForBlock(
    sectionIndex: number,
    blockId: string,
    offset: number,
    reason = "navigation",
  ): Promise<boolean> {
    const section = await this.loadSection(sectionIndex);
    const ranges = section.ranges.get(blockId);
    const piece =
      ranges?.find((range) => offset >= range.start && offset < range.end)?.id ??
      ranges?.[ranges.length - 1]?.id ??
      section.anchors.get(blockId);
    return this.setWindowForPiece(sectionIndex, section, piece, reason);
  }

  async setWindowForTarget(sectionIndex: number, anchor: unknown, reason = "navigation"): Promise<boolean> {
    const section = await this.loadSection(sectionIndex);
    const key = normaliseAnchor(anchor);
    return this.setWindowForPiece(sectionIndex, section, key ? section.anchors.get(key) : undefined, reason);
  }

  private setWindowForPiece(sectionIndex: number, section: SectionPieces, piece: string | undefined, reason: string) {
    const unit =
      (piece ? section.locations.get(piece)?.unitIndex : undefined) ?? this.sectionUnits[sectionIndex]?.first ?? 0;
    return this.changeWindow(windowAround(Math.max(0, unit), this.unitSizes), reason);
  }

  windowNeedsShift(range: UnitRange, direction: 1 | -1): boolean {
    const window = this.window;
    if (!window) return true;
    if (range.first < window.first || range.last > window.last) return true;
    if (direction > 0) return range.last >= window.last && window.last < this.units.length - 1;
    return range.first <= window.first && window.first > 0;
  }

  /** Loads the sections a shift would need, without committing, once the reader comes near the window's edge. */
  async prefetchWindow(range: UnitRange, direction: 1 | -1): Promise<void> {
    const window = this.window;
    if (!window) return;
    const near =
      direction > 0
        ? window.last < this.units.length - 1 && range.last >= window.last - 1
        : window.first > 0 && range.first <= window.first + 1;
    if (!near) return;
    const plan = shiftPlan(
      range,
      direction,
      this.unitSizes,
    );
    this.log("window-prefetch", { ...plan });
    await Promise.all(this.sectionsOf(plan).map((s) => this.loadSection(s).catch(() => undefined)));
  }

  shiftWindow(range: UnitRange, direction: 1 | -1): Promise<boolean> {
    const plan = shiftPlan(
      range,
      direction,
      this.unitSizes,
    );
    return this.changeWindow(plan, direction > 0 ? "scroll-forward" : "scroll-backward");
  }

  // ---- Mapping -----------------------------------------------------------------------------------------------

  pieceLocation(blockId: string | undefined): PieceLocation | undefined {
    return blockId ? this.locations.get(blockId) : undefined;
  }

  originalAnchor<T extends TextAnchor>(anchor: T): T {
    const location = this.locations.get(anchor.blockId);
    if (!location) return anchor;
    return {
      ...anchor,
      blockId: location.originalBlockId,
      textOffset: location.originalOffset + anchor.textOffset,
      sectionIndex: location.sectionIndex,
    };
  }

  mapBlockRange(
    sectionIndex: number,
    blockId: string | undefined,
    start: number,
    end: number,
  ): { blockId?: string; start: number; endBlockId?: string; end: number } {
    if (!blockId) return { start, end };
    const section = this.loaded.get(sectionIndex);
    const ranges = section?.ranges.get(blockId);
    if (!ranges || ranges.length === 0) {
      const piece = section?.anchors.get(blockId);
      return { ...(piece ? { blockId: piece } : {}), start, end };
    }
    const startPiece = ranges.find((r) => start >= r.start && start < r.end) ?? ranges[ranges.length - 1]!;
    const last = Math.max(start, end - 1);
    const endPiece = ranges.find((r) => last >= r.start && last < r.end) ?? startPiece;
    return {
      blockId: startPiece.id,
      start: Math.max(0, start - startPiece.start),
      endBlockId: endPiece.id,
      end: Math.max(0, end - endPiece.start),
    };
  }

  private knownLines(location: ReflowableLocation): LayoutLine[] {
    return location.range.lines.filter((line) => line.block && this.locations.has(line.block.id));
  }

  globalProgression(location: ReflowableLocation): number {
    // The first line with text, or a picture alone in its section (a cover page), which stands at its section's
    // start: the text beside it on screen is the next section's.
    const line = this.knownLines(location).find(
      (l) => typeof l.start?.cursor.graphemeIndex === "number" || l.image?.fitsPage,
    );
    if (line) {
      const piece = this.locations.get(line.block!.id)!;
      const lineOffset = (line as LayoutLine & { brelmTextOffset?: number }).brelmTextOffset ?? 0;
      return this.progressionInSection(piece.sectionIndex, piece.textOffset + lineOffset, piece.textLength);
    }
    const [start, end] = this.windowBounds();
    return clamp01(start + (end - start) * location.fraction);
  }

  /** The book's progression at `offset` of a section's `textLength` characters of text. */
  progressionInSection(sectionIndex: number, offset: number, textLength: number): number {
    const a = this.sectionFractions[sectionIndex] ?? 0;
    const b = this.sectionFractions[sectionIndex + 1] ?? 1;
    return clamp01(a + (b - a) * Math.min(1, offset / Math.max(1, textLength)));
  }

  /**
   * The piece of the loaded sections that holds an original block's offset, and the offset in it; the named
   * section is looked in first (block ids are the parsed book's, one per block).
   */
  pieceOf(blockId: string, offset: number, sectionIndex?: number): { blockId: string; textOffset: number } | undefined {
    const sections = [...this.loaded.keys()].sort((a, b) => Number(b === sectionIndex) - Number(a === sectionIndex));
    for (const section of sections) {
      if (!this.loaded.get(section)!.ranges.get(blockId)?.length) continue;
      const mapped = this.mapBlockRange(section, blockId, offset, offset);
      return mapped.blockId ? { blockId: mapped.blockId, textOffset: mapped.start } : undefined;
    }
    return undefined;
  }

  private windowBounds(): [number, number] {
    if (!this.window) return [0, 1];
    return [this.unitFractions[this.window.first] ?? 0, this.unitFractions[this.window.last + 1] ?? 1];
  }

  windowFraction(p: number): number {
    const [start, end] = this.windowBounds();
    return clamp01((p - start) / Math.max(EPSILON, end - start));
  }

  sectionAtProgression(p: number): number {
    const f = clamp01(p);
    const count = this.originalBook.sections.length;
    if (f >= 1) return Math.max(0, count - 1);
    for (let s = 0; s < count; s++) if (f < this.sectionFractions[s + 1]!) return s;
    return Math.max(0, count - 1);
  }

  sectionIndexAtLocation(location: ReflowableLocation): number | undefined {
    const line = this.knownLines(location)[0];
    return line ? this.locations.get(line.block!.id)!.sectionIndex : undefined;
  }

  sectionRangeAtLocation(location: ReflowableLocation): UnitRange | undefined {
    let range: UnitRange | undefined;
    for (const line of this.knownLines(location)) {
      const unit = this.locations.get(line.block!.id)!.unitIndex;
      range = range
        ? { first: Math.min(range.first, unit), last: Math.max(range.last, unit) }
        : { first: unit, last: unit };
    }
    return range;
  }

  /** Where an original href leads in the parsed book: {index, anchor}, or null. */
  resolveOriginalTarget(href: string): { index: number; anchor: string | undefined } | null {
    if (this.targets.has(href)) return this.targets.get(href)!;
    let result: { index: number; anchor: string | undefined } | null = null;
    try {
      const resolved = this.originalBook.resolveHref?.(href);
      if (resolved && Number.isInteger(resolved.index)) {
        result = { index: resolved.index, anchor: normaliseAnchor(resolved.anchor) };
      }
    } catch {
      result = null;
    }
    if (!result) {
      const [path, fragment] = this.splitOriginal(href);
      const index = this.originalBook.sections.findIndex((section) => String(section.id) === String(path));
      if (index >= 0) result = { index, anchor: fragment ? normaliseAnchor(fragment) : undefined };
    }
    this.targets.set(href, result);
    return result;
  }

  private splitOriginal(href: string): [string | number, string | null] {
    try {
      if (this.originalBook.splitTOCHref) return this.originalBook.splitTOCHref(href);
    } catch {
      // Falls back on the plain split below.
    }
    return splitAtHash(href);
  }

  /** The first piece of a section, walking on past empty loaded sections; a section not loaded gives none. */
  sectionAnchor(sectionIndex: number): string | undefined {
    const count = this.originalBook.sections.length;
    for (let s = Math.max(0, sectionIndex); s < count; s++) {
      const section = this.loaded.get(s);
      if (!section) return undefined;
      if (!section.empty) return section.firstPieceId;
    }
    for (let s = Math.min(count - 1, sectionIndex - 1); s >= 0; s--) {
      const section = this.loaded.get(s);
      if (section && !section.empty) return section.firstPieceId;
    }
    return undefined;
  }

  private pieceForAnchor(sectionIndex: number, anchor: string | undefined): string | undefined {
    return anchor ? this.loaded.get(sectionIndex)?.anchors.get(anchor) : undefined;
  }

  resolveHref(href: string): { index: number; anchor?: string } | null {
    const prefix = CONTINUOUS_SECTION_ID + "#";
    if (href.startsWith(prefix)) return { index: 0, anchor: href.slice(prefix.length) };
    const target = this.resolveOriginalTarget(href);
    if (!target || target.index < 0 || target.index >= this.originalBook.sections.length) return null;
    const anchor = this.pieceForAnchor(target.index, target.anchor) ?? this.sectionAnchor(target.index);
    return anchor ? { index: 0, anchor } : { index: 0 };
  }

  splitTOCHref(href: string): [string, string | null] {
    const prefix = CONTINUOUS_SECTION_ID + "#";
    if (href.startsWith(prefix)) return [CONTINUOUS_SECTION_ID, href.slice(prefix.length)];
    const fragment = this.splitOriginal(href)[1];
    if (fragment) return [CONTINUOUS_SECTION_ID, fragment];
    const target = this.resolveOriginalTarget(href);
    return [CONTINUOUS_SECTION_ID, this.sectionAnchor(target?.index ?? 0) ?? null];
  }

  // ---- Contents ----------------------------------------------------------------------------------------------

  /** Resolves every contents entry once; returns, per section, the target carried forward from earlier sections. */
  private buildTocMap(sectionCount: number): string[] {
    const flat: TOCItem[] = [];
    const visit = (items: readonly TOCItem[] | undefined) => {
      for (const item of items ?? []) {
        flat.push(item);
        visit(item.subitems);
      }
    };
    visit(this.originalBook.toc);
    flat.forEach((item, order) => {
      const target = this.resolveOriginalTarget(item.href);
      if (!target) return;
      const list = this.tocBySection.get(target.index) ?? [];
      list.push({ anchor: target.anchor, index: target.index, order, target: item.href });
      this.tocBySection.set(target.index, list);
    });
    const carried: string[] = [];
    let last = "";
    for (let s = 0; s < sectionCount; s++) {
      const entries = this.tocBySection.get(s);
      if (entries && entries.length > 0) last = entries[entries.length - 1]!.target;
      carried.push(last);
    }
    return carried;
  }

  private entryOffset(entry: TocTarget): number | undefined {
    const section = this.loaded.get(entry.index);
    if (!section) return undefined;
    const piece = entry.anchor ? section.anchors.get(entry.anchor) : section.firstPieceId;
    return piece ? section.locations.get(piece)?.textOffset : undefined;
  }

  /**
   * Remembers a piece as the place on screen: what a restore has just put there. A relocation can come with no
   * line of a loaded piece (a layout of the window before the one committed), and the window's share of the book
   * times the engine's fraction is no place then: in a window of short sections it lies sections away.
   */
  notePlace(pieceId: string | undefined): void {
    if (pieceId && this.locations.has(pieceId)) this.placePiece = pieceId;
  }

  /** The piece a location shows, else the last one known while it stays in the window. */
  private placeAt(location: ReflowableLocation): PieceLocation | undefined {
    const line = this.knownLines(location)[0];
    if (line) this.placePiece = line.block!.id;
    const piece = this.placePiece ? this.locations.get(this.placePiece) : undefined;
    return piece && this.containsSection(piece.sectionIndex) ? piece : undefined;
  }

  tocTargetAtLocation(location: ReflowableLocation): string {
    const piece = this.placeAt(location);
    if (!piece) return "";
    const entries = this.tocBySection.get(piece.sectionIndex);
    if (!entries || entries.length === 0) return this.carriedBefore(piece.sectionIndex);
    let found: TocTarget | undefined;
    for (const entry of entries) {
      const offset = this.entryOffset(entry);
      if (offset !== undefined && offset <= piece.textOffset) found = entry;
    }
    return (found ?? entries[0]!).target;
  }

  tocTargetAtProgression(p: number): string {
    const s = this.sectionAtProgression(p);
    const entries = this.tocBySection.get(s);
    if (!entries || entries.length === 0) return this.carriedBefore(s);
    if (entries.length === 1) return entries[0]!.target;
    const a = this.sectionFractions[s] ?? 0;
    const b = this.sectionFractions[s + 1] ?? 1;
    const f = (clamp01(p) - a) / Math.max(EPSILON, b - a);
    const length = this.loaded.get(s)?.textLength ?? 1;
    let found: TocTarget | undefined;
    for (const entry of entries) {
      const offset = this.entryOffset(entry);
      if (offset !== undefined && offset / length <= f) found = entry;
    }
    return (found ?? entries[0]!).target;
  }

  private carriedBefore(sectionIndex: number): string {
    return this.carriedTarget[sectionIndex] ?? "";
  }
}

/** The strip book of the text strip: the parsed book with every block turned into a plain paragraph. */
export function stripBook(book: Book): Book {
  const sections = book.sections.map(
    (section): Section =>
      Object.assign(Object.create(section) as Section, {
        getBlocks: async () =>
          (await sectionBlocks(section)).map((block) => ({
            ...block,
            type: "paragraph",
            style: {},
            blockGapBefore: 0,
            blockGapAfter: 0,
            segments: block.segments.map((segment) => ({ ...segment, style: {} })),
          })),
      }),
  );
  return new Proxy(book, {
    get(target, key) {
      if (key === "sections") return sections;
      const value = Reflect.get(target, key, target) as unknown;
      return typeof value === "function" ? (value as (...a: unknown[]) => unknown).bind(target) : value;
    },
  });
}
