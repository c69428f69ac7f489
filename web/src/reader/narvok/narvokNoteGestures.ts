// The engine page's gestures on its reading area that reach the notes: a right click opens the note menu over the
// selection (with a locator that keeps where the selection starts) or the note under the pointer, and a plain
// click on a note opens its popover instead of toggling the controls.
import type React from "react";
import type { useBookAnnotations } from "../bookChrome";
import { normalizeQuoteText } from "../../notes/annotations";
import type { ReaderNote } from "../../services/readerApi/records";
import type { NarvokPageRefs } from "./narvokPageRefs";
import { selectionPlace } from "./notePlaces";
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
    const selection = window.getSelection();
    const raw = selection?.toString() ?? "";
    const selected = raw.trim().slice(0, 1_000);
    const existing = noteAtPoint(page.noteRanges.current, event.clientX, event.clientY);
    if (!selected && !existing) return;
    const narvok = refs.narvok.current;
    const targetSection = page.tocTarget ? narvok?.sectionOfTarget(page.tocTarget) : undefined;
    const renderer = refs.renderer.current;
    const sectionIndex = targetSection ?? narvok?.sectionAt(renderer?.getLocation() ?? null) ?? 0;
    const place =
      !existing && selection && selection.rangeCount > 0 && renderer && narvok
        ? selectionPlace(selection.getRangeAt(0), renderer, narvok)
        : undefined;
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
          place,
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
