// The note editor: note text, tags and marker colour for a quote, in the shared dialog frame of both windows (the
// reader window opens it over a book of any format). The page decides what a save does; the dialog only says when
// saving is possible.
import { X } from "lucide-react";
import { useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { ANNOTATION_COLORS, NOTE_TEXT_MAX_LENGTH, parseNoteTags } from "./annotations";
import { useEscape } from "./useEscape";
import "../styles/dialogFrame.css";
import "./noteDialog.css";

export interface ReaderNoteDialogProps {
  title?: string;
  quoteText: string;
  initialText?: string;
  initialTags?: readonly string[];
  color?: string;
  allowColorOnlySave?: boolean;
  saving: boolean;
  onSave: (noteText: string, color: string, tags: string[]) => void;
  onClose: () => void;
}

const TAG_FIELD_MAX = 200;

export function ReaderNoteDialog(props: ReaderNoteDialogProps) {
  const { t } = useI18n();
  const initialColor = props.color ?? "yellow";
  const [text, setText] = useState(props.initialText ?? "");
  const [color, setColor] = useState(initialColor);
  const [tagText, setTagText] = useState((props.initialTags ?? []).join(", "));
  const tags = parseNoteTags(tagText);
  const trimmed = text.trim();
  const canSave = trimmed !== "" || tags.length > 0 || (props.allowColorOnlySave === true && color !== initialColor);

  useEscape(() => {
    if (!props.saving) props.onClose();
  });

  return (
    <div
      className="dialog-backdrop reader-note-backdrop"
      onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}
    >
      <form
        className="dialog-frame reader-note-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="reader-note-dialog-title"
        onSubmit={(event) => {
          event.preventDefault();
          if (canSave && !props.saving) props.onSave(trimmed, color, tags);
        }}
      >
        <header>
          <h2 id="reader-note-dialog-title">{props.title ?? t("component.readerAnnotations.addBookNote")}</h2>
          <button type="button" className="dialog-close" aria-label={t("app.close")} onClick={props.onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <blockquote>{props.quoteText}</blockquote>
        <label className="reader-note-field">
          <span>{t("component.readerAnnotations.note")}</span>
          <textarea
            autoFocus
            rows={6}
            maxLength={NOTE_TEXT_MAX_LENGTH}
            value={text}
            placeholder={t("component.readerAnnotations.writeDownYourThoughts")}
            onChange={(event) => setText(event.target.value)}
          />
          <small className="reader-note-count">{`${Array.from(text).length}/${NOTE_TEXT_MAX_LENGTH}`}</small>
        </label>
        <label className="reader-note-field">
          <span>{t("component.readerAnnotations.tags")}</span>
          <input
            value={tagText}
            maxLength={TAG_FIELD_MAX}
            placeholder={t("component.readerAnnotations.forExampleClueRereadCharacter")}
            onChange={(event) => setTagText(event.target.value)}
          />
          <small className="reader-note-tag-hint">
            {t("component.readerAnnotations.message8TagsSeparatedByCommas", { length: tags.length })}
          </small>
        </label>
        <fieldset
          className="reader-note-colors"
          role="radiogroup"
          aria-label={t("component.readerAnnotations.markerColor")}
        >
          <legend>{t("component.readerAnnotations.markerColor")}</legend>
          {ANNOTATION_COLORS.map((entry) => (
            <label key={entry.value} title={entry.label}>
              <input
                type="radio"
                name="reader-note-color"
                value={entry.value}
                checked={color === entry.value}
                aria-label={entry.label}
                onChange={() => setColor(entry.value)}
              />
              <span className="annotation-dot" style={{ ["--annotation-color" as string]: entry.color }} />
            </label>
          ))}
        </fieldset>
        <footer>
          <button type="button" onClick={props.onClose}>
            {t("app.cancel")}
          </button>
          <button type="submit" className="primary" disabled={!canSave || props.saving}>
            {props.saving ? t("component.readerAnnotations.saving") : t("component.readerAnnotations.saveNote")}
          </button>
        </footer>
      </form>
    </div>
  );
}
