#!/usr/bin/env node
// Fuzzes the engine's parsers (EPUB, MOBI/KF8, FB2/FBZ, CBZ, PDF) for a given time. The fuzzer lives in
// src/fuzz/; this script bundles its worker with Vite, runs one worker thread per target, restarts a worker
// that hangs past the per-input limit or runs out of heap, and writes each failing input to the output folder.
//   node scripts/fuzz.mjs --target all --seconds 600 [--jobs 2] [--seed N] [--per-input-ms 3000] [--out DIR]
//   node scripts/fuzz.mjs --target fb2 --replay FILE...   (runs saved inputs once and prints each outcome)
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { build } from "vite";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const TARGETS = ["epub", "mobi", "fb2", "cbz", "pdf"];

function parseArgs(argv) {
  const args = {
    target: "all",
    seconds: 60,
    jobs: 1,
    seed: Date.now() >>> 0,
    perInputMs: 3000,
    out: join(root, "fuzz-findings"),
  };
  for (let i = 0; i < argv.length; i++) {
    const [flag, value] = [argv[i], argv[i + 1]];
    const take = () => {
      if (value === undefined) throw new Error(`${flag} needs a value`);
      i++;
      return value;
    };
    if (flag === "--target") args.target = take();
    else if (flag === "--seconds") args.seconds = Number(take());
    else if (flag === "--jobs") args.jobs = Number(take());
    else if (flag === "--seed") args.seed = Number(take()) >>> 0;
    else if (flag === "--per-input-ms") args.perInputMs = Number(take());
    else if (flag === "--out") args.out = resolve(take());
    else if (flag === "--verbose") args.verbose = true;
    else if (flag === "--replay") {
      args.replay = argv.slice(i + 1).map((f) => resolve(f));
      break;
    } else if (flag === "--help" || flag === "-h") {
      console.log(
        "usage: fuzz.mjs [--target epub|mobi|fb2|cbz|pdf|all] [--seconds N] [--jobs N] [--seed N] [--per-input-ms N] [--out DIR]",
      );
      console.log("       fuzz.mjs --target NAME --replay FILE...");
      process.exit(0);
    } else throw new Error(`unknown option ${flag}`);
  }
  if (args.replay && args.target === "all") throw new Error("--replay needs one --target");
  if (args.target !== "all" && !TARGETS.includes(args.target)) throw new Error(`unknown target ${args.target}`);
  for (const key of ["seconds", "jobs", "perInputMs"]) {
    if (!Number.isFinite(args[key]) || args[key] <= 0) throw new Error(`--${key} must be a positive number`);
  }
  return args;
}

async function bundleWorker() {
  const outDir = join(root, "node_modules", ".cache", "narvok-fuzz");
  await build({
    configFile: false,
    root,
    logLevel: "warn",
    build: {
      ssr: join(root, "src", "fuzz", "worker.ts"),
      outDir,
      emptyOutDir: true,
      minify: false,
      sourcemap: "inline",
      target: "node20",
      rollupOptions: { output: { format: "es", entryFileNames: "[name].mjs" } },
    },
  });
  return join(outDir, "worker.mjs");
}

/** Runs one target for its time, restarting the worker after a hang or a crash of the thread. */
function fuzzTarget(script, target, args, record) {
  return new Promise((done) => {
    const stats = { target, executions: 0, opened: 0, findings: 0, restarts: 0, threads: 1 };
    const deadline = Date.now() + args.seconds * 1000;
    let seed = args.seed;
    const start = () => {
      const remaining = deadline - Date.now();
      if (remaining <= 0) return done(stats);
      let last = null;
      let lastAt = Date.now();
      let finished = false;
      const worker = new Worker(script, {
        workerData: { target, seed: seed++, ms: remaining, perInputMs: args.perInputMs },
        resourceLimits: { maxOldGenerationSizeMb: 1024, stackSizeMb: 4 },
        stdout: true,
        stderr: true,
      });
      // Parser diagnostics are not findings; drop them rather than let them pile up.
      worker.stdout.resume();
      worker.stderr.resume();
      // The worker's own limit catches a promise that never settles; a synchronous loop needs this watchdog.
      const watchdog = setInterval(() => {
        if (last && Date.now() - lastAt > args.perInputMs * 2 + 1000) {
          finished = true;
          clearInterval(watchdog);
          record(stats, { kind: "hang", message: `no answer within ${args.perInputMs} ms (synchronous)`, input: last });
          void worker.terminate().then(restart);
        }
      }, 250);
      const restart = () => {
        stats.restarts++;
        start();
      };
      worker.on("message", (m) => {
        if (m.type === "input") {
          last = m.input;
          lastAt = Date.now();
        } else if (m.type === "finding") record(stats, m);
        else if (m.type === "stats") {
          stats.executions += m.executions;
          stats.opened += m.opened;
          stats.heapMiB = Math.max(stats.heapMiB ?? 0, m.heapMiB ?? 0);
          if (args.verbose && m.heapMiB !== undefined)
            console.log(`[${target}] ${stats.executions} runs, heap ${m.heapMiB} MiB`);
        } else if (m.type === "recycle") {
          finished = true;
          clearInterval(watchdog);
          stats.threads++;
          void worker.terminate().then(start);
        } else if (m.type === "done") {
          finished = true;
          clearInterval(watchdog);
          void worker.terminate().then(() => done(stats));
        }
      });
      worker.on("error", (error) => {
        if (finished) return;
        finished = true;
        clearInterval(watchdog);
        const kind = error?.code === "ERR_WORKER_OUT_OF_MEMORY" ? "memory" : "exception";
        record(stats, { kind, message: `worker died: ${error?.message ?? error}`, input: last ?? new Uint8Array() });
        restart();
      });
      worker.on("exit", () => {
        if (finished) return;
        finished = true;
        clearInterval(watchdog);
        restart();
      });
    };
    start();
  });
}

/** Runs saved inputs once each in one worker and prints their outcomes; fails when any is still a finding. */
function replay(script, args) {
  return new Promise((done) => {
    let failed = 0;
    const worker = new Worker(script, {
      workerData: { target: args.target, seed: 1, ms: 0, perInputMs: args.perInputMs, replay: args.replay },
      resourceLimits: { maxOldGenerationSizeMb: 1024, stackSizeMb: 4 },
    });
    worker.on("message", (m) => {
      if (m.type === "replay") {
        const { kind, message } = m.outcome;
        if (kind !== "opened" && kind !== "refused") failed++;
        console.log(`${m.file}: ${kind}${message ? `: ${message}` : ""}`);
      } else if (m.type === "done") void worker.terminate().then(() => done(failed));
    });
    worker.on("error", (error) => {
      console.log(`worker died: ${error?.message ?? error}`);
      done(failed + 1);
    });
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.replay) process.exit((await replay(await bundleWorker(), args)) === 0 ? 0 : 1);
  const targets = args.target === "all" ? TARGETS : [args.target];
  const script = await bundleWorker();
  mkdirSync(args.out, { recursive: true });
  const seen = new Map();
  const record = (stats, finding) => {
    stats.findings++;
    const signature = `${stats.target} ${finding.kind} ${finding.message.replace(/\d+/g, "N")}`;
    const count = (seen.get(signature) ?? 0) + 1;
    seen.set(signature, count);
    if (count > 3) return;
    const bytes = Buffer.from(finding.input.buffer, finding.input.byteOffset, finding.input.byteLength);
    const name = `${stats.target}-${finding.kind}-${createHash("sha1").update(bytes).digest("hex").slice(0, 12)}`;
    writeFileSync(join(args.out, `${name}.bin`), bytes);
    writeFileSync(join(args.out, `${name}.txt`), `${finding.kind}: ${finding.message}\n`);
    if (count === 1) console.log(`[${stats.target}] ${finding.kind}: ${finding.message} -> ${name}.bin`);
  };
  console.log(`fuzzing ${targets.join(", ")} for ${args.seconds} s each (seed ${args.seed}, ${args.jobs} at a time)`);
  const results = [];
  const pending = [...targets];
  const lanes = Array.from({ length: Math.min(args.jobs, targets.length) }, async () => {
    for (let t = pending.shift(); t; t = pending.shift()) {
      const stats = await fuzzTarget(script, t, args, record);
      console.log(
        `[${t}] ${stats.executions} executions (${Math.round(stats.executions / args.seconds)}/s), ` +
          `${stats.opened} opened, ${stats.findings} findings, ${stats.restarts} restarts after a finding, ` +
          `${stats.threads} threads, ` +
          `heap after collection at most ${stats.heapMiB ?? "?"} MiB`,
      );
      results.push(stats);
    }
  });
  await Promise.all(lanes);
  const total = results.reduce((n, s) => n + s.findings, 0);
  console.log(total === 0 ? "no findings" : `${total} findings (${seen.size} distinct) written to ${args.out}`);
  process.exit(total === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error instanceof Error ? error.message : error);
  process.exit(2);
});
