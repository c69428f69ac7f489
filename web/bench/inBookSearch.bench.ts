// In-book search on the engine page over a generated 5 MB book (200 sections of 25,000 characters in
// paragraphs): the time to the first 100 matches, the time to search the whole book, and the longest stretch
// the page's main thread stays busy between two yields (a zero-delay timer chain runs beside the search and
// records the widest gap). Yardstick, measured in the same run: lower-casing every paragraph and finding the
// query with indexOf, the least work any search of this text must do. Each figure is the median of several
// rounds and is printed beside its aim, with the machine's load; the fastest rounds are given too, as a loaded
// machine stretches the search's many turns more than the yardstick's one.
// Run: cd web && npx vitest bench --run bench/inBookSearch.bench.ts
import { loadavg } from "node:os";
import { bench, describe } from "vitest";
import * as engine from "narvok/renderer";
import type { Block, Book } from "narvok/renderer";
import { searchEngineBook } from "../src/reader/search/engineSearch";
import { watchBusyStretches } from "./busyStretch";

const SECTIONS = 200;
const SECTION_CHARS = 25_000;
const WORDS = "the quick brown fox jumps over a lazy dog while the reader turns another page of evening".split(" ");
// SEARCH_QUERY=the searches a word of every paragraph instead (a match every few words).
const QUERY = process.env.SEARCH_QUERY || "lantern";
const ROUNDS = 15;
const AIM_WHOLE_RATIO = 10;
const AIM_FIRST_MS = 100;
const AIM_STRETCH_MS = 50;

// The same book with accented words, whose text is not ASCII: figures for information, against its own yardstick.
const ACCENTED_WORDS =
  "le renard brun très rapide saute par-dessus un chien paresseux pendant que l'élève tourne une page d'été".split(" ");

/**
 * Words, each followed by a space, to at least 480 characters. Joined in one go: text built by appending is a
 * rope that its first reader has to flatten, which a book's parsed text is not.
 */
function paragraphText(words: readonly string[], s: number, p: number): string {
  const out: string[] = [];
  for (let k = 0, size = 0; size < 480; k++) {
    out.push(words[(s * 7 + p * 3 + k) % words.length]!);
    size += out[k]!.length + 1;
  }
  // About one match in every fourth paragraph.
  if ((s + p) % 4 === 0) out.push("a", "lantern", "glows.");
  out.push("");
  return out.join(" ");
}

function generatedBook(words: readonly string[]): { book: Book; paragraphs: string[] } {
  const sections: Block[][] = Array.from({ length: SECTIONS }, (_, s) => {
    const blocks: Block[] = [];
    let size = 0;
    for (let p = 0; size < SECTION_CHARS; p++) {
      const text = paragraphText(words, s, p);
      size += text.length;
      blocks.push({
        id: `s${s}-p${p}`,
        type: "paragraph",
        style: {},
        blockGapBefore: 0,
        blockGapAfter: 0,
        segments: [{ text, style: {}, source: { nodeType: "text" } }],
      });
    }
    return blocks;
  });
  const book = {
    sections: sections.map((blocks, s) => ({ id: `s${s}`, getBlocks: async () => blocks })),
    toc: [],
  } as unknown as Book;
  return { book, paragraphs: sections.flat().map((b) => b.segments?.[0]?.text ?? "") };
}

const { book, paragraphs } = generatedBook(WORDS);
const accented = generatedBook(ACCENTED_WORDS);
const totalChars = paragraphs.reduce((sum, text) => sum + text.length, 0);
const options = { fractions: [], untitled: (n: number) => `Section ${n}` };

/** Runs `work` beside the timer chain; the stretch still open when the work ends counts too. */
async function timed<T>(work: () => Promise<T>): Promise<{ value: T; ms: number; longest: number }> {
  const { value, ms, longest, sinceLastTick } = await watchBusyStretches(work);
  return { value, ms, longest: Math.max(longest, sinceLastTick) };
}

function yardstick(paragraphs: readonly string[]): { ms: number; found: number } {
  const t0 = performance.now();
  let found = 0;
  for (const paragraph of paragraphs) {
    const text = paragraph.toLocaleLowerCase();
    for (let at = text.indexOf(QUERY); at >= 0; at = text.indexOf(QUERY, at + QUERY.length)) found++;
  }
  return { ms: performance.now() - t0, found };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const ms = (t: number) => `${t.toFixed(1)} ms`;
const spread = (xs: number[]) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)} ms`;
const verdict = (met: boolean) => (met ? "met" : "NOT met");

async function measure(book: Book, paragraphs: readonly string[], rounds: number) {
  const signal = new AbortController().signal;
  const first: number[] = [];
  const whole: number[] = [];
  const stick: number[] = [];
  let longest = 0;
  let firstCount = 0;
  let wholeCount = 0;
  let found = 0;
  for (let round = 0; round < rounds; round++) {
    const a = await timed(() => searchEngineBook(engine, book, QUERY, 101, signal, options));
    const b = await timed(() => searchEngineBook(engine, book, QUERY, Number.MAX_SAFE_INTEGER, signal, options));
    const y = yardstick(paragraphs);
    first.push(a.ms);
    whole.push(b.ms);
    stick.push(y.ms);
    longest = Math.max(longest, a.longest, b.longest);
    firstCount = a.value.length;
    wholeCount = b.value.length;
    found = y.found;
  }
  return { first, whole, stick, longest, firstCount, wholeCount, found };
}

const load = loadavg().map((x) => x.toFixed(2));
const m = await measure(book, paragraphs, ROUNDS);
const a = await measure(accented.book, accented.paragraphs, 7);
const wholeMs = median(m.whole);
const stickMs = median(m.stick);
const ratio = wholeMs / stickMs;
const firstMs = median(m.first);
console.log(
  [
    `figure: in-book search of a ${(totalChars / 1e6).toFixed(1)} MB book for "${QUERY}", medians of ${ROUNDS} ` +
      `rounds (load average ${load.join(" ")})`,
    `  whole book (${m.wholeCount} matches): ${ms(wholeMs)} = ${ratio.toFixed(1)}× the yardstick ` +
      `(indexOf over the lower-cased paragraphs, ${m.found} matches: ${ms(stickMs)}); aim ≤ ${AIM_WHOLE_RATIO}×: ` +
      verdict(ratio <= AIM_WHOLE_RATIO),
    `  first ${m.firstCount - 1} matches: ${ms(firstMs)}; aim ≤ ${AIM_FIRST_MS} ms: ${verdict(firstMs <= AIM_FIRST_MS)}`,
    `  longest main-thread stretch (any round): ${ms(m.longest)}; aim ≤ ${AIM_STRETCH_MS} ms: ` +
      verdict(m.longest <= AIM_STRETCH_MS),
    `  fastest rounds: whole ${ms(Math.min(...m.whole))} = ${(Math.min(...m.whole) / Math.min(...m.stick)).toFixed(1)}× ` +
      `the fastest yardstick (${ms(Math.min(...m.stick))}); first 100 ${ms(Math.min(...m.first))}`,
    `  spread over the rounds: whole ${spread(m.whole)}, first 100 ${spread(m.first)}, yardstick ${spread(m.stick)}`,
    `  first round (cold): whole ${ms(m.whole[0]!)}, first 100 ${ms(m.first[0]!)}, yardstick ${ms(m.stick[0]!)}`,
    `  for information, the book in accented words (medians of 7): whole ${ms(median(a.whole))} = ` +
      `${(median(a.whole) / median(a.stick)).toFixed(1)}× its yardstick (${ms(median(a.stick))}), first 100 ` +
      `${ms(median(a.first))}, longest stretch ${ms(a.longest)}`,
  ].join("\n"),
);

describe("in-book search, 5 MB book", () => {
  const signal = new AbortController().signal;
  bench("first 100 matches", async () => {
    await searchEngineBook(engine, book, QUERY, 101, signal, options);
  });
  bench(
    "whole book",
    async () => {
      await searchEngineBook(engine, book, QUERY, Number.MAX_SAFE_INTEGER, signal, options);
    },
    { iterations: 3 },
  );
  bench("yardstick: indexOf over the lower-cased paragraphs", () => {
    yardstick(paragraphs);
  });
});
