// The fuzz worker: one thread fuzzing one target, started by scripts/fuzz.mjs. It posts every input before it
// runs it, so the parent, which watches the clock, still holds the input when a synchronous hang or a heap
// overflow ends this thread; other findings it reports itself and goes on.
import { readFileSync } from "node:fs";
import { parentPort, workerData } from "node:worker_threads";
import { JSDOM } from "jsdom";
import { DEFAULT_LIMITS, InputSource, runOne } from "./harness";
import { TARGETS, type TargetName } from "./targets";

interface Job {
  target: TargetName;
  seed: number;
  ms: number;
  perInputMs: number;
  /** Files to run once each instead of fuzzing, reporting every outcome. */
  replay?: string[];
}

// The DOM the parsers need, as the reader page has it.
const { window } = new JSDOM("<!DOCTYPE html><html><body></body></html>");
for (const key of [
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
]) {
  (globalThis as Record<string, unknown>)[key] = (window as unknown as Record<string, unknown>)[key];
}

async function main(job: Job): Promise<void> {
  const port = parentPort!;
  const target = TARGETS[job.target];
  const source = new InputSource(target, job.seed);
  const limits = { ...DEFAULT_LIMITS, perInputMs: job.perInputMs };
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
  let opened = 0;
  let lastReport = Date.now();
  while (Date.now() < deadline) {
    const input = queue.shift() ?? source.next();
    port.postMessage({ type: "input", input });
    const outcome = await runOne(target, input, limits);
    executions++;
    if (outcome.kind === "opened") {
      opened++;
      source.keep(input);
    } else if (outcome.kind !== "refused") port.postMessage({ type: "finding", ...outcome, input });
    if (Date.now() - lastReport > 1000) {
      port.postMessage({ type: "stats", executions, opened });
      executions = 0;
      opened = 0;
      lastReport = Date.now();
    }
  }
  port.postMessage({ type: "stats", executions, opened });
  port.postMessage({ type: "done" });
}

void main(workerData as Job);
