// The notes page's model: grouping the notes by publication, the page's filters, the tag bar, the position that
// "back to reading" opens, and the time format of the cards.
import type { ReaderNote } from "../services/readerApi";
import { parseLocator } from "./annotations";

export type KindFilter = "all" | "note" | "highlight";
export type NotesView = "cards" | "works";

export interface NoteGroup {
  id: string;
  title: string;
  author: string;
  format: string;
  inLibrary: boolean;
  notes: ReaderNote[];
}

/** Groups in the order of each publication's first note in the list, notes in list order. */
export function groupNotesByPublication(notes: readonly ReaderNote[]): NoteGroup[] {
  const groups = new Map<string, NoteGroup>();
  for (const note of notes) {
    let group = groups.get(note.publicationId);
    if (!group) {
      group = {
        id: note.publicationId,
        title: note.publicationTitle,
        author: note.publicationAuthor,
        format: note.format,
        inLibrary: note.inLibrary,
        notes: [],
      };
      groups.set(note.publicationId, group);
    }
    group.notes.push(note);
  }
  return [...groups.values()];
}

export interface NoteFilters {
  kind: KindFilter;
  tag: string;
  search: string;
}

export function filterNotes(notes: readonly ReaderNote[], filters: NoteFilters): ReaderNote[] {
  const query = filters.search.trim().toLocaleLowerCase();
  return notes.filter((note) => {
    if (filters.kind !== "all" && note.annotationKind !== filters.kind) return false;
    if (filters.tag !== "" && !note.tags.includes(filters.tag)) return false;
    if (query === "") return true;
    return [
      note.publicationTitle,
      note.publicationAuthor,
      note.quoteText,
      note.noteText,
      note.format,
      ...note.tags,
    ].some((text) => text.toLocaleLowerCase().includes(query));
  });
}

export function allTags(notes: readonly ReaderNote[]): string[] {
  return [...new Set(notes.flatMap((note) => note.tags))].sort((a, b) => a.localeCompare(b));
}

const POSITION_MEMBERS = ["anchorGraphemeIndex", "cfi", "fraction", "progression"];

/** "Back to reading" opens the start of the note's chapter, not the note's exact place (a page note keeps its page). */
export function chapterStartLocator(note: Pick<ReaderNote, "targetKind" | "format" | "locatorJson">): string {
  if (note.targetKind === "page") return note.locatorJson;
  const locator = parseLocator(note.locatorJson);
  if (!locator) return note.locatorJson;
  const strip = (value: Record<string, unknown>) => {
    for (const member of POSITION_MEMBERS) delete value[member];
    return JSON.stringify(value);
  };
  if (note.format.toUpperCase() === "EPUB" || locator.kind === "epub") {
    const href = typeof locator.href === "string" ? locator.href.split("#")[0] : locator.href;
    return strip({ ...locator, chapterStart: true, ...(href === undefined ? {} : { href }) });
  }
  if (typeof locator.sectionIndex === "number" && Number.isFinite(locator.sectionIndex)) {
    return strip({ ...locator, chapterStart: true });
  }
  return note.locatorJson;
}

export function formatNoteTime(text: string, language?: string): string {
  const date = new Date(text);
  if (text === "" || Number.isNaN(date.getTime())) return "—";
  return date.toLocaleString(language, { dateStyle: "medium", timeStyle: "short" });
}
