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
  for (const group of groups.values()) group.notes = inBookOrder(group.notes);
  return [...groups.values()];
}

/**
 * Where a note sits in its book, compared part by part: an EPUB note by its CFI's steps, an engine note by the
 * book's progression at it (its section index is the contents entry the page showed, which in a Kindle book's
 * contents can name an earlier section than the note's) and then its offset in its block (a note that keeps its
 * place has the progression there unrounded; an older one, the page's rounded to a hundredth), others by page or
 * section and the place in it. A note that names no place comes after the rest.
 */
function bookPlace(note: ReaderNote): number[] {
  const locator = parseLocator(note.locatorJson);
  if (!locator) return [Number.POSITIVE_INFINITY];
  const number = (...names: string[]) => {
    for (const name of names) {
      const value = locator[name];
      if (typeof value === "number" && Number.isFinite(value)) return value;
    }
    return undefined;
  };
  if (typeof locator.cfi === "string") {
    const steps = cfiSteps(locator.cfi);
    if (steps) return steps;
  }
  const within = number("progression", "totalProgression", "offset", "charOffset");
  if (locator.kind === "narvok" && within !== undefined)
    return [within, number("sectionIndex") ?? 0, number("anchorTextOffset") ?? 0];
  const part = number("pageIndex", "sectionIndex", "spineIndex", "chapterIndex");
  if (part === undefined && within !== undefined) return [-1, within];
  return [part ?? Number.POSITIVE_INFINITY, within ?? 0];
}

/** The numbers of an EPUB CFI's steps, a range's start and its character offset last; none for another text. */
function cfiSteps(cfi: string): number[] | undefined {
  const inner = /^epubcfi\((.*)\)$/.exec(cfi)?.[1];
  if (inner === undefined) return undefined;
  const start = inner.split(",").slice(0, 2).join("");
  const steps = [...start.replace(/\[[^\]]*\]/g, "").matchAll(/[/:](\d+)/g)].map((m) => Number(m[1]));
  return steps.length >= 2 ? steps : undefined;
}

function comparePlaces(a: number[], b: number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? -1;
    const y = b[i] ?? -1;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

/** A book's notes in book order; notes at the same place keep their list order. */
export function inBookOrder(notes: readonly ReaderNote[]): ReaderNote[] {
  const placed = notes.map((note) => ({ note, place: bookPlace(note) }));
  placed.sort((a, b) => comparePlaces(a.place, b.place));
  return placed.map((entry) => entry.note);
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
