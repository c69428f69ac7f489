// The sliced location walk against epub.js's own: the same CFIs for sections of every shape, slices that end when
// their time is spent (whatever the section's size), and an abort that stops the walk and lets go of the section;
// the stored document written in slices as the same text as in one go.
import { describe, expect, it, vi } from "vitest";
import { generateLocations, type LocationSection, type LocationSource, type TextRange } from "./locations";
import { type StoredLocations, storedLocationsArguments, validLocations } from "./store";

interface EpubJsLike {
  locations: { parse: (contents: Element, cfiBase: string, chars: number) => string[] };
}
type CfiClass = new (from: unknown, base: string) => { toString(): string };

async function epubJs(): Promise<{ book: EpubJsLike; Cfi: CfiClass }> {
  const module = (await import("epubjs")) as unknown as { default: (o: object) => EpubJsLike; EpubCFI: CfiClass };
  return { book: module.default({ replacements: "none" }), Cfi: module.EpubCFI };
}

const word = (n: number) => "lorem ipsum dolor sit amet ".repeat(n);

// Text nodes of every size around the 100-character spacing used here: blank ones between blocks, short inline
// runs, one node holding several spacings, one ending exactly on a spacing, nested elements, and an empty body.
const SECTIONS = [
  `<h1>Title</h1>\n  <p>${word(2)}<em>${word(1)}</em>${word(3)}</p>\n  <p>${"x".repeat(100)}</p><p>${word(30)}</p>`,
  `<div><div><span>a</span> <span>${word(8)}</span></div>\n\n</div><p>${"y".repeat(99)}</p><p>end</p>`,
  ``,
  `<p>${word(1)}</p>`,
];

function parsed(body: string): Element {
  const text = `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;
  return new DOMParser().parseFromString(text, "application/xhtml+xml").documentElement;
}

function source(Cfi: CfiClass, onUnload = () => undefined, onCfi = () => undefined, failing = -1): LocationSource {
  const sections: LocationSection[] = SECTIONS.map((body, index) => ({
    cfiBase: `/6/${(index + 1) * 2}[s${index}]`,
    load: async () => {
      if (index === failing) throw new Error("cannot be shown");
      return parsed(body);
    },
    unload: onUnload,
  }));
  return {
    sections,
    cfiOfRange: (range: TextRange, base: string) => {
      onCfi();
      return new Cfi(range, base).toString();
    },
  };
}

describe("generateLocations", () => {
  it("gives epub.js's CFIs however the walk is sliced", async () => {
    const { book, Cfi } = await epubJs();
    const expected = SECTIONS.flatMap((body, index) =>
      book.locations.parse(parsed(body), `/6/${(index + 1) * 2}[s${index}]`, 100),
    );
    expect(expected.length).toBeGreaterThan(10);
    const whole = await generateLocations(source(Cfi), 100, { sliceMs: 1e9 });
    // A clock that has always run out: a pause after every text node.
    let pauses = 0;
    const sliced = await generateLocations(source(Cfi), 100, {
      now: () => (pauses + 1) * 1000,
      sliceMs: 0,
      pause: async () => void pauses++,
    });
    expect(whole).toEqual(expected);
    expect(sliced).toEqual(expected);
    expect(pauses).toBeGreaterThan(SECTIONS.length);
  });

  it("counts on past a section that cannot be read", async () => {
    const { book, Cfi } = await epubJs();
    const expected = [0, 2, 3].flatMap((index) =>
      book.locations.parse(parsed(SECTIONS[index]!), `/6/${(index + 1) * 2}[s${index}]`, 100),
    );
    expect(await generateLocations(source(Cfi, undefined, undefined, 1), 100)).toEqual(expected);
  });

  it("ends a slice once its time is spent, within one text node's work", async () => {
    const { Cfi } = await epubJs();
    let clock = 0;
    let sliceStart = 0;
    let longest = 0;
    // Each CFI costs a millisecond of the clock: a section of many spacings would hold the page for long.
    const made = await generateLocations(
      source(Cfi, undefined, () => void (clock += 1)),
      10,
      {
        now: () => clock,
        sliceMs: 3,
        pause: async () => {
          longest = Math.max(longest, clock - sliceStart);
          clock += 1;
          sliceStart = clock;
        },
      },
    );
    expect(made.length).toBeGreaterThan(50);
    // The longest text node here holds 81 spacings; without slicing inside a section one slice would take them all.
    expect(longest).toBeLessThanOrEqual(3 + 81);
    expect(longest).toBeGreaterThanOrEqual(3);
  });

  it("stops on abort between slices and lets go of the section it walked and those it read ahead", async () => {
    const { Cfi } = await epubJs();
    const controller = new AbortController();
    const unload = vi.fn();
    const walk = generateLocations(source(Cfi, unload), 10, {
      sliceMs: 0,
      now: () => 0,
      pause: async () => controller.abort(),
      signal: controller.signal,
    });
    await expect(walk).rejects.toMatchObject({ name: "AbortError" });
    // The walked section and the three read ahead of it.
    await vi.waitFor(() => expect(unload).toHaveBeenCalledTimes(SECTIONS.length), { timeout: 10_000 });
  });
});

describe("validLocations", () => {
  const stamp = { modifiedMillis: 5, sizeBytes: 9 };
  const good = {
    kind: "epub-locations",
    version: 1,
    chars: 1024,
    fingerprint: stamp,
    locations: ["epubcfi(/6/2!/4/1:0)"],
  };
  it.each([
    ["the document as written", good, true],
    ["another file time", { ...good, fingerprint: { ...stamp, modifiedMillis: 6 } }, false],
    ["another file size", { ...good, fingerprint: { ...stamp, sizeBytes: 8 } }, false],
    ["another spacing", { ...good, chars: 512 }, false],
    ["another version of the count", { ...good, version: 2 }, false],
    ["another kind of document", { ...good, kind: "narvok" }, false],
    ["an empty list", { ...good, locations: [] }, false],
    ["an entry that is no CFI", { ...good, locations: ["epubcfi(/6/2!/4/1:0)", "/6/2"] }, false],
    ["no object", "[]", false],
  ])("%s", (_name, value, holds) => {
    expect(validLocations(value, stamp, 1024) !== undefined).toBe(holds);
  });
});

describe("storedLocationsArguments", () => {
  // CFIs that need escaping beside plain ones, in lists that end on, before and past a run's end.
  const cfi = (i: number) => (i % 7 === 3 ? `epubcfi(/6/${i}!/4/1:0,"é\\\u2028)` : `epubcfi(/6/${2 * i}!/4/1:${i})`);
  it.each([1, 255, 256, 257, 3000])(
    "writes %i CFIs as the command's JSON of JSON.stringify's text, giving the page its turns",
    async (n) => {
      const doc: StoredLocations = {
        kind: "epub-locations",
        version: 1,
        chars: 1024,
        fingerprint: { modifiedMillis: 1_700_000_000_123, sizeBytes: 5_020_000 },
        locations: Array.from({ length: n }, (_, i) => cfi(i)),
      };
      let clock = 0;
      let pauses = 0;
      // Each look at the clock costs 5 ms: a slice of 12 ms ends after every third run.
      const id = 'pub-"1"\\é';
      const encoded = await storedLocationsArguments(id, doc, {
        now: () => (clock += 5),
        sliceMs: 12,
        pause: async () => void (pauses += 1),
      });
      expect(new TextDecoder().decode(encoded)).toBe(
        JSON.stringify({ publicationId: id, cacheJson: JSON.stringify(doc) }),
      );
      expect(pauses).toBe(Math.floor(Math.ceil(n / 256) / 3));
    },
  );
});
