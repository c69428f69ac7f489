// @vitest-environment node
// Every custom property a style sheet reads must be defined somewhere: an unknown name falls back silently (a
// transparent background under white text), which no other check would notice.
import { describe, expect, it } from "vitest";
import { readingThemeTokens } from "./readerThemes";

// The sheets are read from disk: Vitest hands style sheets imported into a test over empty. Node's modules are named
// at run time so that the web interface's type check, which knows no Node types, stays as it is.
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
  readdirSync(path: string, options: { recursive: true }): string[];
}

async function sourceTexts(pattern: RegExp): Promise<Record<string, string>> {
  const fs = (await import(/* @vite-ignore */ ["node", "fs"].join(":"))) as NodeFs;
  const url = (await import(/* @vite-ignore */ ["node", "url"].join(":"))) as { fileURLToPath(u: URL): string };
  const root = url.fileURLToPath(new URL("..", import.meta.url));
  const out: Record<string, string> = {};
  for (const name of fs.readdirSync(root, { recursive: true })) {
    if (pattern.test(name) && !/\.test\.tsx?$/.test(name)) out[name] = fs.readFileSync(root + "/" + name, "utf8");
  }
  return out;
}

describe("style sheets' custom properties", () => {
  it("reads only properties that some sheet defines or a script sets", async () => {
    const sheets = await sourceTexts(/\.css$/);
    // Properties the pages' scripts set on an element's style rather than in a sheet.
    const scripts = await sourceTexts(/\.tsx?$/);
    expect(Object.keys(sheets).length).toBeGreaterThan(5);
    const defined = new Set(
      Object.values(sheets).flatMap((text) => [...text.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])),
    );
    const setByScript = new Set([
      ...Object.values(scripts).flatMap((text) => [...text.matchAll(/["'`](--[\w-]+)["'`]/g)].map((m) => m[1])),
      // The reading themes' tokens, written at start-up from their table.
      ...Object.keys(readingThemeTokens()),
    ]);
    const unknown = Object.entries(sheets).flatMap(([path, text]) =>
      [...text.matchAll(/var\(\s*(--[\w-]+)\s*(,)?/g)]
        .filter((m) => !m[2] && !defined.has(m[1]) && !setByScript.has(m[1]))
        .map((m) => `${path}: ${m[1]}`),
    );
    expect(unknown).toEqual([]);
  });

  it("leaves the reading themes' colours to their one table", async () => {
    const sheets = await sourceTexts(/\.css$/);
    const tokens = new Set(Object.keys(readingThemeTokens()));
    const copies = Object.entries(sheets).flatMap(([path, text]) =>
      [...text.matchAll(/(--[\w-]+)\s*:/g)].filter((m) => tokens.has(m[1])).map((m) => `${path}: ${m[1]}`),
    );
    expect(copies).toEqual([]);
  });
});
