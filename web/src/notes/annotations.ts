// The annotation pieces shared by the reader pages and the notes page: the five marker colours, quote and tag
// clean-up, the place label of an annotation and the argument of a note save built from a publication.
import type { PublicationType, ReaderNote, SaveReaderNoteInput } from "../services/readerApi";

export const ANNOTATION_COLORS = [
  { value: "yellow", color: "#F2C94C", label: "明黄" },
  { value: "green", color: "#6FCF97", label: "薄荷" },
  { value: "blue", color: "#72A7F2", label: "晴蓝" },
  { value: "pink", color: "#F28FA8", label: "樱粉" },
  { value: "purple", color: "#A88BE0", label: "藤紫" },
] as const;

export type AnnotationColor = (typeof ANNOTATION_COLORS)[number]["value"];

export const SEARCH_QUERY_MAX_LENGTH = 80;
export const QUOTE_MAX_LENGTH = 1000;
export const NOTE_TEXT_MAX_LENGTH = 2000;
export const MAX_NOTE_TAGS = 8;
export const MAX_TAG_LENGTH = 24;

export function annotationColorHex(color: string): string {
  return (ANNOTATION_COLORS.find((entry) => entry.value === color) ?? ANNOTATION_COLORS[0]).color;
}

const cut = (text: string, max: number) => Array.from(text).slice(0, max).join("");

export function normalizeQuoteText(text: string, max = QUOTE_MAX_LENGTH): string {
  return cut(text.replace(/\s+/g, " ").trim(), max);
}

/** Tags from the tag field: split at either comma, trimmed, duplicates (any letter case) dropped, 8 kept. */
export function parseNoteTags(text: string): string[] {
  const tags: string[] = [];
  const seen = new Set<string>();
  for (const piece of text.split(/[,，]/)) {
    const tag = piece.trim();
    const folded = tag.toLocaleLowerCase();
    if (tag === "" || seen.has(folded)) continue;
    seen.add(folded);
    tags.push(cut(tag, MAX_TAG_LENGTH));
    if (tags.length === MAX_NOTE_TAGS) break;
  }
  return tags;
}

function parseLocator(locatorJson: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(locatorJson);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

export { parseLocator };

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function notePlaceLabel(
  note: Pick<ReaderNote, "locatorJson">,
  translate: (key: string, values?: Record<string, unknown>) => string,
): string {
  const locator = parseLocator(note.locatorJson);
  if (locator && isNumber(locator.pageIndex)) {
    return translate("component.readerNotesShareDialog.page", { value1: locator.pageIndex + 1 });
  }
  if (locator && typeof locator.chapterTitle === "string" && locator.chapterTitle.trim() !== "") {
    return locator.chapterTitle.trim();
  }
  if (locator && isNumber(locator.sectionIndex)) {
    return translate("component.readerNotesShareDialog.section", { value1: locator.sectionIndex + 1 });
  }
  return translate("component.readerNotesShareDialog.text");
}

export interface NotePublication {
  id: string;
  type: PublicationType;
  format: string;
  title: string;
  author: string;
}

export interface NoteDraft {
  id: string;
  annotationKind: "highlight" | "note";
  targetKind: "text" | "page";
  locatorJson: string;
  quoteText: string;
  noteText: string;
  color: string;
  tags?: string[];
}

export function buildSaveReaderNoteInput(publication: NotePublication, note: NoteDraft): SaveReaderNoteInput {
  return {
    id: note.id,
    publicationId: publication.id,
    publicationType: publication.type,
    format: publication.format,
    publicationTitle: publication.title,
    publicationAuthor: publication.author,
    annotationKind: note.annotationKind,
    targetKind: note.targetKind,
    locatorJson: note.locatorJson,
    quoteText: note.quoteText,
    noteText: note.noteText,
    tags: note.tags ?? [],
    color: note.color,
  };
}
