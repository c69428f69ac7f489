// @vitest-environment node
// The web interface's import boundaries, read from the sources: the floors (host bridge, services, preferences,
// messages, shared widgets, the PDF runtime) stand on nothing but floors, in one order, and a view reaches another
// view only for a page or piece it shows, never for a module it would share: a shared module moves down onto a
// floor instead. No module reaches itself again through its imports.
import { describe, expect, it } from "vitest";
import { readSources, resolveSpecifier } from "../test/sourceFiles";

const FLOORS = new Set(["bridge", "errors", "i18n", "pdf", "preferences", "services", "styles", "ui"]);
/** The windows: free to put any view together. */
const ROOTS = new Set(["app", "main.tsx"]);

/**
 * What a view shows of another: each entry is a piece put on screen, or the record it hands over. The reader, the
 * settings and the library never meet: the windows in app/ put the pages together.
 */
const SHOWN: Readonly<Record<string, readonly string[]>> = {
  account: ["sync/ReaderBootstrapChoice", "sync/confirmFirstSync", "sync/syncRecords", "sync/syncStatusView"],
  reader: ["notes/AnnotationMenus", "notes/ReaderNoteDialog", "notes/annotations"],
};

/** Tests may also drive a whole window (app/) and use what another view's tests set up with. */
const TEST_DRIVERS = new Set(["account/ReaderAccountPanel", "account/accountTestSupport", "library/viewState"]);

interface Edge {
  from: string;
  to: string;
}

async function importEdges(): Promise<Edge[]> {
  const edges: Edge[] = [];
  for (const [file, text] of await readSources()) {
    const specifiers = text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|^import\s+)["'](\.{1,2}\/[^"']+)["']/gm);
    for (const [, specifier] of specifiers) {
      const to = resolveSpecifier(file, specifier);
      if (to !== null) edges.push({ from: file.replace(/\.tsx?$/, ""), to });
    }
  }
  return edges;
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

/** The groups of modules that import one another round a circle (a module importing itself aside). */
function circles(edges: readonly Edge[]): string[][] {
  const next = new Map<string, string[]>();
  for (const { from, to } of edges) next.set(from, [...(next.get(from) ?? []), to]);
  // A folder named by its index module is that module.
  const named = (module: string) => (next.has(module) || !next.has(`${module}/index`) ? module : `${module}/index`);
  const order = new Map<string, number>();
  const low = new Map<string, number>();
  const open: string[] = [];
  const found: string[][] = [];
  const visit = (module: string) => {
    order.set(module, order.size);
    low.set(module, order.get(module)!);
    open.push(module);
    for (const to of (next.get(module) ?? []).map(named)) {
      if (!order.has(to)) visit(to);
      if (open.includes(to)) low.set(module, Math.min(low.get(module)!, low.get(to)!));
    }
    if (low.get(module) !== order.get(module)) return;
    const group = open.splice(open.indexOf(module));
    if (group.length > 1) found.push(group.sort());
  };
  for (const module of next.keys()) if (!order.has(module)) visit(module);
  return found;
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

  it("has no import circle, and no two floors that import each other", async () => {
    const edges = await importEdges();
    expect(circles(edges)).toEqual([]);
    const floorEdges = new Set(
      edges
        .filter(({ from, to }) => !/\.test$/.test(from) && FLOORS.has(top(from)) && FLOORS.has(top(to)))
        .map(({ from, to }) => `${top(from)} > ${top(to)}`),
    );
    const mutual = [...floorEdges].filter((edge) => {
      const [below, above] = edge.split(" > ");
      return below !== above && below < above && floorEdges.has(`${above} > ${below}`);
    });
    expect(mutual).toEqual([]);
  });

  it("finds a circle of modules", () => {
    const edge = (from: string, to: string) => ({ from, to });
    const ring = [edge("a/one", "a/two"), edge("a/two", "b"), edge("b", "a/one"), edge("b", "c"), edge("c", "c")];
    expect(circles(ring)).toEqual([["a/one", "a/two", "b"]]);
    expect(circles([edge("a/one", "b"), edge("b/index", "a/one")])).toEqual([["a/one", "b/index"]]);
    expect(circles([edge("a", "b"), edge("b", "c"), edge("a", "c")])).toEqual([]);
  });
});

/**
 * The EPUB reader's rooms (reader/epub/, a README.md in each), lowest first: a room's modules import their own room
 * and the rooms below it, never one above; the folder's own modules (what every room shares) import no room. A
 * test may reach any room. EPUB_CROSSINGS lists the imports up the order that stand today, each to go once what it
 * names moves down; none may be added.
 */
const EPUB = "reader/epub/";
const EPUB_ROOMS = ["frame", "package", "locations", "layout", "page"];
const EPUB_SHARED = new Set(["types", "failures"]);
const EPUB_CROSSINGS = new Set([
  "frame/styles -> package/spine",
  "package/archive -> page/displayTrace",
  "locations/count -> layout/book",
  "layout/placement -> page/display",
  "layout/turns -> page/display",
]);

/** A module's room in reader/epub/ ("" for the folder's own), or undefined outside it. */
function epubRoom(module: string): string | undefined {
  if (!module.startsWith(EPUB)) return undefined;
  const rest = module.slice(EPUB.length);
  return rest.includes("/") ? rest.slice(0, rest.indexOf("/")) : "";
}

describe("the EPUB reader's rooms", () => {
  it("keeps each room off the rooms above it, and every module in a room", async () => {
    const edges = await importEdges();
    const refused: string[] = [];
    const crossed = new Set<string>();
    for (const { from, to } of edges) {
      const source = epubRoom(from);
      const target = epubRoom(to);
      if (source === undefined || target === undefined || /\.test$/.test(from)) continue;
      const name = `${from.slice(EPUB.length)} -> ${to.slice(EPUB.length)}`;
      if (source === "" ? target !== "" : target !== "" && EPUB_ROOMS.indexOf(target) > EPUB_ROOMS.indexOf(source)) {
        if (EPUB_CROSSINGS.has(name)) crossed.add(name);
        else refused.push(name);
      }
    }
    expect(refused).toEqual([]);
    expect([...EPUB_CROSSINGS].filter((name) => !crossed.has(name))).toEqual([]);
    const sources = [...(await readSources()).keys()].map((file) => file.replace(/\.tsx?$/, ""));
    const loose = sources.filter((module) => {
      const room = epubRoom(module);
      if (room === undefined) return false;
      if (room !== "") return !EPUB_ROOMS.includes(room);
      return !EPUB_SHARED.has(module.slice(EPUB.length).replace(/\.test$/, ""));
    });
    expect(loose).toEqual([]);
  });
});
