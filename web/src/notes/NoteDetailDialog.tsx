// A note's details, and the page-image viewer with zoom and rotation that opens from them.
import { RotateCcw, RotateCw, X, ZoomIn, ZoomOut } from "lucide-react";
import { useState } from "react";
import { toAssetUrl } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import type { ReaderNote } from "../services/readerApi";
import { notePlaceLabel } from "./annotations";
import { noteKindText } from "./NoteCard";
import { formatNoteTime } from "./noteModel";
import { useEscape } from "./useEscape";
import "../styles/dialogFrame.css";
import { formatName } from "../i18n/formatName";

export function NoteDetailDialog(props: { note: ReaderNote; onViewImage: () => void; onClose: () => void }) {
  const { t, language } = useI18n();
  const { note } = props;
  const [imageFailed, setImageFailed] = useState(false);
  const place = notePlaceLabel(note, t);
  const imageUrl = toAssetUrl(note.imagePath);
  useEscape(props.onClose);
  return (
    <div className="dialog-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <section
        className="dialog-frame note-detail-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={note.publicationTitle}
      >
        <header>
          <span>{noteKindText(note, t)}</span>
          <h2 dir="auto">{note.publicationTitle}</h2>
          <p>
            <span dir="auto">{note.publicationAuthor || t("component.bookCard.unknownAuthor")}</span>
            {` · ${formatName(note.format, t)} · ${place}`}
          </p>
        </header>
        {imageUrl && !imageFailed ? (
          <button type="button" className="note-detail-image" onClick={props.onViewImage}>
            <img src={imageUrl} alt="" onError={() => setImageFailed(true)} />
            <span>{t("page.readerNotesPage.viewOriginal")}</span>
          </button>
        ) : note.targetKind === "page" && !imageUrl ? (
          <p className="note-page-missing">
            {t("page.readerNotesPage.theOriginalImageIsUnavailableNoteTextAndLocationAre")}
          </p>
        ) : null}
        <section>
          <h3>{t("page.readerNotesPage.annotation")}</h3>
          <blockquote>{note.targetKind === "page" ? place : note.quoteText}</blockquote>
        </section>
        <section>
          <h3>{t("component.readerAnnotations.note")}</h3>
          <p>{note.noteText || t("page.readerNotesPage.thisIsAHighlightWithoutAnAdditionalNote")}</p>
        </section>
        {note.tags.length > 0 ? (
          <ul className="note-detail-tags">
            {note.tags.map((tag) => (
              <li key={tag}>{`#${tag}`}</li>
            ))}
          </ul>
        ) : null}
        <footer>
          <span>
            {`${t("component.readerNotesShareDialog.created")} ${formatNoteTime(note.createdAt, language)} · ${t("page.readerNotesPage.updated")} ${formatNoteTime(note.updatedAt, language)}`}
          </span>
          <button type="button" onClick={props.onClose}>
            {t("app.close")}
          </button>
        </footer>
      </section>
    </div>
  );
}

const ZOOM_STEP = 0.15;
const clampZoom = (value: number) => Number((Math.round(Math.min(5, Math.max(0.25, value)) / 0.05) * 0.05).toFixed(2));

export function NoteImageViewer(props: { note: ReaderNote; path: string; onClose: () => void }) {
  const { t } = useI18n();
  const [zoom, setZoom] = useState(1);
  const [rotation, setRotation] = useState(0);
  useEscape(props.onClose);
  return (
    <div
      className="comic-image-viewer"
      role="dialog"
      aria-modal="true"
      onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}
      onWheel={(event) => setZoom((value) => clampZoom(value + (event.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP)))}
    >
      <div className="comic-image-viewer-tools">
        <button
          type="button"
          aria-label={t("page.comicReaderPage.zoomOut")}
          title={t("page.comicReaderPage.zoomOut")}
          onClick={() => setZoom((value) => clampZoom(value - ZOOM_STEP))}
        >
          <ZoomOut size={16} aria-hidden />
        </button>
        <span>{`${Math.round(zoom * 100)}%`}</span>
        <button
          type="button"
          aria-label={t("page.comicReaderPage.zoomIn")}
          title={t("page.comicReaderPage.zoomIn")}
          onClick={() => setZoom((value) => clampZoom(value + ZOOM_STEP))}
        >
          <ZoomIn size={16} aria-hidden />
        </button>
        <button
          type="button"
          aria-label={t("component.avatarCropDialog.rotateLeft")}
          title={t("component.avatarCropDialog.rotateLeft")}
          onClick={() => setRotation((value) => value - 90)}
        >
          <RotateCcw size={16} aria-hidden />
        </button>
        <button
          type="button"
          aria-label={t("component.avatarCropDialog.rotateRight")}
          title={t("component.avatarCropDialog.rotateRight")}
          onClick={() => setRotation((value) => value + 90)}
        >
          <RotateCw size={16} aria-hidden />
        </button>
        <button
          type="button"
          onClick={() => {
            setZoom(1);
            setRotation(0);
          }}
        >
          {t("page.comicReaderPage.reset")}
        </button>
        <button type="button" aria-label={t("app.close")} onClick={props.onClose}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <img
        src={toAssetUrl(props.path)}
        alt={`${props.note.publicationTitle} · ${notePlaceLabel(props.note, t)}`}
        style={{ transform: `scale(${zoom}) rotate(${rotation}deg)` }}
        onClick={props.onClose}
      />
    </div>
  );
}
