// Whole-book search of a large TXT on the engine page's search (a generated novel of TXT_MB megabytes, default 250,
// in lines of Latin words, a rare word every few hundred kilobytes): the time, how far the process's resident size
// grew above where it stood before the search (sampled by the timer chain that also records the longest stretch
// the page's thread stayed busy), for the search as the page runs it (each section's plain text tested before its
// blocks are made) beside the search of every section's blocks and the yardstick measured in the same run: indexOf
// over the lower-cased text, a section at a time, the least work any search of this text does.
// Run: cd web && NODE_OPTIONS=--max-old-space-size=8192 npx vitest bench --run bench/txtSearch.bench.ts
import { loadavg } from "node:os";
import { bench, describe } from "vitest";
import * as engine from "narvok/renderer";
import type { Book } from "narvok/renderer";
import { searchEngineBook } from "../src/reader/search/engineSearch";
import { buildTxtBook, txtSectionProbe } from "../src/reader/narvok/txtBook";
import { watchBusyStretches } from "./busyStretch";

const MB = Number(process.env.TXT_MB || 250);
const QUERY = process.env.SEARCH_QUERY || "lantern";
const AIM_GROWTH_MB = 150;
const AIM_TIME_RATIO = 1.5;
const WORDS = "the quick brown fox jumps over a lazy dog while the reader turns another page of evening".split(" ");

/** A novel of about `mb` million characters: chapters of lines, "lantern" in one line of every 4,000. */
function novel(mb: number): string {
  const lines: string[] = [];
  let size = 0;
  for (let n = 0; size < mb * 1e6; n++) {
    const line =
      n % 2000 === 0
        ? `Chapter ${n / 2000 + 1}\n`
        : `${WORDS.slice(n % 7).join(" ")} ${n % 4000 === 1 ? "a Lantern glows " : ""}${WORDS.slice(0, n % 11).join(" ")}\n`;
    lines.push(line);
    size += line.length;
  }
  return lines.join("");
}

const rssMb = () => process.memoryUsage().rss / 1e6;

/** Runs `work` beside the timer chain, which also samples the resident size at every tick. */
async function watched<T>(work: () => Promise<T>) {
  (globalThis as { gc?: () => void }).gc?.();
  const before = rssMb();
  let peak = before;
  const { value, ms, longest } = await watchBusyStretches(work, () => {
    peak = Math.max(peak, rssMb());
  });
  peak = Math.max(peak, rssMb());
  return { value, ms, grew: peak - before, longest };
}

function yardstick(text: string, book: Book): { ms: number; found: number } {
  const t0 = performance.now();
  let found = 0;
  const size = text.length / book.sections.length;
  for (let at = 0; at < text.length; at += size) {
    const piece = text.slice(at, at + size).toLocaleLowerCase();
    for (let i = piece.indexOf(QUERY); i >= 0; i = piece.indexOf(QUERY, i + QUERY.length)) found++;
  }
  return { ms: performance.now() - t0, found };
}

const signal = new AbortController().signal;
const options = { fractions: [], untitled: (n: number) => `Section ${n}` };
const text = novel(MB);
const book = buildTxtBook(text, [], { title: "Novel" });
const whole = (probe: boolean) =>
  searchEngineBook(engine, book, QUERY, Number.MAX_SAFE_INTEGER, signal, {
    ...options,
    ...(probe ? { probe: txtSectionProbe(book) } : {}),
  });

const load = loadavg().map((x) => x.toFixed(2));
const stick = yardstick(text, book);
// The page's way first: the other leaves the heap grown behind it.
const probed = await watched(() => whole(true));
const blocks = await watched(() => whole(false));
const ratio = probed.ms / blocks.ms;
const mb = (x: number) => `${x.toFixed(0)} MB`;
console.log(
  [
    `figure: whole-book search of a ${(text.length / 1e6).toFixed(0)} MB TXT (${book.sections.length} sections) for ` +
      `"${QUERY}" (load average ${load.join(" ")})`,
    `  as the page searches (plain text tested first), ${probed.value.length} matches: ${probed.ms.toFixed(0)} ms, ` +
      `${ratio.toFixed(2)}× every section's blocks (aim ≤ ${AIM_TIME_RATIO}×: ${ratio <= AIM_TIME_RATIO ? "met" : "NOT met"}); ` +
      `resident grew ${mb(probed.grew)} (aim ≤ ${AIM_GROWTH_MB} MB: ${probed.grew <= AIM_GROWTH_MB ? "met" : "NOT met"}); ` +
      `longest stretch ${probed.longest.toFixed(1)} ms`,
    `  every section's blocks, ${blocks.value.length} matches: ${blocks.ms.toFixed(0)} ms; resident grew ` +
      `${mb(blocks.grew)}; longest stretch ${blocks.longest.toFixed(1)} ms`,
    `  yardstick (indexOf over each lower-cased section, ${stick.found} matches): ${stick.ms.toFixed(0)} ms; ` +
      `the page's search is ${(probed.ms / stick.ms).toFixed(1)}× it`,
  ].join("\n"),
);

describe("whole-book search of a large TXT", () => {
  bench("as the page searches", async () => void (await whole(true)), { iterations: 1 });
});
