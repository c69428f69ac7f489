// Build and test configuration of the web interface. The build goes into web/dist, which the host packs into the
// executable; the page runs under the host's content security policy, so the output must hold no inline script and
// nothing that needs eval.
import { configDefaults, defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { pdfjsResources } from "./vite-plugins/pdfjsResources.mjs";

// Tests that measure the process's memory: they run in child processes, as a worker thread's neighbours in the same
// process would count in what it measures.
const MEASURES_MEMORY = ["src/reader/epub/epubArchive.test.ts"];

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
    // A worker per core: Vitest's default leaves one core to itself, which on a two-core machine runs every file
    // one after another while the main process mostly waits. Worker threads where they can be, as a thread starts
    // and imports faster than a child process (each file still gets modules and a DOM of its own).
    maxWorkers: "100%",
    restoreMocks: true,
    projects: [
      {
        extends: true,
        test: {
          name: "web",
          pool: "threads",
          include: ["src/**/*.test.ts", "src/**/*.test.tsx", "test/**/*.test.ts"],
          exclude: [...configDefaults.exclude, ...MEASURES_MEMORY],
        },
      },
      {
        extends: true,
        test: { name: "web-memory", pool: "forks", include: MEASURES_MEMORY, benchmark: { include: [] } },
      },
    ],
  },
});
