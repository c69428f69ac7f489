// @vitest-environment node
// The web interface's import boundaries, read from the sources: the floors (host bridge, services, preferences,
// messages, shared widgets, the PDF runtime) stand on nothing but floors, and a view reaches another view only for a
// page or piece it shows, never for a module it would share: a shared module moves down onto a floor instead.
import { describe, expect, it } from "vitest";

const FLOORS = new Set(["bridge", "errors", "i18n", "pdf", "preferences", "services", "styles", "ui"]);
/** The windows: free to put any view together. */
const ROOTS = new Set(["app", "main.tsx"]);

/**
 * What a view shows of another: each entry is a piece put on screen, or the record it hands over. The reader, the
 * settings and the library never meet: the windows in app/ put the pages together.
 */
const SHOWN: Readonly<Record<string, readonly string[]>> = {
  account: ["sync/ReaderBootstrapChoice", "sync/confirmFirstSync", "sync/syncRecords"],
  reader: ["notes/AnnotationMenus", "notes/ReaderNoteDialog", "notes/annotations"],
};

/** Tests may also drive a whole window (app/) and use what another view's tests set up with. */
const TEST_DRIVERS = new Set(["account/ReaderAccountPanel", "account/accountTestSupport", "library/viewState"]);

interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
  readdirSync(path: string, options: { recursive: true }): string[];
}

interface Edge {
  from: string;
  to: string;
}

// Node's modules are named at run time so that the web interface's type check, which knows no Node types, stays as
// it is.
async function importEdges(): Promise<Edge[]> {
  const fs = (await import(/* @vite-ignore */ ["node", "fs"].join(":"))) as NodeFs;
  const url = (await import(/* @vite-ignore */ ["node", "url"].join(":"))) as { fileURLToPath(u: URL): string };
  const root = url.fileURLToPath(new URL(".", import.meta.url));
  const edges: Edge[] = [];
  for (const name of fs.readdirSync(root, { recursive: true })) {
    const file = name.replaceAll("\\", "/");
    if (!/\.tsx?$/.test(file)) continue;
    const text = fs.readFileSync(root + "/" + file, "utf8");
    const specifiers = text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|^import\s+)["'](\.{1,2}\/[^"']+)["']/gm);
    for (const [, specifier] of specifiers) {
      const to = resolve(file, specifier);
      if (to !== null) edges.push({ from: file.replace(/\.tsx?$/, ""), to });
    }
  }
  return edges;
}

/** The module a relative specifier names, from the source root; null when it leaves the root. */
function resolve(file: string, specifier: string): string | null {
  const parts = file.split("/").slice(0, -1);
  for (const part of specifier.split("?")[0].split("/")) {
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else if (part !== ".") parts.push(part);
  }
  return parts.join("/").replace(/\.tsx?$/, "");
}

const top = (module: string) => (module.includes("/") ? module.slice(0, module.indexOf("/")) : `${module}.tsx`);

function refusal({ from, to }: Edge): string | null {
  const source = top(from);
  const target = top(to);
  if (source === target || ROOTS.has(source) || FLOORS.has(target)) return null;
  if (FLOORS.has(source)) return "a floor stands on a view or the windows";
  if (SHOWN[source]?.includes(to)) return null;
  if (/\.test$/.test(from) && (TEST_DRIVERS.has(to) || ROOTS.has(target))) return null;
  return "a view reaches into another view";
}

describe("the web interface's import boundaries", () => {
  it("keeps floors on floors and views apart but for what one shows of another", async () => {
    const edges = await importEdges();
    expect(edges.length).toBeGreaterThan(500);
    const refused = edges.flatMap((edge) => {
      const why = refusal(edge);
      return why === null ? [] : [`${edge.from} -> ${edge.to}: ${why}`];
    });
    expect(refused).toEqual([]);
  });

  it("lists only what a view still shows, and nothing between the reader, the settings and the library", async () => {
    const edges = await importEdges();
    const used = new Set(edges.map(({ from, to }) => `${top(from)}>${to}`));
    const stale = Object.entries(SHOWN).flatMap(([view, shown]) =>
      shown.filter((to) => !used.has(`${view}>${to}`)).map((to) => `${view} -> ${to}`),
    );
    const unusedDrivers = [...TEST_DRIVERS].filter(
      (to) => !edges.some((edge) => edge.to === to && edge.from.endsWith(".test")),
    );
    expect([...stale, ...unusedDrivers]).toEqual([]);
    const apart = ["library", "reader", "settings"];
    const meeting = Object.entries(SHOWN).flatMap(([view, shown]) =>
      apart.includes(view) ? shown.filter((to) => apart.includes(top(to))) : [],
    );
    expect(meeting).toEqual([]);
  });
});
