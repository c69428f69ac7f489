// Vitest setup of the engine and of the web interface: every test file runs in a VM context of its own.
//
// Vitest counts a VM pool as not isolated, and hands a pool of one worker all of a project's files at once, which
// then share one context: one file's modules, globals, DOM, pending timers and listeners reach the files after it,
// and those fail for what another file did (a save queued by one file reaching the next file's host stand-in). The
// configurations ask for two workers at least; one worker asked for otherwise (`--no-file-parallelism`,
// VITEST_MAX_WORKERS=1) is refused here, at the second file of the context, with the reason.
import { expect } from "vitest";

const MARK = Symbol.for("brelm:test-file");
const scope = globalThis as { [MARK]?: string };
const file = expect.getState().testPath ?? "this file";
const earlier = scope[MARK];

if (earlier !== undefined && earlier !== file) {
  throw new Error(
    `${file} runs in the VM context of ${earlier}: with one worker Vitest gives a VM pool all files in one ` +
      "context. Run two workers at least, or one file at a time.",
  );
}
scope[MARK] = file;
