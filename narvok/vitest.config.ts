// Test configuration of the engine. Pure modules run under Node; tests that parse markup opt into jsdom with a
// per-file environment comment, so the DOM never leaks into tests that must work without one.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
    restoreMocks: true,
  },
});
