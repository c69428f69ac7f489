// In-book search on the engine page over a generated 5 MB book (200 sections of 25,000 characters in
// paragraphs): the time to the first 100 matches, the time to search the whole book, and the longest stretch
// the page's main thread stays busy between two yields (a zero-delay timer chain runs beside the search and
// records the widest gap). Yardstick, measured in the same run: lower-casing every paragraph and finding the
// query with indexOf, the least work any search of this text must do.
// Run: cd web && npx vitest bench --run bench/inBookSearch.bench.ts
import { bench, describe } from "vitest";
import * as engine from "narvok/renderer";
import type { Block, Book } from "narvok/renderer";
import { searchEngineBook } from "../src/reader/search/engineSearch";

const SECTIONS = 200;
const SECTION_CHARS = 25_000;
const WORDS = "the quick brown fox jumps over a lazy dog while the reader turns another page of evening".split(" ");
const QUERY = "lantern";

function paragraphText(s: number, p: number): string {
  let text = "";
  for (let k = 0; text.length < 480; k++) text += `${WORDS[(s * 7 + p * 3 + k) % WORDS.length]} `;
  // About one match in every fourth paragraph.
  return (s + p) % 4 === 0 ? `${text}a lantern glows. ` : text;
}

const sections: Block[][] = Array.from({ length: SECTIONS }, (_, s) => {
  const blocks: Block[] = [];
  let size = 0;
  for (let p = 0; size < SECTION_CHARS; p++) {
    const text = paragraphText(s, p);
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
const totalChars = sections.flat().reduce((sum, b) => sum + (b.segments?.[0]?.text.length ?? 0), 0);
const options = { fractions: [], untitled: (n: number) => `Section ${n}` };

/** Runs a zero-delay timer chain while `work` runs; returns the widest gap between two of its ticks. */
async function longestStretch<T>(work: () => Promise<T>): Promise<{ value: T; longest: number }> {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const value = await work();
  running = false;
  longest = Math.max(longest, performance.now() - last);
  return { value, longest };
}

async function measure() {
  const signal = new AbortController().signal;
  const t0 = performance.now();
  const first = await searchEngineBook(engine, book, QUERY, 101, signal, options);
  const firstMs = performance.now() - t0;
  const t1 = performance.now();
  const whole = await longestStretch(() =>
    searchEngineBook(engine, book, QUERY, Number.MAX_SAFE_INTEGER, signal, options),
  );
  const wholeMs = performance.now() - t1;
  const t2 = performance.now();
  let found = 0;
  for (const blocks of sections) {
    for (const block of blocks) {
      const text = (block.segments?.[0]?.text ?? "").toLocaleLowerCase();
      for (let at = text.indexOf(QUERY); at >= 0; at = text.indexOf(QUERY, at + QUERY.length)) found++;
    }
  }
  const yardstick = performance.now() - t2;
  return {
    firstMs,
    firstCount: first.length,
    wholeMs,
    wholeCount: whole.value.length,
    longest: whole.longest,
    yardstick,
    found,
  };
}

const ms = (t: number) => `${t.toFixed(1)} ms`;
const cold = await measure();
console.log(
  `figure: in-book search of a ${(totalChars / 1e6).toFixed(1)} MB book: first ${cold.firstCount - 1} matches ` +
    `${ms(cold.firstMs)}; whole book (${cold.wholeCount} matches) ${ms(cold.wholeMs)}, yardstick indexOf ` +
    `(${cold.found} matches) ${ms(cold.yardstick)}; longest main-thread stretch ${ms(cold.longest)}`,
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
});
