// Build and test configuration of the web interface. The build goes into web/dist, which the host packs into the
// executable; the page runs under the host's content security policy, so the output must hold no inline script and
// nothing that needs eval.
import { configDefaults, defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { TEST_WORKERS } from "../narvok/src/testing/workers";
import { pdfjsResources } from "./vite-plugins/pdfjsResources.mjs";

// Tests that measure the process's memory: they run in child processes, as a worker thread's neighbours in the same
// process would count in what it measures.
const MEASURES_MEMORY = ["src/reader/epub/epubArchive.test.ts"];
// Tests that use what Node adds beside the DOM (the performance timeline's marks, web streams): in a VM context the
// page's globals are jsdom's alone, so they run in plain worker threads, as the benchmarks do (code in a VM context
// runs at another speed than in the page, and the yardstick's lower-casing at half its speed).
const NEEDS_NODE_GLOBALS = ["src/app/startupTrace.test.ts", "src/reader/search/pdfSearch.test.ts"];

export default defineConfig({
  plugins: [react(), pdfjsResources()],
  // Absolute asset paths: the host serves the entry page for every path that names no file.
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // An inlined module preload polyfill would be an inline script; WebKit supports modulepreload natively.
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    // Views and anything that reaches the bridge need a DOM; a test of plain logic says
    // `// @vitest-environment node` in its first line and skips the costliest part of its start.
    environment: "jsdom",
    // A worker per core, two at least: Vitest's default leaves one core to itself, which on a two-core machine runs
    // every file one after another while the main process mostly waits. Each file runs in a VM context of its own
    // (its own modules, globals and DOM) inside a worker thread that stays up from file to file: making a DOM then
    // costs a context, not a new jsdom with its imports, which was the larger part of the run (60 of 135 s of the
    // files' time, two cores). Files sharing a context fail for what another did (one file's pending save reaching
    // the next file's host stand-in): the setup file own-context refuses that.
    maxWorkers: TEST_WORKERS,
    restoreMocks: true,
    // A test's bound catches a test that never ends, not a slow one: on two busy cores a test that takes 50 ms
    // alone has been seen to pass Vitest's default 5 s, which failed a run that had nothing wrong.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // A context per file, checked; the views' texts that the app loads with the views' code: a test renders a view
    // without going through that.
    setupFiles: ["../narvok/src/testing/own-context.ts", "./test/laterMessages.ts"],
    projects: [
      {
        extends: true,
        test: {
          name: "web",
          pool: "vmThreads",
          include: ["src/**/*.test.ts", "src/**/*.test.tsx", "test/**/*.test.ts"],
          exclude: [...configDefaults.exclude, ...MEASURES_MEMORY, ...NEEDS_NODE_GLOBALS],
          benchmark: { include: [] },
        },
      },
      { extends: true, test: { name: "web-threads", pool: "threads", include: NEEDS_NODE_GLOBALS } },
      {
        extends: true,
        test: { name: "web-memory", pool: "forks", include: MEASURES_MEMORY, benchmark: { include: [] } },
      },
    ],
  },
});
