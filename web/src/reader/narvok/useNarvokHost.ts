// The engine page's render host: its height trimmed to whole lines in paginated flow (a real resize forgetting the
// page estimate), and the notes drawn as highlights on the text it shows, again whenever the notes or that text
// change.
import { type RefObject, useEffect, useRef, useState } from "react";
import type { BrowserRenderer } from "narvok/renderer";
import type { ReaderNote } from "../../services/readerApi/records";
import { recordDiagnostic } from "./diagnostics";
import { paginatedHostHeight } from "./engineStyles";
import type { NarvokView } from "./narvokView";
import { notePlaceInHost } from "./notePlaces";
import { clearHighlights, drawHighlights, visibleNotes } from "./textHighlights";

const RESIZE_TOLERANCE_PX = 2;

interface HostLayout {
  flow: string;
  textStrip: boolean;
  fontSize: number;
  lineHeight: number;
}

/** The host's trimmed height in paginated flow, undefined otherwise. */
export function usePaginatedHostHeight(
  hostRef: RefObject<HTMLDivElement | null>,
  layout: HostLayout,
  busyRef: RefObject<boolean>,
  forgetEstimate: () => void,
): number | undefined {
  const [hostHeight, setHostHeight] = useState<number | undefined>(undefined);
  const { flow, textStrip, fontSize, lineHeight } = layout;
  useEffect(() => {
    const host = hostRef.current?.parentElement;
    if (!host || typeof ResizeObserver === "undefined") return;
    let size = { width: host.clientWidth, height: host.clientHeight };
    recordDiagnostic("resize-baseline", size);
    const measure = () => {
      const now = { width: host.clientWidth, height: host.clientHeight };
      if (
        Math.abs(now.width - size.width) > RESIZE_TOLERANCE_PX ||
        Math.abs(now.height - size.height) > RESIZE_TOLERANCE_PX
      ) {
        size = now;
        // While the page is busy the estimate is measured again once it is shown.
        recordDiagnostic(busyRef.current ? "resize-deferred" : "resize-measured", now);
        forgetEstimate();
      } else if (now.width !== size.width || now.height !== size.height) {
        recordDiagnostic("resize-ignored", now);
      }
      setHostHeight(
        flow === "paginated" && !textStrip ? paginatedHostHeight(host.clientHeight, fontSize, lineHeight) : undefined,
      );
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(host);
    return () => observer.disconnect();
    // The refs are stable for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [flow, textStrip, fontSize, lineHeight, forgetEstimate]);
  return hostHeight;
}

/**
 * Draws the notes of the shown sections on the host; `redraw` asks for a new drawing (after a relocation). The
 * ranges drawn are what a click or a context menu finds a note by.
 */
export function useNoteHighlights(
  hostRef: RefObject<HTMLDivElement | null>,
  narvokRef: RefObject<NarvokView | null>,
  rendererRef: RefObject<BrowserRenderer | null>,
  notes: readonly ReaderNote[],
  layout: { flow: string; pageLayout: string },
) {
  const [notesVersion, setNotesVersion] = useState(0);
  const noteRanges = useRef(new Map<ReaderNote, Range>());
  const redraw = useRef(() => setNotesVersion((version) => version + 1)).current;
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const narvok = narvokRef.current;
    const location = rendererRef.current?.getLocation() ?? null;
    const shown = visibleNotes(notes, (section) =>
      !narvok || !location
        ? true
        : narvok.mode === "continuous"
          ? narvok.continuous.containsSection(section)
          : location.index === section,
    );
    if (shown.length === 0) {
      clearHighlights();
      noteRanges.current = new Map();
      return;
    }
    noteRanges.current = drawHighlights(host, shown, (note) =>
      notePlaceInHost(note, host, rendererRef.current, narvokRef.current),
    );
    // The refs are stable for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [notes, notesVersion, layout.flow, layout.pageLayout]);
  useEffect(() => {
    const host = hostRef.current;
    if (!host || typeof MutationObserver === "undefined") return;
    // Coalesced to one redraw a frame: a scroll renders many lines.
    let frame = 0;
    const observer = new MutationObserver(() => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        redraw();
      });
    });
    observer.observe(host, { childList: true, subtree: true, characterData: true });
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
    // The refs are stable for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { noteRanges, redraw };
}
