// The library window's frame: the side rail, the library page and the window's overlays.
import { LibraryWindow } from "../library/LibraryWindow";

export function LibraryFrame({ onReady }: { onReady?: () => void }) {
  return <LibraryWindow onReady={onReady} />;
}
