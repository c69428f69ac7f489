/// <reference types="vite/client" />
// The renderer entry stays free of the parser runtime: following its static imports never reaches a parser
// module (the reader view loads the DOM adapter on demand, when it opens a file itself).
import { expect, it } from "vitest";

const SOURCES = import.meta.glob<string>(["./**/*.ts", "!./**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});
// Type-only imports vanish from the bundle; only value imports load a module.
const STATIC_IMPORT = /^\s*(?:import|export)\s(?!type\s)[^;]*?\sfrom\s+["'](\.[^"']+)["']/gm;

function resolveModule(from: string, specifier: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const piece of specifier.split("/")) {
    if (piece === "..") parts.pop();
    else if (piece !== ".") parts.push(piece);
  }
  const base = parts.join("/");
  return [base, `${base}.ts`, `${base}/index.ts`].find((c) => c.endsWith(".ts") && c in SOURCES) ?? `${base}.ts`;
}

function staticGraph(entry: string): Set<string> {
  const seen = new Set<string>();
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const match of (SOURCES[file] ?? "").matchAll(STATIC_IMPORT)) visit(resolveModule(file, match[1]!));
  };
  visit(entry);
  return seen;
}

it("imports no parser module from the renderer entry", () => {
  const files = [...staticGraph("./renderer.ts")];
  expect(files).toContain("./render/reader-view.ts");
  expect(files).toContain("./extensions/index.ts");
  expect(files.filter((f) => f.startsWith("./parsers/"))).toEqual([]);
  expect(staticGraph("./parser-runtime.ts").has("./parsers/builtin.ts")).toBe(true);
});
