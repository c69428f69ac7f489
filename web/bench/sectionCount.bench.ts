// What counting a section costs before its first display, on a publisher-like chapter (3,000 paragraphs with
// inline spans and notes, about 600 KB of XHTML, a sheet with a few ::before rules and an @import): the section
// count as the page runs it (its sheets' rules, white space, generated text, read as XML), the same count as an HTML
// section, settling the parsed document for its frame, and counting the frame's document as HTML's parser builds it
// (what a section whose open formatting elements could be re-created past its bound costs besides). Yardstick, measured in the same run: parsing the same
// markup into a document, which the page does to every section anyway (here the test DOM's parser, jsdom's, which
// is slower than the web view's: the share printed flatters the count). Medians of the rounds.
// Run: cd web && npx vitest bench --run bench/sectionCount.bench.ts
import { loadavg } from "node:os";
import { bench, describe } from "vitest";
import { countMarkup } from "../src/reader/shared/markupBounds";
import { GeneratedContent } from "../src/reader/shared/generatedContent";
import { sectionSheets } from "../src/reader/shared/markupTags";
import { sheetRulesOf, WhiteSpaceRules } from "../src/reader/shared/whiteSpaceRules";
import { settleForHtmlParse } from "../src/reader/epub/frameMarkup";
import { frameElementCount } from "../src/reader/epub/frameBuild";

const ROUNDS = 15;

const paragraph = (n: number) =>
  `<p class="${n % 7 === 0 ? "first" : "body"}" id="p${n}">The lantern swung in the wind while <em>the reader</em> ` +
  `turned another page of the evening, <span class="name">Mara</span> said, and the fox ran on` +
  `${n % 10 === 0 ? `<a class="note" href="#n${n}" title="note ${n}">${n}</a>` : ""}.</p>\n`;
const SHEET =
  "h1::before { content: 'Chapter ' counter(chapter) '\\A'; white-space: pre; }\n" +
  ".note::after { content: ' [' attr(title) ']'; }\np { margin: 0; text-indent: 2em; }\n.first { text-indent: 0 }\n" +
  "blockquote.verse { white-space: pre-wrap; }\n";
const MARKUP =
  '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title>' +
  `<style>${SHEET}</style></head><body><h1>One</h1>` +
  Array.from({ length: 3000 }, (_, n) => paragraph(n)).join("") +
  "<!-- end --></body></html>";

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function timed(run: () => unknown): number {
  const times: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    const started = performance.now();
    run();
    times.push(performance.now() - started);
  }
  return median(times);
}

const count = (html: boolean) => () => {
  const sheets = sectionSheets(MARKUP).styles.map(sheetRulesOf);
  const rules = new WhiteSpaceRules(sheets.flatMap((sheet) => sheet.keeping));
  const generated = new GeneratedContent(sheets.flatMap((sheet) => sheet.generating));
  if (!countMarkup(MARKUP, undefined, rules, { html, generated })) throw new Error("refused");
};
const parse = () => new DOMParser().parseFromString(MARKUP, "application/xhtml+xml");

const counted = timed(count(false));
const countedAsHtml = timed(count(true));
const settled = timed(() => settleForHtmlParse(parse())) - timed(parse);
const parsed = timed(parse);
const parsedDocument = parse();
const frameCounted = timed(() => frameElementCount(parsedDocument));
const recreatable = countMarkup(MARKUP)?.recreatable;
const share = (counted + Math.max(settled, 0)) / parsed;
console.log(
  `section count (${(MARKUP.length / 1024).toFixed(0)} KB): as XML ${counted.toFixed(1)} ms, as HTML ` +
    `${countedAsHtml.toFixed(1)} ms; settling for the frame ${Math.max(settled, 0).toFixed(1)} ms; ` +
    `yardstick, parsing it with jsdom: ${parsed.toFixed(1)} ms; count and settling ${(share * 100).toFixed(0)}% of ` +
    `that parse; load ${loadavg()[0]!.toFixed(1)}`,
);
console.log(
  `frame parse count (${(MARKUP.length / 1024).toFixed(0)} KB, re-creatable at most ${recreatable}): ` +
    `${frameCounted.toFixed(1)} ms, ${((frameCounted / parsed) * 100).toFixed(0)}% of the yardstick parse`,
);

describe("section count", () => {
  bench("count as XML", count(false));
  bench("count as HTML", count(true));
  bench("frame parse count", () => frameElementCount(parsedDocument));
  bench("yardstick: parse", parse);
});
