import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { formatsByCount, noteImportedFormats, noteLibraryFormats } from "../services/readerApi/libraryFormats";
import { likelyFormats, noteOpenedFormat } from "./likelyFormats";
import { likelyWarmSteps, warmPlan, warmReaderPage, type WarmStep } from "./readerWarmup";

describe("reader page warm-up", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  const step = (order: string[], name: string, run: () => Promise<unknown> = () => Promise.resolve()): WarmStep => ({
    name,
    run: () => {
      order.push(name);
      return run();
    },
  });

  it("runs its steps one at a time, skips a failing one, and stops before the next step once stopped", async () => {
    const order: string[] = [];
    let finishFirst: () => void = () => undefined;
    const steps = [
      step(order, "a", () => new Promise<void>((resolve) => (finishFirst = resolve))),
      step(order, "b", () => Promise.reject(new Error("no such module"))),
      step(order, "c"),
      step(order, "d"),
    ];
    const stop = warmReaderPage(() => steps);
    await vi.advanceTimersByTimeAsync(500);
    expect(order).toEqual(["a"]); // the next step waits for the one before it
    finishFirst();
    await vi.advanceTimersByTimeAsync(120);
    expect(order).toEqual(["a", "b", "c"]);
    stop();
    await vi.advanceTimersByTimeAsync(500);
    expect(order).toEqual(["a", "b", "c"]);
  });

  it("takes up the steps a change of the shared storage adds, each step once, and none after it stopped", async () => {
    const order: string[] = [];
    let steps = [step(order, "a")];
    const stop = warmReaderPage(() => steps);
    await vi.advanceTimersByTimeAsync(200);
    expect(order).toEqual(["a"]);
    steps = [step(order, "a"), step(order, "b")];
    window.dispatchEvent(new StorageEvent("storage", { key: STORAGE_KEYS.libraryFormats }));
    await vi.advanceTimersByTimeAsync(200);
    expect(order).toEqual(["a", "b"]);
    stop();
    steps = [...steps, step(order, "c")];
    window.dispatchEvent(new StorageEvent("storage", { key: STORAGE_KEYS.libraryFormats }));
    await vi.advanceTimersByTimeAsync(200);
    expect(order).toEqual(["a", "b"]);
  });
});

describe("what the waiting page warms up", () => {
  // The engine's, the EPUB page's and the PDF page's code: a library of every format leaves the comic page to its
  // first open.
  it.each([
    [[], []],
    [["PDF"], ["pdf page", "pdf worker"]],
    [["CBZ", "DIR", "ZIP"], []],
    [["EPUB"], ["epub page", "epub.js", "reading serif"]],
    [["TXT"], ["engine page", "reading serif", "serif faces"]],
    [
      ["pdf", "MOBI", "AZW3", "FB2", "TXT", "CBZ", "epub"],
      [
        "pdf page",
        "pdf worker",
        "engine page",
        "engine parsers",
        "epub page",
        "epub.js",
        "reading serif",
        "serif faces",
      ],
    ],
  ])("formats %j: %j", (formats, steps) => {
    expect(warmPlan(formats)).toEqual(steps);
  });

  const everyFormat = () => true;
  it.each([
    [[], []],
    [["EPUB"], ["epub page", "epub.js", "reading serif"]],
    [["TXT"], ["engine page", "reading serif", "serif faces"]],
    [
      ["AZW3", "MOBI", "TXT"],
      ["engine page", "engine parsers", "reading serif", "serif faces"],
    ],
    [["PDF"], ["pdf page", "pdf worker"]],
    [["CBZ", "DIR", "ZIP"], ["comic page"]],
    [
      ["pdf", "epub"],
      ["pdf page", "pdf worker", "epub page", "epub.js", "reading serif"],
    ],
  ])("formats %j, each kept preloaded: %j", (formats, steps) => {
    expect(warmPlan(formats, everyFormat)).toEqual(steps);
  });

  it("loads the code of a format kept preloaded and of no other", () => {
    const pdfOnly = (format: string) => format === "PDF";
    expect(warmPlan(["MOBI", "PDF", "EPUB"], pdfOnly)).toEqual([
      "pdf page",
      "pdf worker",
      "reading serif",
      "serif faces",
    ]);
  });
});

describe("the formats the reader is likely to open", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => vi.useRealTimers());

  it("are the library's, the most common first, until a book is opened; then the latest opened first", async () => {
    expect(likelyFormats()).toEqual([]);
    noteLibraryFormats([{ format: "PDF" }, { format: "epub" }, { format: "EPUB" }, { format: "MOBI" }]);
    noteLibraryFormats([
      { format: "PDF" },
      { format: "EPUB" },
      { format: "epub" },
      { format: "MOBI" },
      { format: "PDF" },
    ]);
    expect(likelyFormats()).toEqual([]); // noted once the listing's first screen had its moment
    await vi.advanceTimersByTimeAsync(1_000);
    expect(likelyFormats()).toEqual(["PDF", "EPUB", "MOBI"]);
    noteImportedFormats([{ format: "epub" }, { format: "CBZ" }]);
    expect(likelyFormats()).toEqual(["PDF", "EPUB", "MOBI", "CBZ"]);
    for (const format of ["mobi", "EPUB", "TXT", "epub", "CBZ"]) noteOpenedFormat(format);
    expect(likelyFormats()).toEqual(["CBZ", "EPUB", "TXT"]);
  });

  it("read a damaged record as none", () => {
    localStorage.setItem(STORAGE_KEYS.recentFormats, "{");
    localStorage.setItem(STORAGE_KEYS.libraryFormats, JSON.stringify(["EPUB", 3, null]));
    expect(likelyFormats()).toEqual(["EPUB"]);
    expect(formatsByCount([])).toEqual([]);
  });
});

// The engine page lays its text out in the waiting page's own document: the serif's faces are decoded there ahead
// only when the reading preferences set text in the serif.
describe("the serif faces step", () => {
  const load = vi.fn(async () => [{}]);
  beforeEach(() => {
    localStorage.clear();
    load.mockClear();
    document.head.querySelectorAll("style[data-brelm-reading-serif]").forEach((style) => style.remove());
    Object.defineProperty(document, "fonts", { value: { load }, configurable: true });
  });
  afterEach(() => Reflect.deleteProperty(document, "fonts"));

  const runFacesStep = async () => {
    noteOpenedFormat("MOBI");
    const step = likelyWarmSteps().find((candidate) => candidate.name === "serif faces");
    expect(step).toBeDefined();
    await step!.run();
  };
  const stored = (fontFamily: string) =>
    localStorage.setItem(STORAGE_KEYS.ebookPreferences, JSON.stringify({ schemaVersion: 2, fontFamily }));

  it.each([
    ["the default (宋体)", 2, undefined],
    ["楷体", 2, "kaiti"],
    ["黑体", 0, "heiti"],
    ["雅黑", 0, "yahei"],
  ])("with %s: %i faces loaded", async (_name, loads, fontFamily) => {
    if (fontFamily) stored(fontFamily);
    await runFacesStep();
    expect(load).toHaveBeenCalledTimes(loads);
    expect(!!document.head.querySelector("style[data-brelm-reading-serif]")).toBe(loads > 0);
  });
});
