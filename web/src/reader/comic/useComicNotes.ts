// The notes of a comic's pages: loaded when the page opens and again whenever the notes of this publication (or of
// any, when the change names none) change; saved and deleted through the notes services. A page's note is the
// first that still maps onto the comic and names that page.
import type { ReaderNote } from "../../services/readerApi/records";
import type { PublicationContent } from "../../services/readerApi/reader";
import { type PublicationNoteDraft, usePublicationNotes } from "../shared/usePublicationNotes";

function locatorOf(note: ReaderNote): Record<string, unknown> | undefined {
  try {
    const parsed: unknown = JSON.parse(note.locatorJson);
    return parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

export function pageNoteOf(notes: readonly ReaderNote[], pageIndex: number): ReaderNote | undefined {
  return notes.find((note) => {
    const locator = locatorOf(note);
    return locator !== undefined && locator.relocationRequired !== true && locator.pageIndex === pageIndex;
  });
}

export type PageNoteDraft = PublicationNoteDraft;

export function useComicNotes(content: PublicationContent) {
  return usePublicationNotes(content.publication, "comic", "page");
}
