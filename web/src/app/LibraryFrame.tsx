// The library window's frame: the side rail, the library page and the window's overlays, with the banner shown
// while a save to this computer keeps failing. Rendered again only when its own props change: the root's start-up
// state (the splash leaving) must not render the whole library again, which at thousands of books costs a frame.
import { memo } from "react";
import { LibraryWindow } from "./LibraryWindow";
import { LocalSaveWarning } from "../reader/LocalSaveWarning";

export const LibraryFrame = memo(function LibraryFrame({ onReady }: { onReady?: () => void }) {
  return (
    <>
      <LibraryWindow onReady={onReady} />
      <LocalSaveWarning />
    </>
  );
});
