// Test configuration of the engine. Pure modules run under Node; tests that parse markup opt into jsdom with a
// per-file environment comment, so the DOM never leaks into tests that must work without one.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    // A worker thread per core (Vitest's default leaves one core to itself, which on two cores means one worker;
    // a thread starts faster than a child process, and each file still gets modules of its own).
    pool: "threads",
    maxWorkers: "100%",
    include: ["src/**/*.test.ts"],
    restoreMocks: true,
  },
});
