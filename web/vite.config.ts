// Build and test configuration of the web interface. The build goes into web/dist, which the host packs into the
// executable; the page runs under the host's content security policy, so the output must hold no inline script and
// nothing that needs eval.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { pdfjsResources } from "./vite-plugins/pdfjsResources.mjs";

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
    // A worker thread per core: Vitest's default leaves one core to itself, which on a two-core machine runs every
    // file one after another while the main process mostly waits, and a thread starts and imports faster than a
    // child process (each file still gets modules and a DOM of its own).
    pool: "threads",
    maxWorkers: "100%",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "test/**/*.test.ts"],
    restoreMocks: true,
  },
});
