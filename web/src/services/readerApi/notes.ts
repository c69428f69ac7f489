// Wrappers of the notes, statistics and export commands, with the cached statistics lists and the notes
// announcements between windows.
import {
  emitHostEvent,
  isHostAvailable,
  listenHostEvent,
  openFileDialog,
  saveFileDialog,
} from "../../bridge/hostBridge";
import { createCachedLoader } from "../../bridge/cachedLoader";
import { HOST_EVENTS, WINDOW_EVENTS, dispatchWindowEvent } from "../../bridge/windowEvents";
import { translate } from "../../i18n/i18n";
import { scheduleSyncTrigger } from "../localSave";
import { accountSession } from "./account";
import { hostCommand } from "./hostCommand";
import { previewActivities, previewNotes, previewStatistics } from "./previewData";
import type { ReaderNote, ReadingActivity, ReadingStatistic, SaveReaderNoteInput } from "./records";

export interface NotesChange {
  noteId: string;
  publicationId?: string;
}

export function announceNotesChanged(change: NotesChange): void {
  if (!isHostAvailable()) {
    dispatchWindowEvent(WINDOW_EVENTS.notesChanged, change);
    return;
  }
  emitHostEvent(HOST_EVENTS.notesChanged, change).catch(() => undefined);
}

export async function listenNotesChanged(handler: (change: NotesChange) => void): Promise<() => void> {
  if (!isHostAvailable()) {
    const listener = (event: Event) => handler((event as CustomEvent<NotesChange>).detail);
    window.addEventListener(WINDOW_EVENTS.notesChanged, listener);
    return () => window.removeEventListener(WINDOW_EVENTS.notesChanged, listener);
  }
  return listenHostEvent<NotesChange>(HOST_EVENTS.notesChanged, (event) => handler(event.payload));
}

export async function listReaderNotes(publicationId?: string): Promise<ReaderNote[]> {
  if (!isHostAvailable()) {
    return previewNotes
      .filter((note) => publicationId === undefined || note.publicationId === publicationId)
      .map((note) => ({ ...note, tags: [...note.tags] }));
  }
  return hostCommand<ReaderNote[]>("list_reader_notes", { publicationId: publicationId ?? null });
}

function previewSavedNote(input: SaveReaderNoteInput): ReaderNote {
  const index = previewNotes.findIndex((note) => note.id === input.id);
  const earlier = index >= 0 ? previewNotes[index] : undefined;
  if (index >= 0) previewNotes.splice(index, 1);
  const now = new Date().toISOString();
  const note: ReaderNote = {
    publicationType: "ebook",
    format: "",
    publicationTitle: "",
    publicationAuthor: "",
    annotationKind: "note",
    targetKind: "text",
    locatorJson: "",
    quoteText: "",
    noteText: "",
    color: "yellow",
    ...(input as Partial<ReaderNote>),
    id: input.id,
    publicationId: input.publicationId,
    tags: [...(input.tags ?? [])],
    coverPath: earlier?.coverPath ?? null,
    imagePath: earlier?.imagePath ?? null,
    createdAt: earlier?.createdAt ?? now,
    updatedAt: now,
    inLibrary: true,
  };
  previewNotes.unshift(note);
  return note;
}

export async function saveReaderNote(input: SaveReaderNoteInput): Promise<ReaderNote> {
  if (!isHostAvailable()) {
    const note = previewSavedNote(input);
    announceNotesChanged({ noteId: note.id, publicationId: note.publicationId });
    return { ...note };
  }
  const note = await hostCommand<ReaderNote>("save_reader_note", { input });
  announceNotesChanged({ noteId: note.id, publicationId: note.publicationId });
  scheduleSyncTrigger();
  return note;
}

export async function deleteReaderNote(noteId: string): Promise<void> {
  if (!isHostAvailable()) {
    const index = previewNotes.findIndex((note) => note.id === noteId);
    const removed = index >= 0 ? previewNotes.splice(index, 1)[0] : undefined;
    announceNotesChanged({ noteId, publicationId: removed?.publicationId });
    return;
  }
  await hostCommand("delete_reader_note", { noteId });
  announceNotesChanged({ noteId });
  scheduleSyncTrigger();
}

/** Base name of a notes export: the title with characters that file systems refuse made hyphens. */
export function notesExportBaseName(title: string | undefined): string {
  const base = (title || translate("service.readerApi.allReadingNotes"))
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, "-")
    .replace(/[. ]+$/, "");
  const cut = Array.from(base).slice(0, 80).join("");
  return cut === "" ? "Brelm Reader Notes" : cut;
}

export async function exportReaderNotes(
  publicationId: string | undefined,
  title: string | undefined,
  noteIds?: string[],
): Promise<{ path: string; noteCount: number } | undefined> {
  if (!isHostAvailable()) return undefined;
  const path = await saveFileDialog({
    title: translate("service.readerApi.exportReadingNotes"),
    defaultPath: `${notesExportBaseName(title)}-阅读笔记.md`,
    filters: [{ name: "Markdown", extensions: ["md"] }],
  });
  if (!path) return undefined;
  return exportReaderNotesMarkdown(path, publicationId, noteIds);
}

export async function exportReaderNotesMarkdown(
  path: string,
  publicationId?: string,
  noteIds?: string[],
): Promise<{ path: string; noteCount: number } | undefined> {
  if (!isHostAvailable()) return undefined;
  const noteCount = await hostCommand<number>("export_reader_notes_markdown", {
    path,
    publicationId: publicationId ?? null,
    noteIds: noteIds ?? null,
  });
  return { path, noteCount };
}

export const readingStatisticsLoader = createCachedLoader<ReadingStatistic[]>(async () => {
  if (!isHostAvailable()) return previewStatistics.map((statistic) => ({ ...statistic }));
  return hostCommand<ReadingStatistic[]>("list_reading_statistics");
}, accountSession);

export const readingActivitiesLoader = createCachedLoader<ReadingActivity[]>(async () => {
  if (!isHostAvailable()) return previewActivities.map((activity) => ({ ...activity }));
  return hostCommand<ReadingActivity[]>("list_reading_activities");
}, accountSession);

if (typeof window !== "undefined") {
  window.addEventListener(WINDOW_EVENTS.dataChanged, () => {
    readingStatisticsLoader.invalidate();
    readingActivitiesLoader.invalidate();
  });
}

export async function saveReadingStatsImage(path: string, base64Data: string): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("save_reading_stats_image", { path, base64Data });
}

export async function startPublicationExport(publicationId: string): Promise<void> {
  if (!isHostAvailable()) return;
  const directory = await openFileDialog({
    title: translate("export.chooseDirectory"),
    directory: true,
    multiple: false,
  });
  const chosen = Array.isArray(directory) ? directory[0] : directory;
  if (!chosen) return;
  await hostCommand("start_publication_export", { publicationId, directory: chosen });
}

export async function getPublicationExportStatus(): Promise<unknown> {
  if (!isHostAvailable()) return undefined;
  return hostCommand("get_publication_export_status");
}

export async function cancelPublicationExport(taskId: string): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("cancel_publication_export", { taskId });
}

export async function listenExportChanged(handler: (payload: unknown) => void): Promise<() => void> {
  if (!isHostAvailable()) return () => undefined;
  return listenHostEvent(HOST_EVENTS.exportChanged, (event) => handler(event.payload));
}

export async function takeResourceCleanupNotice(): Promise<number> {
  if (!isHostAvailable()) return 0;
  return hostCommand<number>("take_resource_cleanup_notice");
}
