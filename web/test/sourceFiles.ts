// The web interface's sources as text, for tests that read them (import boundaries, what the first screen's script
// holds): every .ts/.tsx file below src/, by its path from there.

interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
  readdirSync(path: string, options: { recursive: true }): string[];
}

// Node's modules are named at run time so that the web interface's type check, which knows no Node types, stays as
// it is.
export async function readSources(): Promise<Map<string, string>> {
  const fs = (await import(/* @vite-ignore */ ["node", "fs"].join(":"))) as NodeFs;
  const url = (await import(/* @vite-ignore */ ["node", "url"].join(":"))) as { fileURLToPath(u: URL): string };
  const root = url.fileURLToPath(new URL("../src/", import.meta.url));
  const sources = new Map<string, string>();
  for (const name of fs.readdirSync(root, { recursive: true })) {
    const file = name.replaceAll("\\", "/");
    if (/\.tsx?$/.test(file)) sources.set(file, fs.readFileSync(root + "/" + file, "utf8"));
  }
  return sources;
}

/** The module a relative specifier names, from the source root, without its extension; null when it leaves the root. */
export function resolveSpecifier(file: string, specifier: string): string | null {
  const parts = file.split("/").slice(0, -1);
  for (const part of specifier.split("?")[0].split("/")) {
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else if (part !== ".") parts.push(part);
  }
  return parts.join("/").replace(/\.tsx?$/, "");
}
