// The library window's way in for comics: the reader picks comic folders or files, the dialog shows how the host
// will split each into volumes, and on confirmation hands the previewed paths to the library, which imports them.
// The dialog never imports by itself. Escape closes it, except while a preview or the import is running.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { type ComicImportPreview, readerApi } from "../services/readerApi";
import { hostErrorText } from "../errors/hostErrorText";
import { BookOpenIcon, FilesIcon, FolderOpenIcon, LoaderIcon } from "./icons";
import "./importDialogs.css";

function openModal(dialog: HTMLDialogElement | null): void {
  if (!dialog || dialog.open) return;
  dialog.showModal();
}

export function ComicImportDialog({
  onClose,
  onImport,
  initialPaths,
}: {
  onClose: () => void;
  onImport: (paths: string[]) => Promise<void>;
  initialPaths?: readonly string[];
}) {
  const { t } = useI18n();
  const dialog = useRef<HTMLDialogElement>(null);
  const [previews, setPreviews] = useState<ComicImportPreview[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Read by the Escape handler, which must see the state of this very moment.
  const busyNow = useRef(false);
  const mounted = useRef(true);
  const setWorking = (value: boolean) => {
    busyNow.current = value;
    setBusy(value);
  };

  useEffect(() => {
    mounted.current = true;
    openModal(dialog.current);
    return () => {
      mounted.current = false;
    };
  }, []);

  const onCloseNow = useRef(onClose);
  onCloseNow.current = onClose;
  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const onCancelRequest = (event: Event) => {
      event.preventDefault();
      if (!busyNow.current) onCloseNow.current();
    };
    element.addEventListener("cancel", onCancelRequest);
    return () => element.removeEventListener("cancel", onCancelRequest);
  }, []);

  // Dropped paths are previewed at once; an answer that arrives after the paths changed or the dialog went away
  // belongs to nobody and is dropped.
  const initialKey = JSON.stringify(initialPaths ?? []);
  useEffect(() => {
    const paths: string[] = JSON.parse(initialKey);
    if (paths.length === 0) return;
    let current = true;
    setWorking(true);
    readerApi
      .previewComicImport(paths)
      .then(
        (result) => current && setPreviews(result),
        (failure) => current && setError(hostErrorText(failure)),
      )
      .finally(() => {
        if (current) setWorking(false);
      });
    return () => {
      current = false;
    };
  }, [initialKey]);

  const choose = async (directory: boolean) => {
    setWorking(true);
    setError("");
    try {
      const paths = await readerApi.chooseComicPaths(directory);
      if (paths.length > 0) {
        const result = await readerApi.previewComicImport(paths);
        if (mounted.current) setPreviews(result);
      }
    } catch (failure) {
      if (mounted.current) setError(hostErrorText(failure));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  const confirm = async () => {
    setWorking(true);
    // The library shows its own busy overlay and decision dialogs while importing; this one steps aside.
    dialog.current?.close();
    try {
      await onImport(previews.map((preview) => preview.path));
      if (mounted.current) onCloseNow.current();
    } catch (failure) {
      if (mounted.current) {
        setError(hostErrorText(failure));
        openModal(dialog.current);
      }
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  return (
    <dialog ref={dialog} className="comic-import-dialog" aria-labelledby="comic-import-title">
      <h2 className="comic-import-heading" id="comic-import-title">
        <BookOpenIcon size={20} />
        {t("comicImport.title")}
      </h2>
      <p>{t("comicImport.help")}</p>
      <div className="comic-import-actions">
        <button type="button" data-testid="comic-import-folders" disabled={busy} onClick={() => void choose(true)}>
          <FolderOpenIcon />
          {t("comicImport.folders")}
        </button>
        <button type="button" data-testid="comic-import-files" disabled={busy} onClick={() => void choose(false)}>
          <FilesIcon />
          {t("comicImport.files")}
        </button>
      </div>
      <div className="comic-import-preview" aria-live="polite">
        {previews.map((preview) => (
          <section key={preview.path}>
            <strong dir="auto">{preview.title}</strong>
            <ol>
              {preview.volumes.map((volume, index) => (
                <li key={index}>
                  {volume.title} ·{" "}
                  {volume.pageCount !== 0
                    ? t("comicImport.pages", { count: volume.pageCount })
                    : t("comicImport.original")}
                </li>
              ))}
            </ol>
          </section>
        ))}
        {busy ? (
          <p className="comic-import-status">
            <LoaderIcon />
            {t("comicImport.busy")}
          </p>
        ) : null}
        {!busy && previews.length === 0 && !error ? (
          <p className="comic-import-empty">
            <FolderOpenIcon />
            {t("comicImport.selectHint")}
          </p>
        ) : null}
        {error ? (
          <p className="comic-import-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      <footer className="import-dialog-footer">
        <button type="button" className="secondary" disabled={busy} onClick={onClose}>
          {t("app.cancel")}
        </button>
        <button
          type="button"
          className="primary"
          data-testid="comic-import-confirm"
          disabled={busy || previews.length === 0}
          onClick={() => void confirm()}
        >
          {t("comicImport.confirm")}
        </button>
      </footer>
    </dialog>
  );
}
