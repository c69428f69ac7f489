// One note on the notes page: cover, title and place, the note text, the quote or page image, the tags and the
// card's actions.
import { BookOpen } from "lucide-react";
import { useState } from "react";
import { toAssetUrl } from "../bridge/hostBridge";
import type { TranslateFunction } from "../i18n/useI18n";
import type { ReaderNote } from "../services/readerApi";
import { annotationColorHex, notePlaceLabel } from "./annotations";
import { formatNoteTime } from "./noteModel";

export function NoteBookCover({ note }: { note: ReaderNote }) {
  const [failed, setFailed] = useState(false);
  const url = toAssetUrl(note.coverPath);
  if (!url || failed)
    return (
      <span className="note-book-cover note-book-icon" aria-hidden="true">
        <BookOpen size={20} aria-hidden />
      </span>
    );
  return <img className="note-book-cover" src={url} alt="" onError={() => setFailed(true)} />;
}

export function NotePagePreview({ note, t }: { note: ReaderNote; t: TranslateFunction }) {
  const [failed, setFailed] = useState(false);
  const url = toAssetUrl(note.imagePath);
  if (!url || failed) return <p className="note-page-missing">{t("page.readerNotesPage.originalImageUnavailable")}</p>;
  return <img className="note-page-preview" src={url} alt="" onError={() => setFailed(true)} />;
}

export function noteKindText(note: ReaderNote, t: TranslateFunction): string {
  return t(note.annotationKind === "note" ? "page.readerNotesPage.note" : "component.readerNotesShareDialog.highlight");
}

export function NoteCard(props: {
  note: ReaderNote;
  t: TranslateFunction;
  language: string;
  onOpen: () => void;
  onTag: (tag: string) => void;
  onResume: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { note, t } = props;
  const emptyText =
    note.annotationKind === "highlight"
      ? t("page.readerNotesPage.highlightWithoutAnAdditionalNote")
      : t("page.readerNotesPage.thisNoteHasNoContentYet");
  return (
    <article
      className="note-card"
      data-note-id={note.id}
      style={{ ["--annotation-color" as string]: annotationColorHex(note.color) }}
    >
      <button type="button" className="note-card-open" onClick={props.onOpen}>
        <NoteBookCover note={note} />
        <span className="note-card-title" dir="auto">
          {note.publicationTitle}
        </span>
        <span className="note-card-author" dir="auto">
          {note.publicationAuthor || t("component.bookCard.unknownAuthor")}
        </span>
        <span className="note-card-meta">
          {`${noteKindText(note, t)} · ${notePlaceLabel(note, t)} · ${formatNoteTime(note.updatedAt, props.language)}`}
        </span>
      </button>
      <div className="note-card-text">{note.noteText || emptyText}</div>
      <div className="note-card-source">
        {note.targetKind === "page" ? (
          <NotePagePreview note={note} t={t} />
        ) : (
          <blockquote>{note.quoteText || t("page.readerNotesPage.selectedTextIsUnavailable")}</blockquote>
        )}
      </div>
      {note.tags.length > 0 ? (
        <div className="note-card-tags">
          {note.tags.map((tag) => (
            <button type="button" key={tag} onClick={() => props.onTag(tag)}>
              {`#${tag}`}
            </button>
          ))}
        </div>
      ) : null}
      <footer>
        {note.inLibrary ? (
          <button type="button" onClick={props.onResume}>
            {t("page.readerNotesPage.returnToThisChapterOrComicPage")}
          </button>
        ) : null}
        <button type="button" onClick={props.onEdit}>
          {t("component.readerAnnotations.edit")}
        </button>
        <button type="button" className="danger-text" onClick={props.onDelete}>
          {t("page.readerNotesPage.deleteNote")}
        </button>
      </footer>
    </article>
  );
}
