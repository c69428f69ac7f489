// One section's locations made from its markup alone, off the page's main thread: the markup is held to the bounds
// the page's own read holds it to, its text nodes found by a pass over it (sectionTextScan.ts) and counted as the
// page counts them, and each range written as the CFI epub.js writes of it. Undefined wherever the page might read
// the section otherwise (the pass unsure, a bound passed): the page then reads it itself.
import { inflateRawBounded } from "narvok/inflate";
import { MAX_SECTION_MARKUP_BYTES, MAX_SECTION_TEXT_CHARS } from "narvok/limits";
import { MAX_SECTION_ELEMENTS, markupWithinBounds } from "../../shared/markupBounds";
import { KEEPS_ALL, WhiteSpaceRules } from "../../shared/whiteSpaceRules";
import { LocationCounter, type CountedRange } from "./locations";
import { scanSectionText, stepsOf, type CfiStep, type ScannedText } from "./sectionTextScan";
import { resolveInternalSubset } from "../package/xmlSubset";

// The page bounds a section by the white space its sheets keep, which only the page reads. Counted as though every
// element kept all of it, a section within the bounds is within them whatever its sheets say.
const KEEPING_ALL = new WhiteSpaceRules([{ by: "any", name: "", kept: KEEPS_ALL }]);

/**
 * Whether the markup is within the page's bounds by its characters alone: every element the bounds count starts
 * at a "<", every kept line break is a line end or a reference, and no character counts as more than one of text.
 * Most sections are, and are spared the bounds' whole count.
 */
function surelyWithinBounds(markup: string): boolean {
  if (markup.length > MAX_SECTION_TEXT_CHARS) return false;
  let marks = 0;
  for (const mark of ["<", "&", "\n", "\r"]) {
    for (let at = markup.indexOf(mark); at >= 0; at = markup.indexOf(mark, at + 1)) {
      if (++marks > MAX_SECTION_ELEMENTS) return false;
    }
  }
  return true;
}

const withinBounds = (markup: string) =>
  surelyWithinBounds(markup) || markupWithinBounds(markup, undefined, KEEPING_ALL);

const joinSteps = (steps: readonly CfiStep[]) =>
  steps.map((step) => (step.id ? `${step.n}[${step.id}]` : `${step.n}`)).join("/");

const sameStep = (a: CfiStep | undefined, b: CfiStep | undefined) =>
  !!a && !!b && a.n === b.n && a.id === b.id && a.text === b.text;

/**
 * epub.js's CFI of a range between two text nodes: the steps they share (never the start's last one), then each
 * end's own steps and offset. `base` is the section's base as epub.js writes it back.
 */
export function rangeCfi(base: string, range: CountedRange<ScannedText>): string {
  const start = stepsOf(range.startContainer);
  const end = stepsOf(range.endContainer);
  let shared = 0;
  while (shared < start.length - 1 && sameStep(start[shared], end[shared])) shared++;
  const startPart = `/${joinSteps(start.slice(shared))}:${range.startOffset}`;
  const endPart = `/${joinSteps(end.slice(shared))}:${range.endOffset}`;
  return `epubcfi(${base}!/${joinSteps(start.slice(0, shared))},${startPart},${endPart})`;
}

/** The locations, `chars` characters apart, of one section's markup as read from the book; see the opening note. */
export function sectionLocations(markup: string, chars: number, base: string): string[] | undefined {
  const resolved = resolveInternalSubset(markup, MAX_SECTION_MARKUP_BYTES);
  if (resolved === undefined || !withinBounds(resolved)) return undefined;
  // epub.js takes a byte order mark off before it parses (the decoder took off the first).
  const out: string[] = [];
  const counter = new LocationCounter<ScannedText>(chars, (range) => out.push(rangeCfi(base, range)));
  const scanned = scanSectionText(resolved.charCodeAt(0) === 0xfeff ? resolved.slice(1) : resolved, (text) =>
    counter.visit({ node: text, length: text.length, blank: text.blank }),
  );
  if (!scanned) return undefined;
  counter.finish();
  return out;
}

/** A linear section's member as the page hands it over: its compressed bytes and where its CFIs are rooted. */
export interface CountedSectionInput {
  index: number;
  /** The section's CFI base as epub.js writes it. */
  base: string;
  /** The member's ZIP method: "\x00\x00" stored, "\x08\x00" deflated. */
  method: string;
  bytes: Uint8Array<ArrayBuffer>;
}

const STORED = "\x00\x00";
const past = () => new Error("past");

/**
 * The member's bytes, or undefined where the page's own read may end otherwise (past the bound, unreadable).
 * Inflated here at once: in a worker nothing waits for a turn, and a stream's turns cost more than the inflating.
 */
function inflated(section: CountedSectionInput): Uint8Array | undefined {
  if (section.method === STORED) return section.bytes.length > MAX_SECTION_MARKUP_BYTES ? undefined : section.bytes;
  try {
    return inflateRawBounded(section.bytes, MAX_SECTION_MARKUP_BYTES, past);
  } catch {
    return undefined;
  }
}

/** The locations of one section's member, or undefined when the page must read it itself. */
export function countSection(section: CountedSectionInput, chars: number): string[] | undefined {
  const bytes = inflated(section);
  if (!bytes) return undefined;
  return sectionLocations(new TextDecoder("utf-8").decode(bytes), chars, section.base);
}
