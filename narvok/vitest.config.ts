// Test configuration of the engine. Pure modules run under Node; tests that parse markup opt into jsdom with a
// per-file environment comment, so the DOM never leaks into tests that must work without one.
import { configDefaults, defineConfig } from "vitest/config";
import { TEST_WORKERS } from "./src/testing/workers";

// Tests that measure the process's memory: they run in child processes, as a worker thread's neighbours in the same
// process would count in what it measures.
const MEASURES_MEMORY = ["src/parsers/fb2.test.ts"];

export default defineConfig({
  test: {
    environment: "node",
    // A worker per core, two at least; each file in a VM context of its own (its own modules and globals) inside a
    // worker thread that stays up from file to file, which halves the run against a fresh thread and environment
    // per file. Files sharing a context fail for what another did (a file's mocked bounds come too late to modules
    // an earlier file loaded; the fuzzing guard's fetch stays): the setup file refuses that.
    maxWorkers: TEST_WORKERS,
    setupFiles: ["./src/testing/own-context.ts"],
    restoreMocks: true,
    // A test's bound catches a test that never ends, not a slow one: on two busy cores a test that takes 50 ms
    // alone has been seen to pass Vitest's default 5 s, which failed a run that had nothing wrong.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    projects: [
      {
        extends: true,
        test: {
          name: "engine",
          pool: "vmThreads",
          include: ["src/**/*.test.ts"],
          exclude: [...configDefaults.exclude, ...MEASURES_MEMORY],
          benchmark: { include: [] },
        },
      },
      // The benchmarks run in plain worker threads: code in a VM context runs at another speed than in a page.
      { extends: true, test: { name: "engine-bench", pool: "threads", include: [] } },
      {
        extends: true,
        test: { name: "engine-memory", pool: "forks", include: MEASURES_MEMORY, benchmark: { include: [] } },
      },
    ],
  },
});
