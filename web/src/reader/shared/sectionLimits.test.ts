// @vitest-environment node
import type { Block, Book, Section } from "narvok/renderer";
import { describe, expect, it, vi } from "vitest";
import { paragraphBlock } from "../../../test/narvokBlocks";
import { boundRefusalSeen } from "./boundRefusals";
import {
  boundBookSections,
  collectBounded,
  MAX_SECTION_BLOCKS,
  MAX_SECTION_MARKUP_BYTES,
  MAX_SECTION_TEXT_CHARS,
  type InflatingStream,
} from "./sectionLimits";

const MESSAGE = "《Bomb》 is too large";

const block = (text: string, id = "b"): Block => paragraphBlock(id, text);
const brSegment = { text: "\n", style: {}, source: { nodeType: "br" } };

describe("the sections of an engine book", () => {
  it.each<[string, Partial<Section>, keyof Section]>([
    ["a measured size past the markup bound", { size: MAX_SECTION_MARKUP_BYTES + 1, getBlocks: vi.fn() }, "getBlocks"],
    [
      "too many blocks",
      { getBlocks: async () => Array.from({ length: MAX_SECTION_BLOCKS + 1 }, () => block("x")) },
      "getBlocks",
    ],
    [
      "a preformatted block of more lines than a section's blocks",
      { getBlocks: async () => [{ ...block("line\n".repeat(MAX_SECTION_BLOCKS)), type: "pre" }] },
      "getBlocks",
    ],
    [
      "a paragraph of more line breaks than a section's blocks",
      {
        getBlocks: async () => [
          { ...block("x"), segments: Array.from({ length: MAX_SECTION_BLOCKS }, () => brSegment) },
        ],
      },
      "getBlocks",
    ],
    [
      "too much text in its blocks",
      { getBlocks: async () => [block("x".repeat(MAX_SECTION_TEXT_CHARS + 1))] },
      "getBlocks",
    ],
    [
      "too much text in its segments",
      { getSegments: async () => block("x".repeat(MAX_SECTION_TEXT_CHARS + 1)).segments },
      "getSegments",
    ],
    ["markup past the bound", { load: async () => "<p>" + "x".repeat(MAX_SECTION_MARKUP_BYTES) + "</p>" }, "load"],
    ["text past the bound", { loadText: async () => "x".repeat(MAX_SECTION_TEXT_CHARS + 1) }, "loadText"],
    [
      "a member the engine cut off as it inflated",
      { getBlocks: () => Promise.reject(Object.assign(new Error("member too large"), { code: "LIMIT_EXCEEDED" })) },
      "getBlocks",
    ],
  ])("refuse %s with the page's text", async (_name, parts, accessor) => {
    const section = { id: 0, ...parts } as Section;
    const original = section.getBlocks;
    const book = boundBookSections({ sections: [section] }, MESSAGE);
    expect(book.sections[0]).toBe(section);
    const read = (section as unknown as Record<string, () => Promise<unknown>>)[accessor]!;
    await expect(read()).rejects.toMatchObject({ name: "SectionLimitError", code: "SECTION_LIMIT", message: MESSAGE });
    // Every refusal is noted for the host, which replaces the page once its window closes.
    expect(boundRefusalSeen()).toBe(true);
    // A section measured too large is refused before its content is made at all.
    if (parts.size !== undefined) expect(original).not.toHaveBeenCalled();
  });

  it("pass a section within every bound through unchanged, wrapping each book once", async () => {
    const blocks = [block("fine", "a"), block("more", "b")];
    const getBlocks = vi.fn(async function (this: Section) {
      expect(this).toBe(section);
      return blocks;
    });
    const section: Section = { id: 1, size: 10, getBlocks, load: async () => "<p>fine</p>" };
    const book: Book = { sections: [section] };
    boundBookSections(boundBookSections(book, MESSAGE), MESSAGE);
    expect(await section.getBlocks!()).toBe(blocks);
    expect(await section.load!()).toBe("<p>fine</p>");
    expect(getBlocks).toHaveBeenCalledTimes(1);
  });

  it("count line breaks of a paragraph's text, which collapse, as nothing, and refuse in the bound's own text", async () => {
    const blocks = [block("a\n".repeat(MAX_SECTION_BLOCKS))];
    const section: Section = { id: 3, getBlocks: async () => blocks };
    const nested: Section = {
      id: 4,
      getBlocks: () => Promise.reject(Object.assign(new Error("deep"), { code: "LIMIT_EXCEEDED", limit: "deep" })),
    };
    boundBookSections({ sections: [section, nested] }, MESSAGE, { deep: "《Bomb》 nests too deep" });
    expect(await section.getBlocks!()).toBe(blocks);
    await expect(nested.getBlocks!()).rejects.toMatchObject({ message: "《Bomb》 nests too deep" });
  });

  it("count a picture carried inline as a data URL with the book's images, not as the section's markup", async () => {
    const picture = `<img src="data:image/png;base64,${"A".repeat(MAX_SECTION_MARKUP_BYTES)}"/>`;
    const markup = `<p>caption</p>${picture}`;
    const section: Section = { id: 2, size: 20, load: async () => markup };
    boundBookSections({ sections: [section] }, MESSAGE);
    expect(await section.load!()).toBe(markup);
  });
});

/** A stream that hands out `chunks` one by one, stopping while paused, as jszip's stream helper does. */
function fakeStream(chunks: number, size: number) {
  const listeners: Record<string, ((value?: unknown) => void)[]> = {};
  let paused = false;
  let sent = 0;
  const stream = {
    on(event: string, listener: (value?: unknown) => void) {
      (listeners[event] ??= []).push(listener);
      return stream;
    },
    pause: () => (paused = true),
    resume: () => {
      paused = false;
      queueMicrotask(function pump() {
        if (paused) return;
        if (sent === chunks) return listeners["end"]?.forEach((l) => l());
        sent++;
        listeners["data"]?.forEach((l) => l(new Uint8Array(size)));
        queueMicrotask(pump);
      });
    },
    sent: () => sent,
  };
  return stream as unknown as InflatingStream & { sent: () => number };
}

describe("a member collected as it inflates", () => {
  it("stops the inflation at the first chunk past the bound", async () => {
    const stream = fakeStream(1000, 1024);
    await expect(collectBounded(stream, 10 * 1024, () => new Error("too large"))).rejects.toThrow("too large");
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(stream.sent()).toBe(11);
  });

  it("joins a member within the bound", async () => {
    const bytes = await collectBounded(fakeStream(4, 3), 12, () => new Error("too large"));
    expect(bytes).toHaveLength(12);
  });
});
