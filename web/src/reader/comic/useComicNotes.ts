// The notes of a comic's pages: loaded when the page opens and again whenever the notes of this publication (or of
// any, when the change names none) change; saved and deleted through the notes services. A page's note is the
// first that still maps onto the comic and names that page.
import { useCallback, useEffect, useState } from "react";
import { buildSaveReaderNoteInput, type NotePublication } from "../../notes/annotations";
import { deleteReaderNote, listenNotesChanged, listReaderNotes, saveReaderNote } from "../../services/readerApi/notes";
import type { ReaderNote } from "../../services/readerApi/records";
import type { PublicationContent } from "../../services/readerApi/reader";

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

export interface PageNoteDraft {
  locatorJson: string;
  quoteText: string;
  existing?: ReaderNote;
  noteText?: string;
  color: string;
  tags?: string[];
}

export function useComicNotes(content: PublicationContent) {
  return useReaderNotes(content, "page", "comic");
}

/**
 * The publication's notes of one target kind ("page" for comics, "text" for books), kept current on every change
 * the host reports, with the save and delete actions of a reader page.
 */
export function useReaderNotes(content: PublicationContent, targetKind: "page" | "text", type: NotePublication["type"]) {
  const publication = content.publication;
  const [notes, setNotes] = useState<ReaderNote[]>([]);
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    const load = () => {
      listReaderNotes(publication.id)
        .then((all) => {
          if (live) setNotes(all.filter((note) => note.targetKind === targetKind));
        })
        .catch(() => undefined);
    };
    load();
    listenNotesChanged((change) => {
      if (!change?.publicationId || change.publicationId === publication.id) load();
    })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [publication.id, targetKind]);

  const save = useCallback(
    async (draft: PageNoteDraft): Promise<ReaderNote> => {
      const noteText = draft.noteText ?? draft.existing?.noteText ?? "";
      const saved = await saveReaderNote(
        buildSaveReaderNoteInput(
          {
            id: publication.id,
            type,
            format: publication.format,
            title: publication.title,
            author: publication.author ?? "",
          },
          {
            id: draft.existing?.id ?? crypto.randomUUID(),
            annotationKind: noteText !== "" ? "note" : "highlight",
            targetKind,
            locatorJson: draft.existing?.locatorJson ?? draft.locatorJson,
            quoteText: draft.existing?.quoteText ?? draft.quoteText,
            noteText,
            color: draft.color,
            tags: draft.tags ?? draft.existing?.tags ?? [],
          },
        ),
      );
      setNotes((list) => [saved, ...list.filter((note) => note.id !== saved.id)]);
      return saved;
    },
    [publication, targetKind, type],
  );

  const remove = useCallback(async (note: ReaderNote) => {
    await deleteReaderNote(note.id);
    setNotes((list) => list.filter((entry) => entry.id !== note.id));
  }, []);

  return { notes, save, remove };
}
