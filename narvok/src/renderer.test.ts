/// <reference types="vite/client" />
// The engine's import graph: the renderer entry stays free of the parser runtime (following its static imports
// never reaches a parser module; the reader view loads the DOM adapter on demand, when it opens a file itself), and
// no module reaches itself again through its imports, type imports included.
import { expect, it } from "vitest";

const SOURCES = import.meta.glob<string>(["./**/*.ts", "!./**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});
// Type-only imports vanish from the bundle; only value imports load a module.
const STATIC_IMPORT = /^\s*(?:import|export)\s(?!type\s)[^;]*?\sfrom\s+["'](\.[^"']+)["']/gm;
const ANY_IMPORT = /^\s*(?:import|export)\s[^;]*?\sfrom\s+["'](\.[^"']+)["']|\bimport\(\s*["'](\.[^"']+)["']/gm;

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

/** A circle of imports from the module, as the modules on it, or null. */
function circleFrom(start: string): string[] | null {
  const path: string[] = [];
  const done = new Set<string>();
  const visit = (file: string): string[] | null => {
    if (path.includes(file)) return path.slice(path.indexOf(file));
    if (done.has(file)) return null;
    path.push(file);
    for (const match of (SOURCES[file] ?? "").matchAll(ANY_IMPORT)) {
      const found = visit(resolveModule(file, (match[1] ?? match[2])!));
      if (found) return found;
    }
    path.pop();
    done.add(file);
    return null;
  };
  return visit(start);
}

it("has no import circle", () => {
  const circles = new Set<string>();
  for (const file of Object.keys(SOURCES)) {
    const circle = circleFrom(file);
    if (!circle) continue;
    // One circle is found from each module on it: it is named from its first module in sort order.
    const first = circle.indexOf([...circle].sort()[0]!);
    circles.add([...circle.slice(first), ...circle.slice(0, first)].join(" > "));
  }
  expect([...circles]).toEqual([]);
});
