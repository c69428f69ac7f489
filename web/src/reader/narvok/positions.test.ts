// @vitest-environment node
// Reading positions of the engine page: what a relocate writes, and where a stored locator brings a reopened book.
import { describe, expect, it } from "vitest";
import type { ReflowableLocation } from "narvok/renderer";
import {
  anchorCandidate,
  firstNavigation,
  fixedRelocateLocator,
  narvokNoteLocator,
  pageEstimate,
  parseStoredLocator,
  relocateLocator,
} from "./positions";

const progress = { getFractions: () => [0, 0.25, 0.5, 0.75, 1] };

describe("the stored locator", () => {
  it.each([
    [
      "a chapter start wins over an anchor",
      { chapterStart: true, sectionIndex: 3, anchorBlockId: "b", anchorTextOffset: 4 },
      { sectionIndex: 3, chapterStart: true, progression: 0.75 },
    ],
    [
      "a section past the end is clamped",
      { sectionIndex: 9, progression: 0.9 },
      { sectionIndex: 3, chapterStart: false, progression: 0.9 },
    ],
    [
      "an anchor is kept with its offset",
      { sectionIndex: 1, anchorBlockId: "p7", anchorTextOffset: 12, progression: 0.3 },
      {
        sectionIndex: 1,
        chapterStart: false,
        progression: 0.3,
        anchor: { blockId: "p7", textOffset: 12, viewportOffset: 0 },
      },
    ],
    [
      "nothing stored starts at the record's progression",
      {},
      { sectionIndex: 0, chapterStart: false, progression: 0.4 },
    ],
  ])("%s", (_name, stored, expected) => {
    expect(firstNavigation(stored, 0.4, 4, progress)).toEqual(expected);
  });

  it("reads an unparsable or missing value as nothing stored", () => {
    expect([parseStoredLocator("{"), parseStoredLocator(null), parseStoredLocator("[1]")]).toEqual([{}, {}, {}]);
  });
});

describe("the relocate locator", () => {
  const location = {
    index: 2,
    fraction: 0.5,
    totalFraction: 0.62,
    tocItem: null,
    reason: "page",
  } as ReflowableLocation;

  it("writes the anchor first, the format in lower case and the book's fraction as progression", () => {
    const { locator, progression } = relocateLocator("AZW3", location, 4, {
      blockId: "b9",
      textOffset: 40,
      viewportOffset: 0,
    });
    expect(Object.keys(locator)).toEqual([
      "anchorBlockId",
      "anchorTextOffset",
      "anchorViewportOffset",
      "format",
      "fraction",
      "progression",
      "sectionIndex",
    ]);
    expect([locator["format"], progression]).toEqual(["azw3", 0.62]);
  });

  it("falls back on the section share without a book fraction, and leaves the anchor out when none was found", () => {
    const { locator, progression } = relocateLocator("TXT", { ...location, totalFraction: Number.NaN }, 4, undefined);
    expect(progression).toBe((2 + 0.5) / 4);
    expect("anchorBlockId" in locator).toBe(false);
  });

  it.each([
    // 1,000 characters with 500 on screen: two pages, page 1 at the start.
    [1_000, 500, 0, { page: 1, total: 2 }],
    [1_000, 500, 0.7, { page: 2, total: 2 }],
    // A screen counts at least 120 characters.
    [1_000, 10, 0.5, { page: 5, total: 9 }],
    [0, 0, 1, { page: 1, total: 1 }],
  ])("estimates pages of a %d-character book at %d a screen, progression %d", (size, chars, p, expected) => {
    expect(pageEstimate(size, chars, p)).toEqual(expected);
  });

  it("writes a note's locator with its kind, section, progression, chapter and raw quote, never a CFI", () => {
    const locator = JSON.parse(
      narvokNoteLocator({
        sectionIndex: 2,
        progressPercent: 41,
        chapterTitle: "第三章",
        selectedText: "  春眠\n不觉晓 ",
      }),
    );
    expect(Object.keys(locator)).toEqual(["kind", "sectionIndex", "progression", "chapterTitle", "rawQuote"]);
    expect(locator).toEqual({
      kind: "narvok",
      sectionIndex: 2,
      progression: 0.41,
      chapterTitle: "第三章",
      rawQuote: "春眠\n不觉晓",
    });
  });

  it.each([
    // A line the page break cuts (top above the page, bottom below its top) anchors a scrolled view only.
    [1209.56, 25.6, 1232, "paginated", false],
    [1209.56, 25.6, 1232, "scrolled", true],
    [1231.7, 25.6, 1232, "paginated", true],
    [1200, 32.3, 1232, "scrolled", false],
    // Scrolled to a line at 704.6, the view stands at 704: the line above, ending at 704.6, is not read any more.
    [670.4, 34.2, 704, "scrolled", false],
    [704.6, 34.2, 704, "scrolled", true],
  ])("a line at %d (height %d) under a top of %d in %s flow anchors: %s", (top, height, sourceTop, mode, expected) => {
    expect(anchorCandidate({ top, height } as never, sourceTop, mode)).toBe(expected);
  });
});

describe("a fixed-layout book's relocate", () => {
  it("writes the page as its section with the book's fraction, and names the contents entry of the page", () => {
    const at = fixedRelocateLocator(
      "CBZ",
      { index: 6, fraction: 0, totalFraction: 0.6, tocItem: { href: "page:5" } },
      11,
    );
    expect(at.locator).toEqual({ format: "cbz", fraction: 0, progression: 0.6, sectionIndex: 6 });
    expect(at.progression).toBe(0.6);
    expect(at.tocTarget).toBe("page:5");
    // Without a total fraction the page's place among the pages counts; without an entry the target is empty.
    const bare = fixedRelocateLocator("ZIP", { index: 2, fraction: 0.5 }, 10);
    expect([bare.progression, bare.tocTarget, bare.locator["format"]]).toEqual([0.25, "", "zip"]);
  });
});
