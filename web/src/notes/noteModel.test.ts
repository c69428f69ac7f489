// @vitest-environment node
// A book's notes on the notes page come in book order, whatever order they were last edited in.
import { describe, expect, it } from "vitest";
import type { ReaderNote } from "../services/readerApi";
import { groupNotesByPublication } from "./noteModel";

function note(id: string, format: string, locator: Record<string, unknown> | string): ReaderNote {
  return {
    id,
    publicationId: `p-${format}`,
    publicationType: format === "DIR" ? "comic" : "ebook",
    format,
    publicationTitle: format,
    publicationAuthor: "",
    coverPath: null,
    annotationKind: "note",
    targetKind: "text",
    locatorJson: typeof locator === "string" ? locator : JSON.stringify(locator),
    quoteText: id,
    noteText: "",
    tags: [],
    imagePath: null,
    color: "yellow",
    createdAt: "2026-01-01T10:00:00Z",
    updatedAt: "2026-01-01T10:00:00Z",
    inLibrary: true,
  };
}

const ids = (notes: ReaderNote[]) => groupNotesByPublication(notes)[0]!.notes.map((n) => n.id);

describe("notes in book order", () => {
  it.each([
    [
      // A Kindle book's notes carry the section of the contents entry the page showed: an entry that names an
      // earlier section than the note's gave a later note a smaller section.
      "AZW3 by the book's progression",
      [
        note("third", "AZW3", { kind: "narvok", sectionIndex: 2, progression: 0.61 }),
        note("first", "AZW3", { kind: "narvok", sectionIndex: 4, progression: 0.12 }),
        note("second", "AZW3", { kind: "narvok", sectionIndex: 1, progression: 0.4 }),
      ],
      ["first", "second", "third"],
    ],
    [
      // Notes that keep their place carry the progression there unrounded, and their offset in the block; the
      // older note beside them has only the page's progression, rounded.
      "TXT notes within a hundredth of the book by their exact place",
      [
        note("in-block-later", "TXT", {
          kind: "narvok",
          sectionIndex: 0,
          progression: 0.0131,
          anchorBlockId: "b",
          anchorTextOffset: 40,
        }),
        note("older", "TXT", { kind: "narvok", sectionIndex: 0, progression: 0.01 }),
        note("same-place-offset", "TXT", {
          kind: "narvok",
          sectionIndex: 0,
          progression: 0.0131,
          anchorBlockId: "b",
          anchorTextOffset: 12,
        }),
        note("earliest", "TXT", { kind: "narvok", sectionIndex: 0, progression: 0.0052, anchorBlockId: "a" }),
      ],
      ["earliest", "older", "same-place-offset", "in-block-later"],
    ],
    [
      "EPUB by its CFI's steps as numbers (/10 after /8)",
      [
        note("later", "EPUB", { cfi: "epubcfi(/6/10!/4/2,/1:3,/1:9)" }),
        note("earlier", "EPUB", { cfi: "epubcfi(/6/8!/4/20,/1:0,/1:4)" }),
        note("same-paragraph-later", "EPUB", { cfi: "epubcfi(/6/8!/4/20,/1:12,/1:15)" }),
      ],
      ["earlier", "same-paragraph-later", "later"],
    ],
    [
      "PDF and comic pages by page, a note without a place last",
      [
        note("nowhere", "PDF", "not json"),
        note("page-9", "PDF", { pageIndex: 9 }),
        note("page-2", "PDF", { pageIndex: 2, progression: 0.5 }),
      ],
      ["page-2", "page-9", "nowhere"],
    ],
  ])("%s", (_name, notes, order) => {
    expect(ids(notes)).toEqual(order);
  });
});
