// A section read ahead of epub.js's request, through real epub.js on a book written here: the request takes it
// instead of reading the member again; a member given a decoder meanwhile, or one the spine does not hold, is read
// by the request as before.
import { describe, expect, it } from "vitest";
import { guardBookArchive, type ArchiveGuard } from "./archive";
import { zipBook } from "./zipFixture";
import type { EpubBook } from "../types";

const TEXTS = {
  sectionTooLarge: "too large",
  sectionUnreadable: "section unreadable",
  sectionUnsupported: (type: string) => `cannot show ${type}`,
};

const xhtml = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head>` +
  `<body>${body}</body></html>`;

const OPF = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title></metadata>
<manifest><item id="a" href="Text/a%20b.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="a"/></spine></package>`;

const BOOK = zipBook(OPF, (add) => add("OPS/Text/a b.xhtml", xhtml("<p>Read once.</p>")));
const URL_OF_A = "/OPS/Text/a%20b.xhtml";

interface Opened {
  book: EpubBook & { load: (path: string) => Promise<unknown> };
  guard: ArchiveGuard;
  /** The archive reads of the section's member, by URL. */
  reads: string[];
}

/** Opens the book with a read ahead of `ahead` begun as the archive opens. */
async function openWithReadAhead(ahead: string): Promise<Opened> {
  const module = await import("epubjs");
  const ePub = (module as unknown as { default: (options: object) => EpubBook }).default;
  const book = ePub({ replacements: "none" }) as Opened["book"];
  const reads: string[] = [];
  const guard = guardBookArchive(book, TEXTS, (opened) => {
    const archive = (book as unknown as { archive: { getText: (url: string) => Promise<string> | undefined } }).archive;
    const getText = archive.getText;
    archive.getText = (url) => {
      if (url.includes("a%20b")) reads.push(url);
      return getText(url);
    };
    opened.readAhead(ahead);
  });
  await book.open(BOOK.buffer as ArrayBuffer, "binary");
  await book.ready;
  return { book, guard, reads };
}

const bodyText = (doc: unknown) => (doc as Document).body?.textContent;

describe("a section read ahead", () => {
  it("is what the section's request takes, read once", async () => {
    const { book, reads } = await openWithReadAhead(URL_OF_A);
    expect(bodyText(await book.load(URL_OF_A))).toBe("Read once.");
    expect(reads).toEqual([URL_OF_A]);
    // Taken once: a later load reads the member as before.
    await book.load(URL_OF_A);
    expect(reads).toHaveLength(2);
  });

  it.each<[string, (guard: ArchiveGuard) => void]>([
    [
      "given a decoder after the read began",
      (guard) => guard.decodeMembers(new Map([["OPS/Text/a b.xhtml", (b) => b]])),
    ],
    ["not among the spine's URLs", (guard) => guard.keepReadAheadOf(["/OPS/other.xhtml", undefined])],
  ])("is left aside for a member %s", async (_, change) => {
    const { book, guard, reads } = await openWithReadAhead(URL_OF_A);
    change(guard);
    expect(bodyText(await book.load(URL_OF_A))).toBe("Read once.");
    expect(reads).toEqual([URL_OF_A, URL_OF_A]);
  });

  it("of a member the archive lacks reads nothing, and the book opens as before", async () => {
    const { book, reads } = await openWithReadAhead("/OPS/Text/missing.xhtml");
    expect(bodyText(await book.load(URL_OF_A))).toBe("Read once.");
    expect(reads).toEqual([URL_OF_A]);
  });
});
