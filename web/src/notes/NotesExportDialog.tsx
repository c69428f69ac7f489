// Choosing what a Markdown export holds: whole publications or single notes, all chosen at start.
import { Highlighter, Pencil, X } from "lucide-react";
import { useMemo, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import type { ReaderNote } from "../services/readerApi";
import { notePlaceLabel } from "./annotations";
import type { NoteGroup } from "./noteModel";
import { useEscape } from "./useEscape";
import "../styles/dialogFrame.css";
import { formatName } from "../i18n/formatName";

export function NotesExportDialog(props: {
  groups: readonly NoteGroup[];
  notes: readonly ReaderNote[];
  exporting: boolean;
  onExport: (noteIds: string[], fileTitle: string) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [mode, setMode] = useState<"works" | "items">("works");
  const [works, setWorks] = useState<ReadonlySet<string>>(() => new Set(props.groups.map((group) => group.id)));
  const [items, setItems] = useState<ReadonlySet<string>>(() => new Set(props.notes.map((note) => note.id)));
  const close = () => {
    if (!props.exporting) props.onClose();
  };
  useEscape(close);

  const chosenIds = useMemo(
    () =>
      mode === "works"
        ? props.groups.filter((group) => works.has(group.id)).flatMap((group) => group.notes.map((note) => note.id))
        : props.notes.filter((note) => items.has(note.id)).map((note) => note.id),
    [mode, works, items, props.groups, props.notes],
  );
  const everything = mode === "works" ? works.size === props.groups.length : items.size === props.notes.length;
  const selectedWorks = props.groups.filter((group) => works.has(group.id));
  const fileTitle =
    mode === "works" && selectedWorks.length === 1
      ? selectedWorks[0].title
      : t("page.readerNotesPage.selectedReadingNotes");

  const toggle = (set: ReadonlySet<string>, id: string) => {
    const next = new Set(set);
    if (!next.delete(id)) next.add(id);
    return next;
  };
  const toggleAll = () => {
    if (mode === "works") setWorks(everything ? new Set() : new Set(props.groups.map((group) => group.id)));
    else setItems(everything ? new Set() : new Set(props.notes.map((note) => note.id)));
  };

  return (
    <div className="dialog-backdrop" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <section
        className="dialog-frame notes-export-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t("page.readerNotesPage.export")}
      >
        <header>
          <h2>{t("page.readerNotesPage.export")}</h2>
          <button type="button" className="dialog-close" aria-label={t("app.close")} onClick={close}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className="segmented">
          <button type="button" aria-pressed={mode === "works"} onClick={() => setMode("works")}>
            {t("page.readerNotesPage.byTitle2")}
          </button>
          <button type="button" aria-pressed={mode === "items"} onClick={() => setMode("items")}>
            {t("page.readerNotesPage.byItem")}
          </button>
          <button type="button" onClick={toggleAll}>
            {everything ? t("page.readerNotesPage.clear") : t("page.readerNotesPage.selectAll")}
          </button>
        </div>
        <ul className="notes-export-rows">
          {mode === "works"
            ? props.groups.map((group) => (
                <li key={group.id}>
                  <label>
                    <input
                      type="checkbox"
                      checked={works.has(group.id)}
                      onChange={() => setWorks(toggle(works, group.id))}
                    />
                    <span>{formatName(group.format, t)}</span>
                    <strong dir="auto">{group.title}</strong>
                    <small>
                      <span dir="auto">{group.author || t("component.bookCard.unknownAuthor")}</span>
                      {` · ${group.notes.length} ${t("page.readerNotesPage.annotations", { count: group.notes.length })}`}
                    </small>
                  </label>
                </li>
              ))
            : props.notes.map((note) => (
                <li key={note.id}>
                  <label>
                    <input
                      type="checkbox"
                      checked={items.has(note.id)}
                      onChange={() => setItems(toggle(items, note.id))}
                    />
                    <span>
                      {note.annotationKind === "note" ? (
                        <Pencil size={14} aria-hidden />
                      ) : (
                        <Highlighter size={14} aria-hidden />
                      )}
                    </span>
                    <strong>
                      <span dir="auto">{note.publicationTitle}</span>
                      {` · ${notePlaceLabel(note, t)}`}
                    </strong>
                    <small>
                      {note.quoteText || note.noteText || t("page.readerNotesPage.highlightOnlyWithoutANote")}
                    </small>
                  </label>
                </li>
              ))}
        </ul>
        <footer>
          <span className="notes-export-count">{t("page.readerNotesPage.selected", { length: chosenIds.length })}</span>
          <button
            type="button"
            className="primary"
            disabled={chosenIds.length === 0 || props.exporting}
            onClick={() => props.onExport(chosenIds, fileTitle)}
          >
            {t("page.readerNotesPage.exportSelected")}
          </button>
        </footer>
      </section>
    </div>
  );
}
