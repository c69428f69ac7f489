// Text analysis: the cut of a text into segments that the line breaker may place on either side of a line end,
// each with the kind that says how it behaves there. The platform's word segmentation is the start; the
// engine's typographic rules then keep punctuation with its word, numbers, dates and URLs whole, and CJK
// punctuation with its neighbours. Browser-specific choices live in the EngineProfile.
import {
  ARABIC_NO_BREAK_AFTER,
  APOSTROPHES,
  CJK_NO_START,
  CLOSING_PUNCTUATION,
  OPENING_PUNCTUATION,
  containsArabic,
  containsCJK,
  endsChained,
  endsWithClosingQuote,
  endsWithNumericAffix,
  isLeftSticky,
  isMark,
  isNumericLike,
  isPunctuationOnly,
  isRightSticky,
  startsWithDigit,
} from "./text-classes";

export type SegmentKind =
  | "text"
  | "space"
  | "preserved-space"
  | "tab"
  | "glue"
  | "zero-width-break"
  | "soft-hyphen"
  | "hard-break";

export interface SegmentChunk {
  startSegmentIndex: number;
  endSegmentIndex: number;
  consumedEndSegmentIndex: number;
}

export interface TextAnalysis {
  normalized: string;
  len: number;
  texts: string[];
  isWordLike: boolean[];
  kinds: SegmentKind[];
  starts: number[];
  chunks: SegmentChunk[];
}

export interface WhiteSpaceProfile {
  mode: string;
  preserveOrdinarySpaces: boolean;
  preserveHardBreaks: boolean;
}

export interface EngineProfile {
  lineFitEpsilon: number;
  carryCJKAfterClosingQuote: boolean;
  breakKeepAllAfterPunctuation: boolean;
  preferPrefixWidthsForBreakableRuns: boolean;
}

export function whiteSpaceProfile(mode = "normal"): WhiteSpaceProfile {
  const pre = mode === "pre-wrap";
  return { mode, preserveOrdinarySpaces: pre, preserveHardBreaks: pre };
}

export function detectEngineProfile(nav: { userAgent?: string; vendor?: string } | undefined): EngineProfile {
  const base = {
    lineFitEpsilon: 0.005,
    carryCJKAfterClosingQuote: false,
    breakKeepAllAfterPunctuation: true,
    preferPrefixWidthsForBreakableRuns: false,
  };
  if (!nav) return base;
  const ua = nav.userAgent ?? "";
  const safari =
    nav.vendor === "Apple Computer, Inc." &&
    ua.includes("Safari/") &&
    !["Chrome/", "Chromium/", "CriOS/", "FxiOS/", "EdgiOS/"].some((t) => ua.includes(t));
  if (safari) {
    return {
      lineFitEpsilon: 1 / 64,
      carryCJKAfterClosingQuote: false,
      breakKeepAllAfterPunctuation: false,
      preferPrefixWidthsForBreakableRuns: true,
    };
  }
  if (["Chrome/", "Chromium/", "CriOS/", "Edg/"].some((t) => ua.includes(t))) {
    return { ...base, carryCJKAfterClosingQuote: true };
  }
  return base;
}

let cachedProfile: EngineProfile | undefined;

export function getEngineProfile(): EngineProfile {
  cachedProfile ??= detectEngineProfile(typeof navigator === "undefined" ? undefined : navigator);
  return cachedProfile;
}

let wordSegmenter: Intl.Segmenter | undefined;
const words = () => (wordSegmenter ??= new Intl.Segmenter(undefined, { granularity: "word" }));

export function normalizeWhiteSpace(text: string, mode: string): string {
  if (mode === "pre-wrap") return text.replace(/\r\n/g, "\n").replace(/[\r\f]/g, "\n");
  if (!/[\t\n\r\f]| {2}|^ | $/.test(text)) return text;
  return text
    .replace(/[ \t\n\r\f]+/g, " ")
    .replace(/^ /, "")
    .replace(/ $/, "");
}

// Every entry is made by this analysis and read by nothing after it, so a pass may hand on the entries it leaves
// as they are rather than copies of them.
interface Entry {
  text: string;
  wordLike: boolean;
  kind: SegmentKind;
  start: number;
  /** Set while the entry is a run of one repeated punctuation character. */
  repeat?: string;
}

const SPECIAL = /[ \t\n\u00a0\u00ad\u200b\u202f\u2060\ufeff]/;

function kindOf(ch: string, ws: WhiteSpaceProfile): SegmentKind {
  switch (ch) {
    case " ":
      return ws.preserveOrdinarySpaces ? "preserved-space" : "space";
    case "\t":
      return ws.preserveOrdinarySpaces ? "tab" : "space";
    case "\n":
      return ws.preserveHardBreaks ? "hard-break" : "space";
    case "\u00a0":
    case "\u202f":
    case "\u2060":
    case "\ufeff":
      return "glue";
    case "\u200b":
      return "zero-width-break";
    case "\u00ad":
      return "soft-hyphen";
    default:
      return "text";
  }
}

function kindRuns(normalized: string, ws: WhiteSpaceProfile): Entry[] {
  const runs: Entry[] = [];
  for (const piece of words().segment(normalized)) {
    const wordLike = piece.isWordLike ?? false;
    if (!SPECIAL.test(piece.segment)) {
      runs.push({ text: piece.segment, wordLike, kind: "text", start: piece.index });
      continue;
    }
    let offset = piece.index;
    let current: Entry | undefined;
    for (const ch of piece.segment) {
      const kind = kindOf(ch, ws);
      if (current && current.kind === kind) current.text += ch;
      else {
        current = { text: ch, wordLike: kind === "text" && wordLike, kind, start: offset };
        runs.push(current);
      }
      offset += ch.length;
    }
  }
  return runs;
}

const isDash = (t: string) => t === "-" || t === "—";
/** One code point (a lone surrogate counts as one, as string iteration yields it). */
const isSingleChar = (t: string) => t.length === 1 || (t.length === 2 && t.codePointAt(0)! > 0xffff);
const onlyNoStartOrClosing = (t: string) =>
  t.length > 0 && [...t].every((ch) => CJK_NO_START.has(ch) || CLOSING_PUNCTUATION.has(ch));

function append(entry: Entry, run: Entry): void {
  entry.text += run.text;
  entry.wordLike ||= run.wordLike;
  delete entry.repeat;
}

function attachRuns(runs: Entry[], profile: EngineProfile): Entry[] {
  const out: Entry[] = [];
  for (const run of runs) {
    const prev = out[out.length - 1];
    if (prev && prev.kind === "text" && run.kind === "text") {
      const prevCJK = containsCJK(prev.text);
      if (profile.carryCJKAfterClosingQuote && containsCJK(run.text) && prevCJK && endsWithClosingQuote(prev.text)) {
        append(prev, run);
        continue;
      }
      if (prevCJK && onlyNoStartOrClosing(run.text)) {
        append(prev, run);
        continue;
      }
      if (prev.text.endsWith("၏")) {
        append(prev, run);
        continue;
      }
      if (
        run.wordLike &&
        containsArabic(run.text) &&
        containsArabic(prev.text) &&
        ARABIC_NO_BREAK_AFTER.has([...prev.text].pop()!)
      ) {
        append(prev, run);
        prev.wordLike = true;
        continue;
      }
      if (!run.wordLike && isSingleChar(run.text) && !isDash(run.text) && prev.repeat === run.text) {
        prev.text += run.text;
        continue;
      }
      if (!run.wordLike && !prevCJK && (isLeftSticky(run.text) || (run.text === "-" && prev.wordLike))) {
        append(prev, run);
        continue;
      }
    }
    const entry: Entry = { ...run };
    if (run.kind === "text" && !run.wordLike && isSingleChar(run.text) && !isDash(run.text)) entry.repeat = run.text;
    out.push(entry);
  }
  return out;
}

const isText = (e: Entry | undefined): e is Entry => !!e && e.kind === "text";

function punctuationForward(entries: Entry[]): Entry[] {
  const out: Entry[] = [];
  for (const entry of entries) {
    const prev = out[out.length - 1];
    if (isText(entry) && !entry.wordLike && isPunctuationOnly(entry.text) && isText(prev) && !containsCJK(prev.text)) {
      append(prev, entry);
    } else out.push(entry);
  }
  return out;
}

function openingBackward(entries: Entry[]): void {
  for (let i = entries.length - 2; i >= 0; i--) {
    const entry = entries[i]!;
    if (!isText(entry) || entry.wordLike || !entry.text) continue;
    let j = i + 1;
    while (j < entries.length && entries[j]!.text === "") j++;
    const next = entries[j];
    if (!isText(next)) continue;
    if (!(isRightSticky(entry.text) || (entry.text === "-" && startsWithDigit(next.text)))) continue;
    next.text = entry.text + next.text;
    next.start = entry.start;
    entry.text = "";
  }
}

function joinGlue(entries: Entry[]): Entry[] {
  const out: Entry[] = [];
  // Whether each output entry ends with glue: only glue joins neighbours, two plain texts stay apart.
  const endsWithGlue: boolean[] = [];
  const joinable = (e: Entry | undefined): e is Entry => !!e && (e.kind === "text" || e.kind === "glue");
  for (const entry of entries) {
    const prev = out[out.length - 1];
    if (joinable(prev) && joinable(entry) && (endsWithGlue[out.length - 1] || entry.kind === "glue")) {
      prev.text += entry.text;
      prev.wordLike ||= entry.wordLike;
      if (entry.kind === "text") prev.kind = "text";
      endsWithGlue[out.length - 1] = entry.kind === "glue";
      continue;
    }
    out.push({ ...entry });
    endsWithGlue.push(entry.kind === "glue");
  }
  return out;
}

const BREAK_KINDS = new Set<SegmentKind>(["space", "preserved-space", "zero-width-break", "hard-break"]);
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:$/;

function joinUrls(entries: Entry[]): Entry[] {
  const out: Entry[] = [];
  for (let i = 0; i < entries.length; i++) {
    const found = entries[i]!;
    const startsUrl =
      isText(found) && (found.text.startsWith("www.") || (SCHEME.test(found.text) && entries[i + 1]?.text === "//"));
    if (!startsUrl) {
      out.push(found);
      continue;
    }
    const entry = { ...found };
    while (i + 1 < entries.length && !BREAK_KINDS.has(entries[i + 1]!.kind)) {
      const absorbed = entries[++i]!;
      entry.text += absorbed.text;
      entry.kind = "text";
      if (absorbed.text.includes("?")) break;
    }
    entry.wordLike = true;
    out.push(entry);
  }
  return out;
}

function joinUrlQueries(entries: Entry[]): Entry[] {
  const out: Entry[] = [];
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i]!;
    out.push(entry);
    const isQueryStart = entry.text.includes("?") && (entry.text.includes("://") || entry.text.startsWith("www."));
    if (!isQueryStart || i + 1 >= entries.length || BREAK_KINDS.has(entries[i + 1]!.kind)) continue;
    const query: Entry = { ...entries[++i]!, kind: "text", wordLike: true };
    while (i + 1 < entries.length && !BREAK_KINDS.has(entries[i + 1]!.kind)) query.text += entries[++i]!.text;
    out.push(query);
  }
  return out;
}

function joinNumbers(entries: Entry[]): Entry[] {
  const out: Entry[] = [];
  for (let i = 0; i < entries.length; i++) {
    const found = entries[i]!;
    if (!(isText(found) && isNumericLike(found.text) && /\p{Nd}/u.test(found.text))) {
      out.push(found);
      continue;
    }
    const entry = { ...found };
    while (isText(entries[i + 1]) && isNumericLike(entries[i + 1]!.text)) entry.text += entries[++i]!.text;
    entry.wordLike = true;
    out.push(entry);
  }
  return out;
}

function splitRanges(entries: Entry[]): Entry[] {
  const out: Entry[] = [];
  for (const entry of entries) {
    if (!isText(entry) || !entry.text.includes("-")) {
      out.push(entry);
      continue;
    }
    const parts = entry.text.split("-");
    const isRange = parts.every((p) => p !== "" && /\p{Nd}/u.test(p) && isNumericLike(p));
    if (!isRange) {
      out.push(entry);
      continue;
    }
    let start = entry.start;
    parts.forEach((part, k) => {
      const text = k < parts.length - 1 ? `${part}-` : part;
      out.push({ ...entry, text, start });
      start += text.length;
    });
  }
  return out;
}

function joinChains(entries: Entry[]): Entry[] {
  const out: Entry[] = [];
  for (let i = 0; i < entries.length; i++) {
    const found = entries[i]!;
    const chainable =
      isText(found) &&
      endsChained(found.text) &&
      (found.wordLike || endsWithNumericAffix(found.text)) &&
      !containsCJK(found.text);
    if (!chainable) {
      out.push(found);
      continue;
    }
    const entry = { ...found };
    while (true) {
      const next = entries[i + 1];
      if (!isText(next) || !next.wordLike || containsCJK(next.text)) break;
      entry.text += next.text;
      i++;
      if (!endsChained(next.text)) break;
    }
    entry.wordLike = true;
    out.push(entry);
  }
  return out;
}

function moveCJKOpeningQuotes(entries: Entry[]): void {
  for (let i = 0; i + 1 < entries.length; i++) {
    const a = entries[i]!;
    const b = entries[i + 1]!;
    if (!isText(a) || !isText(b) || !containsCJK(a.text) || !containsCJK(b.text)) continue;
    const chars = [...a.text];
    let cut = chars.length;
    while (
      cut > 0 &&
      (isMark(chars[cut - 1]!) || OPENING_PUNCTUATION.has(chars[cut - 1]!) || APOSTROPHES.has(chars[cut - 1]!))
    )
      cut--;
    if (cut === 0 || cut === chars.length) continue;
    const moved = chars.slice(cut).join("");
    a.text = chars.slice(0, cut).join("");
    b.text = moved + b.text;
    b.start -= moved.length;
  }
}

function moveArabicMarks(entries: Entry[]): void {
  for (let i = 0; i + 1 < entries.length; i++) {
    const space = entries[i]!;
    const next = entries[i + 1]!;
    if (space.kind !== "space" && space.kind !== "preserved-space") continue;
    if (!isText(next) || !containsArabic(next.text)) continue;
    const chars = [...space.text];
    if (chars.length < 2 || chars[0] !== " " || !chars.slice(1).every(isMark)) continue;
    const marks = chars.slice(1).join("");
    space.text = " ";
    next.text = marks + next.text;
    next.start -= marks.length;
  }
}

const GLUE_END = /[\u00a0\u202f\u2060\ufeff]$/;
const KEEP_ALL_PUNCTUATION_END = (text: string) => {
  const last = [...text].pop() ?? "";
  return CJK_NO_START.has(last) || CLOSING_PUNCTUATION.has(last) || ["-", "‐", "–", "—"].includes(last);
};

function keepAll(entries: Entry[], normalized: string, profile: EngineProfile): Entry[] {
  const out: Entry[] = [];
  let group: Entry[] = [];
  const flush = () => {
    if (group.length >= 2 && group.some((e) => containsCJK(e.text))) {
      const first = group[0]!;
      const last = group[group.length - 1]!;
      out.push({
        text: normalized.slice(first.start, last.start + last.text.length),
        wordLike: true,
        kind: "text",
        start: first.start,
      });
    } else out.push(...group);
    group = [];
  };
  for (const entry of entries) {
    if (!isText(entry)) {
      flush();
      out.push(entry);
      continue;
    }
    const prev = group[group.length - 1];
    const boundary =
      prev &&
      (GLUE_END.test(prev.text) || (profile.breakKeepAllAfterPunctuation && KEEP_ALL_PUNCTUATION_END(prev.text)));
    if (boundary) flush();
    group.push(entry);
  }
  flush();
  return out;
}

function chunksOf(kinds: SegmentKind[], ws: WhiteSpaceProfile): SegmentChunk[] {
  if (kinds.length === 0) return [];
  if (!ws.preserveHardBreaks)
    return [{ startSegmentIndex: 0, endSegmentIndex: kinds.length, consumedEndSegmentIndex: kinds.length }];
  const chunks: SegmentChunk[] = [];
  let start = 0;
  kinds.forEach((kind, i) => {
    if (kind !== "hard-break") return;
    chunks.push({ startSegmentIndex: start, endSegmentIndex: i, consumedEndSegmentIndex: i + 1 });
    start = i + 1;
  });
  if (start < kinds.length) {
    chunks.push({ startSegmentIndex: start, endSegmentIndex: kinds.length, consumedEndSegmentIndex: kinds.length });
  }
  return chunks;
}

export function analyzeText(
  text: string,
  profile: EngineProfile = getEngineProfile(),
  whiteSpace = "normal",
  wordBreak = "normal",
): TextAnalysis {
  const ws = whiteSpaceProfile(whiteSpace === "pre-wrap" ? "pre-wrap" : whiteSpace);
  const normalized = normalizeWhiteSpace(text, ws.preserveHardBreaks ? "pre-wrap" : "normal");
  if (!normalized) return { normalized, len: 0, texts: [], isWordLike: [], kinds: [], starts: [], chunks: [] };

  let entries = attachRuns(kindRuns(normalized, ws), profile);
  entries = punctuationForward(entries);
  openingBackward(entries);
  entries = entries.filter((e) => e.text !== "");
  entries = joinGlue(entries);
  entries = joinUrls(entries);
  entries = joinUrlQueries(entries);
  entries = joinNumbers(entries);
  entries = splitRanges(entries);
  entries = joinChains(entries);
  // Both move characters only between neighbours in their script: a text without it is left as it is.
  if (containsCJK(normalized)) moveCJKOpeningQuotes(entries);
  if (containsArabic(normalized)) moveArabicMarks(entries);
  entries = entries.filter((e) => e.text !== "");
  if (wordBreak === "keep-all") entries = keepAll(entries, normalized, profile);

  const kinds = entries.map((e) => e.kind);
  return {
    normalized,
    len: entries.length,
    texts: entries.map((e) => e.text),
    isWordLike: entries.map((e) => e.wordLike),
    kinds,
    starts: entries.map((e) => e.start),
    chunks: chunksOf(kinds, ws),
  };
}
