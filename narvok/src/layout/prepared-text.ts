// Text measurement and prepared text. Every segment of a text is measured once per font with the browser's
// own canvas metrics, and line fitting then works on the stored numbers alone: widths, what a segment adds when
// it ends a line, grapheme advances of words that may be split, the hyphen and tab widths. CJK segments are cut
// into per-character units under the line-start and line-end prohibitions.
import {
  CJK_NO_START,
  CLOSING_PUNCTUATION,
  OPENING_PUNCTUATION,
  containsCJK,
  endsWithClosingQuote,
  isNumericLike,
} from "./text-classes";
import {
  analyzeText,
  getEngineProfile,
  type EngineProfile,
  type SegmentChunk,
  type SegmentKind,
} from "./text-analysis";
import { segmentBidiLevels } from "./bidi";
import { graphemeCountOf, graphemesOf } from "./graphemes";

export interface PreparedText {
  widths: number[];
  lineEndFitAdvances: number[];
  lineEndPaintAdvances: number[];
  kinds: SegmentKind[];
  simpleLineWalkFastPath: boolean;
  segLevels?: Int8Array;
  /**
   * The fit advances of segment i's graphemes where a line may split it (null where it may not), each made the first
   * time a line asks (`breakableFitAdvancesOf`): a word is split only when it is wider than a line, and measuring
   * every word's letters beforehand cost a section's preparation most of its measurements.
   */
  breakableFitAdvances: (number[] | null | undefined)[];
  letterSpacing: number;
  spacingGraphemeCounts?: number[];
  discretionaryHyphenWidth: number;
  tabStopAdvance: number;
  chunks: SegmentChunk[];
  segments?: string[];
}

export interface PrepareOptions {
  wordBreak?: "normal" | "keep-all";
  letterSpacing?: number;
  whiteSpace?: "normal" | "pre-wrap";
}

/** Measures text advances in one font; the canvas backend is the default, tests and benchmarks set their own. */
export interface MeasureBackend {
  setFont(font: string): void;
  measure(text: string): number;
  /** The rendered width of an emoji in the document, for the canvas emoji correction; absent without a DOM. */
  measureRenderedEmoji?(font: string): number | undefined;
}

type BreakableMode = "segment-prefixes" | "pair-context" | "sum-graphemes";

interface CacheEntry {
  width: number;
  containsCJK: boolean;
  emojiCount?: number;
  graphemeCount?: number;
  breakableFitAdvances?: number[] | null;
  breakableFitMode?: BreakableMode;
}

const EMOJI_PROBE = "\u{1F600}";
const PAIR_CONTEXT_LIMIT = 96;
// Books with many font sizes would otherwise grow the caches without bound over a long session.
const MAX_ENTRIES_PER_FONT = 50000;

/** What a segment's advances are made from when a line first asks for them. */
interface BreakableSource {
  font: string;
  correction: number;
  modes: (BreakableMode | undefined)[];
  texts: string[];
}

const breakableSources = new WeakMap<PreparedText, BreakableSource>();

let backend: MeasureBackend | undefined;
const fontCaches = new Map<string, Map<string, CacheEntry>>();
const emojiCorrections = new Map<string, number>();

function canvasBackend(): MeasureBackend {
  let context: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null = null;
  if (typeof OffscreenCanvas !== "undefined") context = new OffscreenCanvas(1, 1).getContext("2d");
  if (!context && typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    context = canvas.getContext("2d");
  }
  if (!context) throw new Error("Text measurement requires OffscreenCanvas or a DOM canvas context.");
  const ctx = context;
  return {
    setFont: (font) => {
      ctx.font = font;
    },
    measure: (text) => ctx.measureText(text).width,
    measureRenderedEmoji: (font) => {
      if (typeof document === "undefined" || !document.body) return undefined;
      const span = document.createElement("span");
      span.style.font = font;
      span.style.position = "absolute";
      span.style.visibility = "hidden";
      span.style.display = "inline-block";
      span.textContent = EMOJI_PROBE;
      document.body.appendChild(span);
      const width = span.getBoundingClientRect().width;
      span.remove();
      return width;
    },
  };
}

/** Replaces the measuring backend (undefined restores the canvas) and drops every cached measurement. */
export function setMeasureBackend(next: MeasureBackend | undefined): void {
  backend = next;
  fontCaches.clear();
  emojiCorrections.clear();
  for (const listener of backendListeners) listener();
}

const backendListeners: (() => void)[] = [];

/** Caches kept elsewhere that hold measurements register here to be dropped with the backend. */
export function onMeasureBackendChange(listener: () => void): void {
  backendListeners.push(listener);
}

const measurer = () => (backend ??= canvasBackend());

/** The measuring backend in use (the canvas unless one was set); fails without any canvas. */
export const measureBackend = (): MeasureBackend => measurer();

const EMOJI_TRIGGER = /[\p{Emoji_Presentation}\p{Extended_Pictographic}\p{Regional_Indicator}\uFE0F\u20E3]/u;
const EMOJI_GRAPHEME = /[\p{Emoji_Presentation}\uFE0F]/u;

export function fontSizeOf(font: string): number {
  const match = /(\d+(?:\.\d+)?)px/.exec(font);
  return match ? Number.parseFloat(match[1]!) : 16;
}

interface FontState {
  entries: Map<string, CacheEntry>;
  correction: number;
}

function entryOf(state: FontState, text: string): CacheEntry {
  let entry = state.entries.get(text);
  if (!entry) {
    if (state.entries.size >= MAX_ENTRIES_PER_FONT) state.entries.clear();
    entry = { width: measurer().measure(text), containsCJK: containsCJK(text) };
    state.entries.set(text, entry);
  }
  return entry;
}

// Counted once per measured text: a paragraph repeats its words, and each count of text the segmenter must split
// costs a break iterator (graphemes.ts).
function graphemeCountOfEntry(entry: CacheEntry, text: string): number {
  entry.graphemeCount ??= graphemeCountOf(text);
  return entry.graphemeCount;
}

function emojiCountOf(entry: CacheEntry, text: string): number {
  entry.emojiCount ??= graphemesOf(text).filter((g) => EMOJI_GRAPHEME.test(g)).length;
  return entry.emojiCount;
}

function correctedWidth(state: FontState, text: string): number {
  const entry = entryOf(state, text);
  return state.correction === 0 ? entry.width : entry.width - emojiCountOf(entry, text) * state.correction;
}

function emojiCorrection(font: string): number {
  const cached = emojiCorrections.get(font);
  if (cached !== undefined) return cached;
  const canvasWidth = measurer().measure(EMOJI_PROBE);
  let correction = 0;
  if (canvasWidth > fontSizeOf(font) + 0.5) {
    const rendered = measurer().measureRenderedEmoji?.(font);
    if (rendered !== undefined && canvasWidth > rendered + 0.5) correction = canvasWidth - rendered;
  }
  emojiCorrections.set(font, correction);
  return correction;
}

function breakableAdvances(state: FontState, text: string, mode: BreakableMode): number[] | null {
  const entry = entryOf(state, text);
  if (entry.breakableFitAdvances !== undefined && entry.breakableFitMode === mode) return entry.breakableFitAdvances;
  const parts = graphemesOf(text);
  if (parts.length <= 1) {
    // Kept too: a word of one cluster, asked again at every use, would be segmented again at every use.
    entry.breakableFitAdvances = null;
    entry.breakableFitMode = mode;
    return null;
  }
  const advances: number[] = [];
  if (mode === "sum-graphemes") {
    for (const g of parts) advances.push(correctedWidth(state, g));
  } else if (mode === "pair-context" || parts.length > PAIR_CONTEXT_LIMIT) {
    advances.push(correctedWidth(state, parts[0]!));
    for (let i = 1; i < parts.length; i++) {
      advances.push(correctedWidth(state, parts[i - 1]! + parts[i]!) - correctedWidth(state, parts[i - 1]!));
    }
  } else {
    let prefix = "";
    let previous = 0;
    for (const g of parts) {
      prefix += g;
      const width = correctedWidth(state, prefix);
      advances.push(width - previous);
      previous = width;
    }
  }
  entry.breakableFitAdvances = advances;
  entry.breakableFitMode = mode;
  return advances;
}

/** Segment i's grapheme fit advances for splitting it inside a line, or null where it is not split. */
export function breakableFitAdvancesOf(p: PreparedText, i: number): number[] | null {
  const known = p.breakableFitAdvances[i];
  if (known !== undefined) return known;
  const source = breakableSources.get(p);
  const mode = source?.modes[i];
  if (!source || !mode) return (p.breakableFitAdvances[i] = null);
  let entries = fontCaches.get(source.font);
  if (!entries) fontCaches.set(source.font, (entries = new Map()));
  measurer().setFont(source.font);
  return (p.breakableFitAdvances[i] = breakableAdvances(
    { entries, correction: source.correction },
    source.texts[i]!,
    mode,
  ));
}

interface Unit {
  text: string;
  offset: number;
}

export function cjkUnits(text: string, profile: EngineProfile): Unit[] {
  const units: Unit[] = [];
  let offset = 0;
  let justOpened = false;
  for (const g of graphemesOf(text)) {
    const current = units[units.length - 1];
    const joins =
      current !== undefined &&
      ((justOpened && OPENING_PUNCTUATION.has(current.text)) ||
        CJK_NO_START.has(g) ||
        CLOSING_PUNCTUATION.has(g) ||
        (profile.carryCJKAfterClosingQuote && containsCJK(g) && endsWithClosingQuote(current.text)) ||
        (!containsCJK(current.text) && !containsCJK(g)));
    if (joins) {
      current.text += g;
      justOpened = false;
    } else {
      units.push({ text: g, offset });
      justOpened = true;
    }
    offset += g.length;
  }
  return units;
}

const KEEP_ALL_BOUNDARY_GLUE = /[\u00a0\u202f\u2060\ufeff]$/;

function mergeKeepAll(units: Unit[], profile: EngineProfile): Unit[] {
  const out: Unit[] = [];
  let group: Unit[] = [];
  const flush = () => {
    if (group.length >= 2 && group.some((u) => containsCJK(u.text))) {
      out.push({ text: group.map((u) => u.text).join(""), offset: group[0]!.offset });
    } else out.push(...group);
    group = [];
  };
  for (const unit of units) {
    const prev = group[group.length - 1];
    if (prev) {
      const last = [...prev.text].pop() ?? "";
      const boundary =
        KEEP_ALL_BOUNDARY_GLUE.test(prev.text) ||
        (profile.breakKeepAllAfterPunctuation &&
          (CJK_NO_START.has(last) || CLOSING_PUNCTUATION.has(last) || ["-", "‐", "–", "—"].includes(last)));
      if (boundary) flush();
    }
    group.push(unit);
  }
  flush();
  return out;
}

export function prepareText(
  text: string,
  font: string,
  keepSegments = false,
  options: PrepareOptions = {},
): PreparedText {
  const profile = getEngineProfile();
  const letterSpacing = options.letterSpacing ?? 0;
  const wordBreak = options.wordBreak ?? "normal";
  const analysis = analyzeText(text, profile, options.whiteSpace ?? "normal", wordBreak);
  const prepared: PreparedText = {
    widths: [],
    lineEndFitAdvances: [],
    lineEndPaintAdvances: [],
    kinds: [],
    simpleLineWalkFastPath: true,
    breakableFitAdvances: [],
    letterSpacing,
    discretionaryHyphenWidth: 0,
    tabStopAdvance: 0,
    chunks: [],
  };
  if (analysis.len === 0) return prepared;

  measurer().setFont(font);
  let entries = fontCaches.get(font);
  if (!entries) fontCaches.set(font, (entries = new Map()));
  const state: FontState = { entries, correction: EMOJI_TRIGGER.test(analysis.normalized) ? emojiCorrection(font) : 0 };
  prepared.discretionaryHyphenWidth = correctedWidth(state, "-") + (letterSpacing !== 0 ? 2 * letterSpacing : 0);
  prepared.tabStopAdvance = 8 * correctedWidth(state, " ");
  const spacingCounts: number[] = [];
  const segments: string[] = [];
  const segmentStarts: number[] = [];
  let segmentStart = 0;
  const preparedIndexOf: number[] = [];
  const modes: (BreakableMode | undefined)[] = [];

  const push = (
    segmentText: string,
    kind: SegmentKind,
    width: number,
    fit: number,
    paint: number,
    breakable: null | undefined,
    spacing: number,
  ) => {
    prepared.widths.push(width);
    prepared.lineEndFitAdvances.push(fit);
    prepared.lineEndPaintAdvances.push(paint);
    prepared.kinds.push(kind);
    prepared.breakableFitAdvances.push(breakable);
    spacingCounts.push(spacing);
    segments.push(segmentText);
    segmentStarts.push(segmentStart);
  };

  const measureText = (segmentText: string, kind: SegmentKind, wordLike: boolean, splittable: boolean) => {
    const count = graphemeCountOfEntry(entryOf(state, segmentText), segmentText);
    let width = correctedWidth(state, segmentText);
    if (letterSpacing !== 0 && count > 1) width += (count - 1) * letterSpacing;
    let breakable: null | undefined = null;
    if (splittable && wordLike && segmentText.length > 1) {
      modes[prepared.widths.length] =
        letterSpacing !== 0
          ? "segment-prefixes"
          : isNumericLike(segmentText)
            ? "pair-context"
            : profile.preferPrefixWidthsForBreakableRuns
              ? "segment-prefixes"
              : "sum-graphemes";
      breakable = undefined;
    }
    const hangs = kind === "space" || kind === "preserved-space" || kind === "zero-width-break";
    const fit = hangs ? 0 : width + letterSpacing;
    const paint = kind === "space" || kind === "zero-width-break" ? 0 : width;
    push(segmentText, kind, width, fit, paint, breakable, kind === "zero-width-break" ? 0 : count);
  };

  for (let i = 0; i < analysis.len; i++) {
    preparedIndexOf[i] = prepared.widths.length;
    const segmentText = analysis.texts[i]!;
    const kind = analysis.kinds[i]!;
    segmentStart = analysis.starts[i]!;
    if (kind === "soft-hyphen") {
      push(segmentText, kind, 0, prepared.discretionaryHyphenWidth, prepared.discretionaryHyphenWidth, null, 0);
    } else if (kind === "hard-break") {
      push(segmentText, kind, 0, 0, 0, null, 0);
    } else if (kind === "tab") {
      push(segmentText, kind, 0, 0, 0, null, 1);
    } else if (kind === "text" && entryOf(state, segmentText).containsCJK) {
      let units = cjkUnits(segmentText, profile);
      if (wordBreak === "keep-all") units = mergeKeepAll(units, profile);
      for (const unit of units) {
        segmentStart = analysis.starts[i]! + unit.offset;
        const splittable = wordBreak === "keep-all" || !containsCJK(unit.text);
        measureText(unit.text, "text", analysis.isWordLike[i]!, splittable);
      }
    } else {
      measureText(segmentText, kind, analysis.isWordLike[i]!, true);
    }
  }
  preparedIndexOf[analysis.len] = prepared.widths.length;

  prepared.chunks = analysis.chunks.map((c) => ({
    startSegmentIndex: preparedIndexOf[c.startSegmentIndex]!,
    endSegmentIndex: preparedIndexOf[c.endSegmentIndex]!,
    consumedEndSegmentIndex: preparedIndexOf[c.consumedEndSegmentIndex]!,
  }));
  prepared.simpleLineWalkFastPath =
    prepared.chunks.length <= 1 &&
    letterSpacing === 0 &&
    prepared.kinds.every((k) => k === "text" || k === "space" || k === "zero-width-break");
  if (letterSpacing !== 0) prepared.spacingGraphemeCounts = spacingCounts;
  if (modes.length > 0) breakableSources.set(prepared, { font, correction: state.correction, modes, texts: segments });
  if (keepSegments) {
    prepared.segments = segments;
    // Offsets are in the normalised text, which is what the segments were cut from.
    const levels = segmentBidiLevels(analysis.normalized, segmentStarts);
    if (levels) prepared.segLevels = levels;
  }
  return prepared;
}
