// The chrome wiring every reader page shares (comic and book pages alike): the contents drawer's remembered state,
// the window's full screen, the session's reading time, and the controls that hide themselves after a while and
// come back on a plain click.
import { useAutoHideControls, useClickToggle, useReaderFullscreen } from "../readerChrome";
import { useTocOpen } from "../usePreferences";
import { useReadingTimeTracker } from "../useReadingTimeTracker";

export interface ReaderChromeOptions {
  publicationId: string;
  /** The reader's auto-hide preference. */
  autoHide: boolean;
  /** While true (an overlay or a panel is open), the controls stay as they are. */
  holdControls: boolean;
  /** Reading time counts only while this is true: while the book is on screen. */
  reading?: boolean;
}

export function useReaderChrome({ publicationId, autoHide, holdControls, reading = true }: ReaderChromeOptions) {
  const [tocOpen, setTocOpen] = useTocOpen();
  const { isFullscreen, toggleReaderFullscreen } = useReaderFullscreen();
  const sessionTime = useReadingTimeTracker(publicationId, reading);
  const { controlsHidden, toggle } = useAutoHideControls(autoHide, holdControls);
  const clickToggle = useClickToggle(toggle);
  return { tocOpen, setTocOpen, isFullscreen, toggleReaderFullscreen, sessionTime, controlsHidden, clickToggle };
}
