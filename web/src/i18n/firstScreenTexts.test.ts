// @vitest-environment node
// The texts of the views loaded later are not in the first screen's script: a module that script holds must name
// none of them, or it would show an empty text until some later view had loaded.
import { expect, it } from "vitest";
import { readSources, resolveSpecifier } from "../../test/sourceFiles";
import { LATER_ROWS } from "./laterMessages";

const STATIC_IMPORT = /(?:\bfrom\s*|^import\s+)["'](\.{1,2}\/[^"']+)["']/gm;
// Type-only imports leave nothing in the script.
const TYPE_IMPORT = /^(?:import|export) type\b[^;]*;/gm;
const QUOTED_KEY = /["'`]([a-zA-Z]+(?:\.[a-zA-Z0-9_]+)+)["'`]/g;

/** Every module the entry module reaches through static imports, by its file name. */
function firstScreenModules(sources: ReadonlyMap<string, string>, entry: string): Set<string> {
  const reached = new Set<string>();
  const visit = (file: string) => {
    if (reached.has(file)) return;
    reached.add(file);
    const text = sources.get(file)!.replace(TYPE_IMPORT, "");
    for (const [, specifier] of text.matchAll(STATIC_IMPORT)) {
      const module = resolveSpecifier(file, specifier);
      const found = [".ts", ".tsx", "/index.ts", "/index.tsx"].map((end) => module + end).find((f) => sources.has(f));
      if (found) visit(found);
    }
  };
  visit(entry);
  return reached;
}

it("leaves every text of the later views out of the modules of the first screen's script", async () => {
  const sources = await readSources();
  const modules = firstScreenModules(sources, "main.tsx");
  expect(modules.has("library/LibraryPage.tsx")).toBe(true);
  expect(modules.has("settings/SettingsPage.tsx")).toBe(false);
  const later = new Set(LATER_ROWS.map(([key]) => key));
  const named: string[] = [];
  for (const file of modules) {
    for (const [, key] of sources.get(file)!.matchAll(QUOTED_KEY)) if (later.has(key)) named.push(`${file}: ${key}`);
  }
  expect(named).toEqual([]);
});
