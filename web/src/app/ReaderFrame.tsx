// The reader window's shell: the reader root with the overlays both windows share (local-save warning, export
// status, confirm dialog, toasts), and the suppression of the web view's own find bar.
import { useEffect } from "react";
import { AppConfirmDialog } from "../ui/AppConfirmDialog";
import { ToastViewport } from "../ui/ToastViewport";
import { PublicationExportStatus } from "../notes/PublicationExportStatus";
import { LocalSaveWarning } from "../reader/LocalSaveWarning";
import { ReaderWindowRoot } from "../reader/ReaderWindowRoot";
import { suppressFindBar } from "../reader/readerChrome";
import "../reader/reader.css";
import "../reader/chrome.css";
// This view's texts are not among the first screen's: they come with its code.
import "../i18n/laterMessages";

/** In a plain browser preview, "?reader=<id>" opens the reader window's interface on a sample publication. */
function previewPublicationId(): string | undefined {
  const id = new URLSearchParams(window.location.search).get("reader");
  return id ? id : undefined;
}

export function ReaderFrame() {
  useEffect(() => {
    window.addEventListener("keydown", suppressFindBar, true);
    return () => window.removeEventListener("keydown", suppressFindBar, true);
  }, []);
  return (
    <>
      <ReaderWindowRoot previewPublicationId={previewPublicationId()} />
      <LocalSaveWarning />
      <PublicationExportStatus />
      <AppConfirmDialog />
      <ToastViewport />
    </>
  );
}
