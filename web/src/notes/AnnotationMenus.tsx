// The selection menu that opens on selected text or a comic page, and the popover of an existing annotation.
// The reader pages place them at the pointer and decide what their actions do.
import { X } from "lucide-react";
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../i18n/useI18n";
import type { ReaderNote } from "../services/readerApi";
import { ANNOTATION_COLORS, annotationColorHex } from "./annotations";
import { useEscape } from "./useEscape";

export interface SelectionContext {
  x: number;
  y: number;
  quoteText: string;
  locatorJson?: string;
  existingNote?: ReaderNote;
}

export const SELECTION_MENU_WIDTH = 238;
const MENU_BASE_HEIGHT = 162;
const MENU_BUTTON_HEIGHT = 44;
const EDGE = 8;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export function selectionMenuPlace(
  x: number,
  y: number,
  optionalButtons: number,
): { left: number; top: number; height: number } {
  const height = MENU_BASE_HEIGHT + MENU_BUTTON_HEIGHT * optionalButtons;
  return {
    left: clamp(x, EDGE, window.innerWidth - SELECTION_MENU_WIDTH - EDGE),
    top: clamp(y, EDGE, window.innerHeight - height - EDGE),
    height,
  };
}

export function ReaderSelectionMenu(props: {
  context: SelectionContext;
  onAddNote: () => void;
  onClose: () => void;
  onHighlight: (color: string) => void;
  onOpenImage?: () => void;
  onSearch?: () => void;
}) {
  const { t } = useI18n();
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  const optional = (props.onOpenImage ? 1 : 0) + (props.onSearch ? 1 : 0);
  const place = selectionMenuPlace(props.context.x, props.context.y, optional);
  useEscape(props.onClose);

  useEffect(() => {
    const onOutside = (event: PointerEvent | MouseEvent) => {
      if (menu.current && event.target instanceof Node && !menu.current.contains(event.target)) close.current();
    };
    const onLeave = () => close.current();
    window.addEventListener("blur", onLeave);
    window.addEventListener("resize", onLeave);
    document.addEventListener("pointerdown", onOutside, true);
    return () => {
      window.removeEventListener("blur", onLeave);
      window.removeEventListener("resize", onLeave);
      document.removeEventListener("pointerdown", onOutside, true);
    };
  }, []);

  return createPortal(
    <div
      ref={menu}
      className="reader-selection-menu"
      role="menu"
      style={{ left: place.left, top: place.top, width: SELECTION_MENU_WIDTH, minHeight: place.height }}
      onContextMenu={(event) => event.preventDefault()}
    >
      <p className="reader-selection-quote">{`“${props.context.quoteText}”`}</p>
      {props.onOpenImage ? (
        <button type="button" role="menuitem" onClick={props.onOpenImage}>
          {t("component.readerAnnotations.viewImage")}
        </button>
      ) : null}
      {props.onSearch ? (
        <button type="button" role="menuitem" onClick={props.onSearch}>
          {t("component.readerAnnotations.searchBook")}
        </button>
      ) : null}
      <button type="button" role="menuitem" onClick={props.onAddNote}>
        {t(props.context.existingNote ? "component.readerAnnotations.editNote" : "component.readerAnnotations.addNote")}
      </button>
      <div className="reader-highlight-action">
        <span>{t("component.readerAnnotations.highlight")}</span>
        {ANNOTATION_COLORS.map((entry) => (
          <button
            type="button"
            key={entry.value}
            className="annotation-color-button"
            aria-label={entry.label}
            title={entry.label}
            style={{ ["--annotation-color" as string]: entry.color }}
            onClick={() => props.onHighlight(entry.value)}
          />
        ))}
      </div>
    </div>,
    document.body,
  );
}

const POPOVER_WIDTH = 300;
const POPOVER_HEIGHT = 220;

export function ReaderNotePopover(props: {
  note: ReaderNote;
  x: number;
  y: number;
  onEdit: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const { note } = props;
  useEscape(props.onClose);
  const left = clamp(props.x, EDGE, window.innerWidth - POPOVER_WIDTH - EDGE);
  const top = clamp(props.y, EDGE, window.innerHeight - POPOVER_HEIGHT);
  return (
    <div
      className="reader-note-popover"
      role="dialog"
      style={{ left, top, ["--annotation-color" as string]: annotationColorHex(note.color) }}
    >
      <header>
        <span>
          {t(
            note.annotationKind === "note"
              ? "component.readerAnnotations.bookNote"
              : "component.readerAnnotations.highlight2",
          )}
        </span>
        <button type="button" aria-label={t("app.close")} onClick={props.onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <blockquote>{note.quoteText}</blockquote>
      {note.noteText ? (
        <p>{note.noteText}</p>
      ) : (
        <p className="reader-note-empty">{t("component.readerAnnotations.thisHighlightHasNoNoteYet")}</p>
      )}
      {note.tags.length > 0 ? (
        <ul className="reader-note-popover-tags">
          {note.tags.map((tag) => (
            <li key={tag}>{`#${tag}`}</li>
          ))}
        </ul>
      ) : null}
      <footer>
        <button type="button" onClick={props.onEdit}>
          {t(note.noteText ? "component.readerAnnotations.edit" : "component.readerAnnotations.addNote")}
        </button>
        <button type="button" className="danger-text" onClick={props.onDelete}>
          {t("component.readerAnnotations.delete")}
        </button>
      </footer>
    </div>
  );
}
