// The library window's frame: the side rail, the library page and the window's overlays, with the banner shown
// while a save to this computer keeps failing.
import { LibraryWindow } from "./LibraryWindow";
import { LocalSaveWarning } from "../reader/LocalSaveWarning";

export function LibraryFrame({ onReady }: { onReady?: () => void }) {
  return (
    <>
      <LibraryWindow onReady={onReady} />
      <LocalSaveWarning />
    </>
  );
}
