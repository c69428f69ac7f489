// Every custom property a style sheet reads must be defined somewhere: an unknown name falls back silently (a
// transparent background under white text), which no other check would notice.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const WEB_SRC = join(__dirname, "..");

function files(dir: string, pattern: RegExp): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return files(path, pattern);
    return pattern.test(name) ? [path] : [];
  });
}

describe("style sheets' custom properties", () => {
  const sheets = files(WEB_SRC, /\.css$/).map((path) => ({ path, text: readFileSync(path, "utf8") }));
  const defined = new Set(sheets.flatMap(({ text }) => [...text.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])));
  // Properties the pages' scripts set on an element's style rather than in a sheet.
  const scripts = files(WEB_SRC, /\.tsx?$/).map((path) => readFileSync(path, "utf8"));
  const setByScript = new Set(scripts.flatMap((text) => [...text.matchAll(/["'`](--[\w-]+)["'`]/g)].map((m) => m[1])));

  it("reads only properties that some sheet defines", () => {
    const unknown = sheets.flatMap(({ path, text }) =>
      [...text.matchAll(/var\(\s*(--[\w-]+)\s*(,)?/g)]
        .filter((m) => !m[2] && !defined.has(m[1]) && !setByScript.has(m[1]))
        .map((m) => `${relative(WEB_SRC, path)}: ${m[1]}`),
    );
    expect(unknown).toEqual([]);
  });
});
