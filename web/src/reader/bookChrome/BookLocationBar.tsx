// The location bar under a book page's reading area: the shared progress slider with the chapter and page labels
// on its left, a preview while dragging, and a seek when the reader lets go.
import { ProgressSlider } from "../ProgressSlider";

export interface BookLocationBarProps {
  /** Reading progress in percent (0..100). */
  progress: number;
  chapterLabel: string;
  pageText?: string;
  pageDescription?: string;
  /** The label shown while dragging to `value` percent (the page there, when known). */
  previewLabel?: (value: number) => string;
  disabled?: boolean;
  onSeek: (percent: number) => void;
}

export function BookLocationBar(props: BookLocationBarProps) {
  return (
    <footer className="reader-location-bar">
      <ProgressSlider
        value={props.progress}
        label={`${Math.round(props.progress)}%`}
        chapterLabel={props.chapterLabel}
        pageText={props.pageText}
        pageDescription={props.pageDescription}
        previewLabel={props.previewLabel ? (value) => `${Math.round(value)}% ${props.previewLabel!(value)}` : undefined}
        disabled={props.disabled}
        onCommit={props.onSeek}
      />
    </footer>
  );
}
