// The reading-progress slider of the reader pages. While the reader drags (or holds a key), the slider shows the
// draft position and a preview above the track, and nothing moves in the book; the position is committed when the
// pointer or the key is released. A cancelled drag, or losing the focus mid-drag, goes back to the book's position.
import { type ReactNode, useRef, useState } from "react";
import { useI18n } from "../i18n/useI18n";

const COMMIT_KEYS = new Set(["ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);

export interface ProgressSliderProps {
  value: number;
  label: ReactNode;
  onCommit: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  tone?: string;
  chapterLabel?: ReactNode;
  pageText?: string;
  pageDescription?: string;
  draftLabel?: (value: number) => ReactNode;
  previewLabel?: (value: number) => ReactNode;
}

function percentOf(value: number, min: number, max: number): number {
  if (max <= min) return 0;
  return Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
}

export function ProgressSlider({
  value,
  label,
  onCommit,
  min = 0,
  max = 100,
  step = 1,
  disabled = false,
  tone = "light",
  chapterLabel,
  pageText,
  pageDescription,
  draftLabel = (draft) => `${Math.round(draft)}%`,
  previewLabel,
}: ProgressSliderProps) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<number | null>(null);
  const dragging = useRef(false);
  const shown = draft ?? value;
  const commit = (next: number) => {
    dragging.current = false;
    setDraft(null);
    onCommit(next);
  };
  const restore = () => {
    if (draft === null && !dragging.current) return;
    dragging.current = false;
    setDraft(null);
  };
  return (
    <div
      className="progress-control"
      data-tone={tone}
      style={{ "--range-progress": `${percentOf(shown, min, max)}%` } as React.CSSProperties}
    >
      {chapterLabel !== undefined || pageText !== undefined ? (
        <span className="progress-leading">
          {chapterLabel !== undefined ? (
            <span className="progress-chapter" title={typeof chapterLabel === "string" ? chapterLabel : undefined}>
              {chapterLabel}
            </span>
          ) : null}
          {pageText !== undefined ? (
            <span className="progress-page" title={pageDescription}>
              {pageText}
            </span>
          ) : null}
        </span>
      ) : null}
      {draft !== null && previewLabel ? <output className="progress-preview">{previewLabel(draft)}</output> : null}
      <input
        type="range"
        aria-label={t("component.readerChrome.readingProgress")}
        min={min}
        max={max}
        step={step}
        value={shown}
        disabled={disabled || max <= min}
        onPointerDown={() => {
          dragging.current = true;
          setDraft(value);
        }}
        onChange={(event) => setDraft(Number(event.target.value))}
        onPointerUp={(event) => {
          if (dragging.current) commit(Number(event.currentTarget.value));
        }}
        onPointerCancel={restore}
        onBlur={restore}
        onKeyUp={(event) => {
          if (COMMIT_KEYS.has(event.key)) commit(Number(event.currentTarget.value));
        }}
      />
      <span className="progress-label">{draft !== null ? draftLabel(draft) : label}</span>
    </div>
  );
}
