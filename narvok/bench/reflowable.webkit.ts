// Benchmarks of the reflowable renderer in WebKitGTK. Each figure is printed beside its yardstick, measured in the
// same run: a page turn against one 16 ms frame and against two empty animation frames (what "painted" costs with
// nothing to do), the first page of a 5 MB book against the 300 ms aim and against parsing its bytes alone.
import { createBrowserRenderer, type Book, type BrowserRenderer } from "narvok";
import { fb2Bytes, mobiBytes, openFile } from "../webkit/src/books";
import { frames, log, post } from "../webkit/src/harness";
import { stage } from "../webkit/src/renderer.webkit";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))]!;
const ms = (x: number) => `${x.toFixed(1)} ms`;

async function emptyFrames(): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < 30; i++) {
    const start = performance.now();
    await frames(2);
    times.push(performance.now() - start);
  }
  return times;
}

async function pageTurns(renderer: BrowserRenderer, turns: number) {
  const total: number[] = [];
  const script: number[] = [];
  const nodes: number[] = [];
  for (let i = 0; i < turns; i++) {
    const start = performance.now();
    await renderer.next();
    script.push(performance.now() - start);
    await frames(2);
    total.push(performance.now() - start);
    nodes.push(renderer.content.querySelectorAll("*").length);
  }
  return { total, script, nodes };
}

async function turnBench(layout: "paginated" | "scrolled", book: Book, baseline: number[]) {
  const renderer = createBrowserRenderer({ container: stage(1200, 800), styles: { fontSize: 18 }, layout });
  renderer.open(book);
  await renderer.goTo(0);
  await frames(2);
  const { total, script, nodes } = await pageTurns(renderer, 60);
  log(
    `page turn, ${layout}: next() to painted median ${ms(median(total))}, p95 ${ms(p95(total))}; ` +
      `script median ${ms(median(script))}, p95 ${ms(p95(script))}; DOM nodes per page ${median(nodes)} | ` +
      `yardsticks: one frame 16.7 ms, two empty frames median ${ms(median(baseline))}`,
  );
  renderer.destroy();
}

async function firstPage(name: string, bytes: Uint8Array, fileName: string) {
  const runs: number[] = [];
  const opens: number[] = [];
  const parseOnly: number[] = [];
  const stages: string[] = [];
  for (let i = 0; i < 3; i++) {
    const parseStart = performance.now();
    new DOMParser().parseFromString(new TextDecoder().decode(bytes), "text/html");
    parseOnly.push(performance.now() - parseStart);
    const start = performance.now();
    const steps: string[] = [];
    const book = await openFile(bytes, fileName, (step, ms) => steps.push(`${step} ${ms.toFixed(0)}`));
    stages.push(steps.join(", "));
    opens.push(performance.now() - start);
    const renderer = createBrowserRenderer({ container: stage(1200, 800), styles: { fontSize: 18 } });
    const relocated = new Promise((resolve) => renderer.on("relocate", resolve));
    renderer.open(book);
    void renderer.goTo(0);
    await relocated;
    runs.push(performance.now() - start);
    renderer.destroy();
  }
  // Each run beside the median: the first is the cold one, before the parsers' code has been compiled.
  log(
    `first relocate, ${name} (${(bytes.length / 1048576).toFixed(1)} MB): median ${ms(median(runs))} ` +
      `(runs ${runs.map((r) => r.toFixed(0)).join(", ")}; the book's open ${opens.map((r) => r.toFixed(0)).join(", ")}) | ` +
      `yardsticks: aim 300 ms; one DOMParser pass over the same bytes ${ms(median(parseOnly))}`,
  );
  // The parser's own steps of each open, the cold one first.
  stages.forEach((steps, i) => log(`  ${name} open ${i + 1}: ${steps}`));
}

export async function runBenchmarks(): Promise<void> {
  const baseline = await emptyFrames();
  const book = await openFile(fb2Bytes(4, 120), "turns.fb2");
  await turnBench("paginated", book, baseline);
  await turnBench("scrolled", book, baseline);
  const fb2 = fb2Bytes(50, 300, 3);
  await firstPage("FB2", fb2, "big.fb2");
  const mobi = mobiBytes(50, 300, 3);
  await firstPage("MOBI", mobi, "big.mobi");
  await firstPage("MOBI, PalmDOC", mobiBytes(450, 40, 5, true), "palmdoc.mobi");
  post({ type: "done", passed: 0, failed: 0 });
}
