// The fuzz worker: one thread fuzzing one target, started by scripts/fuzz.mjs. It posts every input before it
// runs it, so the parent, which watches the clock, still holds the input when a synchronous hang or a heap
// overflow ends this thread; other findings it reports itself and goes on.
import { readFileSync } from "node:fs";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { parentPort, workerData } from "node:worker_threads";
import { JSDOM } from "jsdom";
import { DEFAULT_LIMITS, InputSource, runOne } from "./harness";
import { TARGETS, resetEnvironment, type TargetName } from "./targets";

interface Job {
  target: TargetName;
  seed: number;
  ms: number;
  perInputMs: number;
  /** Files to run once each instead of fuzzing, reporting every outcome. */
  replay?: string[];
}

// A full collection on demand, so the heap check measures what inputs keep rather than what is not yet collected.
setFlagsFromString("--expose-gc");
(globalThis as { gc?: unknown }).gc = runInNewContext("gc");

// The DOM the parsers need, as the reader page has it. A jsdom window keeps every document parsed through it for
// its whole life, so the worker starts a fresh one every few hundred inputs; otherwise the heap check would see
// jsdom's growth, not the parsers'.
const DOM_KEYS = [
  "DOMParser",
  "XMLSerializer",
  "document",
  "Node",
  "Element",
  "Document",
  "DocumentFragment",
  "Text",
  "NodeFilter",
  "HTMLElement",
];
const INPUTS_PER_WINDOW = 200;
// Some of what jsdom keeps outlives even a closed window, so the thread itself is replaced now and then (the
// parent starts a new one with the next seed); the heap check then measures one input, not a long run.
const INPUTS_PER_THREAD = 2000;
const RECYCLE_HEAP_BYTES = 320 * 1024 * 1024;
let currentWindow: Window | undefined;

function freshDom(): void {
  currentWindow?.close();
  currentWindow = new JSDOM("<!DOCTYPE html><html><body></body></html>").window;
  for (const key of DOM_KEYS) {
    (globalThis as Record<string, unknown>)[key] = (currentWindow as unknown as Record<string, unknown>)[key];
  }
  resetEnvironment();
}

freshDom();

async function main(job: Job): Promise<void> {
  const port = parentPort!;
  const target = TARGETS[job.target];
  const source = new InputSource(target, job.seed);
  const limits = { ...DEFAULT_LIMITS, perInputMs: job.perInputMs, release: freshDom };
  if (job.replay) {
    for (const file of job.replay) {
      const input = new Uint8Array(readFileSync(file));
      port.postMessage({ type: "input", input });
      port.postMessage({ type: "replay", file, outcome: await runOne(target, input, limits) });
    }
    port.postMessage({ type: "done" });
    return;
  }
  const queue = [...source.seedInputs];
  const deadline = Date.now() + job.ms;
  let executions = 0;
  let total = 0;
  let opened = 0;
  let lastReport = Date.now();
  while (Date.now() < deadline) {
    const input = queue.shift() ?? source.next();
    if (++total % INPUTS_PER_WINDOW === 0) freshDom();
    port.postMessage({ type: "input", input });
    const outcome = await runOne(target, input, limits);
    executions++;
    if (outcome.kind === "opened") {
      opened++;
      source.keep(input);
    } else if (outcome.kind !== "refused") port.postMessage({ type: "finding", ...outcome, input });
    const report = Date.now() - lastReport > 5000;
    if (report || total % 100 === 0) {
      (globalThis as { gc?: () => void }).gc?.();
      const heap = process.memoryUsage().heapUsed;
      if (total >= INPUTS_PER_THREAD || heap > RECYCLE_HEAP_BYTES) {
        port.postMessage({ type: "stats", executions, opened, heapMiB: Math.round(heap / 1048576) });
        port.postMessage({ type: "recycle" });
        return;
      }
      if (report) {
        port.postMessage({ type: "stats", executions, opened, heapMiB: Math.round(heap / 1048576) });
        executions = 0;
        opened = 0;
        lastReport = Date.now();
      }
    }
  }
  port.postMessage({ type: "stats", executions, opened });
  port.postMessage({ type: "done" });
}

void main(workerData as Job);
