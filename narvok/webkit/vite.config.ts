// Bundles the engine's WebKitGTK tests and benchmarks into one classic script that the runner's page loads from
// a file URL (module scripts from file URLs would be refused as cross-origin).
import { defineConfig } from "vite";

export default defineConfig({
  root: decodeURIComponent(new URL(".", import.meta.url).pathname),
  logLevel: "warn",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    minify: false,
    lib: {
      entry: "src/main.ts",
      formats: ["iife"],
      name: "NarvokWebkit",
      fileName: () => "narvok-webkit.js",
    },
  },
});
