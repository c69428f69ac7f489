// The notes of one publication as a reader page shows them: those of one target kind ("text" marks in books,
// "page" notes in comics), loaded when the page opens and again whenever the notes of this publication (or of any,
// when the change names none) change; saved and deleted through the notes services, newest first after a save.
import { useCallback, useEffect, useState } from "react";
import { buildSaveReaderNoteInput } from "../../notes/annotations";
import { deleteReaderNote, listenNotesChanged, listReaderNotes, saveReaderNote } from "../../services/readerApi/notes";
import type { PublicationType, ReaderNote } from "../../services/readerApi/records";
import type { LibraryItem } from "../../services/readerApi/libraryItems";

export type NoteTargetKind = "text" | "page";

export interface PublicationNoteDraft {
  locatorJson: string;
  quoteText: string;
  existing?: ReaderNote;
  /** The note text; absent keeps the existing note's. */
  noteText?: string;
  color: string;
  /** The tags; absent keeps the existing note's. */
  tags?: string[];
}

export function usePublicationNotes(
  publication: Pick<LibraryItem, "id" | "format" | "title" | "author">,
  publicationType: PublicationType,
  targetKind: NoteTargetKind,
) {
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
    async (draft: PublicationNoteDraft): Promise<ReaderNote> => {
      const noteText = draft.noteText ?? draft.existing?.noteText ?? "";
      const saved = await saveReaderNote(
        buildSaveReaderNoteInput(
          {
            id: publication.id,
            type: publicationType,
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
    [publication, publicationType, targetKind],
  );

  const remove = useCallback(async (note: ReaderNote) => {
    await deleteReaderNote(note.id);
    setNotes((list) => list.filter((entry) => entry.id !== note.id));
  }, []);

  return { notes, save, remove };
}
