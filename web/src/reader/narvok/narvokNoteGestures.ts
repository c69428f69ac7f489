// The engine page's gestures on its reading area that reach the notes: a right click opens the note menu over the
// selection or the note under the pointer (with the locator of the chapter being read), and a plain click on a
// note opens its popover instead of toggling the controls.
import type React from "react";
import type { useBookAnnotations } from "../bookChrome";
import { normalizeQuoteText } from "../../notes/annotations";
import type { ReaderNote } from "../../services/readerApi/records";
import type { NarvokPageRefs } from "./narvokPageRefs";
import { narvokNoteLocator } from "./positions";
import { noteAtPoint } from "./textHighlights";

export interface NoteGesturePage {
  refs: NarvokPageRefs;
  format: string;
  /** The drawn notes' ranges, as the highlights last drew them. */
  noteRanges: { readonly current: Map<ReaderNote, Range> };
  annotations: Pick<ReturnType<typeof useBookAnnotations>, "openMenu" | "openPopover">;
  tocTarget: string;
  chapterTitle: string | undefined;
  progress: number;
  cancelClickToggle: () => void;
  requestToggle: (event: React.MouseEvent) => void;
}

export function narvokNoteGestures(page: NoteGesturePage) {
  const { refs, annotations } = page;
  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    if (page.format === "PDF") return;
    const raw = window.getSelection()?.toString() ?? "";
    const selected = raw.trim().slice(0, 1_000);
    const existing = noteAtPoint(page.noteRanges.current, event.clientX, event.clientY);
    if (!selected && !existing) return;
    const narvok = refs.narvok.current;
    const targetSection = page.tocTarget ? narvok?.sectionOfTarget(page.tocTarget) : undefined;
    const sectionIndex = targetSection ?? narvok?.sectionAt(refs.renderer.current?.getLocation() ?? null) ?? 0;
    annotations.openMenu({
      x: event.clientX,
      y: event.clientY,
      quoteText: existing?.quoteText ?? normalizeQuoteText(selected),
      existingNote: existing,
      locatorJson:
        existing?.locatorJson ??
        narvokNoteLocator({
          sectionIndex,
          progressPercent: Math.round(page.progress * 100),
          chapterTitle: page.chapterTitle ?? "",
          selectedText: selected,
        }),
    });
  };

  const onAreaClick = (event: React.MouseEvent) => {
    const note = noteAtPoint(page.noteRanges.current, event.clientX, event.clientY);
    if (note) {
      page.cancelClickToggle();
      annotations.openPopover(note, event.clientX, event.clientY);
      return;
    }
    page.requestToggle(event);
  };
  return { onContextMenu, onAreaClick };
}
