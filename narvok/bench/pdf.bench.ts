// How fast the engine's PDF parser reaches a generated 300-page text PDF's first display list and all of its page
// text. Yardstick, measured in the same run: inflating every page's content stream with fflate, the least work any
// reader of this file must do. Run: cd narvok && npx vitest bench --run bench/pdf.bench.ts
import { unzlibSync, zlibSync } from "fflate";
import { bench, describe } from "vitest";
import { PdfDocument } from "../src/parsers/pdf-document";
import { HELVETICA, PdfBuilder, latin1Encode } from "../src/parsers/pdf-fixture";

const PAGES = 300;
const LINES = 45;
const WORDS = "the quick brown fox jumps over a lazy dog while reading pages of a long report".split(" ");

function generate(): { bytes: Uint8Array; streams: Uint8Array[] } {
  const b = new PdfBuilder();
  const pagesNum = b.reserve();
  const streams: Uint8Array[] = [];
  const kids: number[] = [];
  for (let p = 0; p < PAGES; p++) {
    let content = "BT /F1 11 Tf 13 TL 56 760 Td\n";
    for (let l = 0; l < LINES; l++) {
      const words = Array.from({ length: 11 }, (_, k) => WORDS[(p * 7 + l * 3 + k) % WORDS.length]);
      // Kerned pieces, as typesetters write them: one TJ of several strings per line.
      content += `[(${words.slice(0, 4).join(" ")}) -12 ( ${words.slice(4, 8).join(" ")}) 8 ( ${words.slice(8).join(" ")})] TJ T*\n`;
    }
    const packed = zlibSync(latin1Encode(`${content}ET\n`));
    streams.push(packed);
    const contentNum = b.add("<< /Filter /FlateDecode >>", packed);
    const resources = `/Resources << /Font << /F1 ${HELVETICA} >> >>`;
    kids.push(
      b.add(
        `<< /Type /Page /Parent ${pagesNum} 0 R /MediaBox [0 0 612 792] ${resources} /Contents ${contentNum} 0 R >>`,
      ),
    );
  }
  b.set(pagesNum, `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`);
  b.root = b.add(`<< /Type /Catalog /Pages ${pagesNum} 0 R >>`);
  return { bytes: b.build(), streams };
}

const { bytes, streams } = generate();
const ms = (t: number) => `${t.toFixed(1)} ms`;

async function measure() {
  const t0 = performance.now();
  const doc = await PdfDocument.load(bytes, { cache: false });
  const list = await doc.getPageDisplayList(0);
  const first = performance.now() - t0;
  const t1 = performance.now();
  let chars = 0;
  for (let i = 0; i < doc.pageCount; i++) chars += (await doc.getPageText(i)).text.length;
  const all = performance.now() - t1;
  const t2 = performance.now();
  let inflated = 0;
  for (const s of streams) inflated += unzlibSync(s).length;
  const yardstick = performance.now() - t2;
  return { first, all, yardstick, ops: list.ops.length, chars, inflated };
}

// One cold measurement printed as figures, then vitest's repeated runs of the same steps.
const cold = await measure();
console.log(
  [
    `PDF benchmark: ${PAGES} pages, ${(bytes.length / 1024).toFixed(0)} KiB file, ${cold.chars} characters of page text`,
    `  load + first page's display list: ${ms(cold.first)} (${cold.ops} ops)`,
    `  all pages' text:                  ${ms(cold.all)} (${ms(cold.all / PAGES)} per page)`,
    `  yardstick, inflating all content: ${ms(cold.yardstick)} (${(cold.inflated / 1024).toFixed(0)} KiB); text takes ${(cold.all / cold.yardstick).toFixed(1)}x`,
  ].join("\n"),
);

describe("pdf: generated 300-page text PDF", () => {
  bench("load + first page's display list", async () => {
    const doc = await PdfDocument.load(bytes, { cache: false });
    await doc.getPageDisplayList(0);
  });
  bench("all pages' text", async () => {
    const doc = await PdfDocument.load(bytes, { cache: false });
    for (let i = 0; i < doc.pageCount; i++) await doc.getPageText(i);
  });
  bench("yardstick: inflate every content stream", () => {
    for (const s of streams) unzlibSync(s);
  });
});
