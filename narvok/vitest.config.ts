// Test configuration of the engine. Pure modules run under Node; tests that parse markup opt into jsdom with a
// per-file environment comment, so the DOM never leaks into tests that must work without one.
import { configDefaults, defineConfig } from "vitest/config";

// Tests that measure the process's memory: they run in child processes, as a worker thread's neighbours in the same
// process would count in what it measures.
const MEASURES_MEMORY = ["src/parsers/fb2.test.ts"];

export default defineConfig({
  test: {
    environment: "node",
    // A worker per core (Vitest's default leaves one core to itself, which on two cores means one worker); worker
    // threads where they can be, as a thread starts faster than a child process, and each file still gets modules
    // of its own.
    maxWorkers: "100%",
    restoreMocks: true,
    projects: [
      {
        extends: true,
        test: {
          name: "engine",
          pool: "threads",
          include: ["src/**/*.test.ts"],
          exclude: [...configDefaults.exclude, ...MEASURES_MEMORY],
        },
      },
      {
        extends: true,
        test: { name: "engine-memory", pool: "forks", include: MEASURES_MEMORY, benchmark: { include: [] } },
      },
    ],
  },
});
