// A build step that packs pdf.js's data folders into the interface: character maps, colour profiles, standard
// fonts and the WebAssembly decoders, copied from the installed pdfjs-dist package into "pdfjs/" of the output at
// build time (never committed). The scripting engine that pdf.js ships in the same folder is left out: documents
// never run scripts here. The dev server serves the same files from the package.
// Plain JavaScript run by Node at build time; its type is declared in pdfjsResources.d.mts.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative } from "node:path";

const FOLDERS = ["cmaps", "iccs", "standard_fonts", "wasm"];
const LEFT_OUT = /^quickjs/;

function packageRoot() {
  const require = createRequire(import.meta.url);
  return dirname(require.resolve("pdfjs-dist/package.json"));
}

/** Every file to pack, as its path below "pdfjs/" and its absolute source path. */
export function pdfjsResourceFiles(root = packageRoot()) {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir).sort()) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) walk(path);
      else if (!LEFT_OUT.test(entry)) files.push({ name: relative(root, path).split("\\").join("/"), source: path });
    }
  };
  for (const folder of FOLDERS) walk(join(root, folder));
  return files;
}

export function pdfjsResources() {
  return {
    name: "brelm-pdfjs-resources",
    generateBundle() {
      for (const file of pdfjsResourceFiles()) {
        this.emitFile({ type: "asset", fileName: `pdfjs/${file.name}`, source: readFileSync(file.source) });
      }
    },
    configureServer(server) {
      const files = new Map(pdfjsResourceFiles().map((f) => [`/pdfjs/${f.name}`, f.source]));
      server.middlewares.use((request, response, next) => {
        const source = files.get((request.url ?? "").split("?")[0]);
        if (!source) return next();
        response.setHeader("Content-Type", source.endsWith(".wasm") ? "application/wasm" : "application/octet-stream");
        response.end(readFileSync(source));
      });
    },
  };
}
