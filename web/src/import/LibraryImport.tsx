// The library frame's import actions: importing books through the native picker or by dropping files on the window,
// importing comics through the comic import dialog, then deciding what the batch left open in the decision dialogs,
// with a busy line while commands run and a summary line when the batch is done.
//
// Each decision dialog exists only while the sequence waits for it: a pending request holds what the dialog shows
// and the completion that the dialog's answer (or null for a cancel) resolves. The request is cleared before the
// completion runs, so the dialog is gone before the first command of the answer starts.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { BUSY_OVERLAY_DELAY_MS, useDelayedFlag } from "../ui/useDelayedFlag";
import { type ImportOutcome, type PublicationType, readerApi } from "../services/readerApi";
import { ComicImportDialog } from "./ComicImportDialog";
import { type FilenameDecision, FilenameConflictDialog } from "./FilenameConflictDialog";
import { type HistoryChoice, type HistoryConflict, ImportHistoryDialog } from "./ImportHistoryDialog";
import { type DecisionPrompts, type FilenameRequest, importSummary, resolveImportDecisions } from "./importDecisions";
import { hostErrorText } from "../errors/hostErrorText";
import { makePdfCovers } from "./pdfCoverStep";
import { FilesIcon, LoaderIcon } from "./icons";
import "./importDialogs.css";

type Pending<Shown, Answer> = { shown: Shown; complete: (answer: Answer | null) => void };

/** What the library page asks of the import actions: the book picker, or the comic dialog. */
export interface ImportController {
  importBooks: () => void;
  openComicDialog: () => void;
}

export interface LibraryImportProps {
  /** Filled with the import actions, for a page that shows its own import button. */
  controller?: { current: ImportController | null };
  /** Runs after every batch, so that the library can show what came in. */
  onFinished?: () => void;
  /** Told whether a batch is running. */
  onBusyChange?: (busy: boolean) => void;
  /** Leaves out the two import buttons when the page has its own. */
  hideButtons?: boolean;
  /** The kind the window shows: files dropped while comics are shown go to the comic dialog. */
  kind?: PublicationType;
  /** Shows the batch's summary and warnings as notices of the window instead of lines of its own. */
  onNotice?: (message: string, tone?: "error") => void;
}

export function LibraryImport(props: LibraryImportProps = {}) {
  const { controller, onFinished, onBusyChange, hideButtons, kind = "ebook", onNotice } = props;
  const { t } = useI18n();
  const [droppedComics, setDroppedComics] = useState<string[]>();
  const kindNow = useRef(kind);
  kindNow.current = kind;
  const noticeNow = useRef(onNotice);
  noticeNow.current = onNotice;
  const [historyRequest, setHistoryRequest] =
    useState<Pending<readonly HistoryConflict[], Record<string, HistoryChoice>>>();
  const [filenameRequest, setFilenameRequest] = useState<Pending<FilenameRequest, FilenameDecision>>();
  const [busyText, setBusyText] = useState<string | null>(null);
  // The comic import shows its overlay at once; any other busy line only once it has lasted a moment.
  const [busyAtOnce, setBusyAtOnce] = useState(false);
  const busyShown = useDelayedFlag(busyText !== null, busyAtOnce ? 0 : BUSY_OVERLAY_DELAY_MS);
  const [summary, setSummary] = useState("");
  const [warnings, setWarnings] = useState<string[]>([]);
  const [comicDialogOpen, setComicDialogOpen] = useState(false);
  const [dropHover, setDropHover] = useState(false);
  const running = useRef(false);

  const prompts: DecisionPrompts = {
    askHistory: (conflicts) =>
      new Promise((resolve) =>
        setHistoryRequest({
          shown: conflicts,
          complete: (answer) => {
            setHistoryRequest(undefined);
            resolve(answer);
          },
        }),
      ),
    askFilename: (request) =>
      new Promise((resolve) =>
        setFilenameRequest({
          shown: request,
          complete: (answer) => {
            setFilenameRequest(undefined);
            resolve(answer);
          },
        }),
      ),
    setBusy: setBusyText,
    warn: (text) => {
      if (noticeNow.current) noticeNow.current(text, "error");
      else setWarnings((current) => [...current, text]);
    },
  };

  const report = (text: string, tone?: "error") => {
    if (noticeNow.current) noticeNow.current(text, tone);
    else setSummary(text);
  };

  const finishBatch = async (outcome: ImportOutcome, publicationType: PublicationType) => {
    const decided = await resolveImportDecisions(outcome, publicationType, prompts, t);
    const coverFailures = await makePdfCovers(decided, setBusyText, t);
    report(importSummary(decided, t, coverFailures));
  };

  // Books come from the picker or from files dropped on the window; the frame shows books, so drops are books.
  const importBooks = async (start: () => Promise<ImportOutcome | undefined>, dropped = false) => {
    if (running.current) return;
    running.current = true;
    onBusyChange?.(true);
    setSummary("");
    setWarnings([]);
    setBusyText(t(dropped ? "app.importingDroppedBooks" : "app.importingBooks"));
    try {
      const outcome = await start();
      if (outcome) await finishBatch(outcome, "ebook");
    } catch (failure) {
      report(`${t(dropped ? "app.dropImportFailed" : "app.importFailed")}：${hostErrorText(failure)}`, "error");
    } finally {
      setBusyText(null);
      running.current = false;
      onBusyChange?.(false);
      onFinished?.();
    }
  };

  // The comic dialog shows a failure of this itself and then offers its previews again.
  const importComics = async (paths: string[]) => {
    running.current = true;
    onBusyChange?.(true);
    setSummary("");
    setWarnings([]);
    setBusyAtOnce(true);
    setBusyText(t("comicImport.busy"));
    try {
      const outcome = await readerApi.importComicDirectories(paths, false);
      await finishBatch(outcome, "comic");
    } finally {
      setBusyText(null);
      setBusyAtOnce(false);
      running.current = false;
      onBusyChange?.(false);
      onFinished?.();
    }
  };

  const importDropped = useRef<(paths: string[]) => void>(undefined);
  importDropped.current = (paths) => {
    if (paths.length === 0) return;
    if (kindNow.current === "comic") {
      if (!running.current) {
        setDroppedComics(paths);
        setComicDialogOpen(true);
      }
      return;
    }
    void importBooks(() => readerApi.importBooks(paths), true);
  };
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    readerApi
      .listenForFileDrop(setDropHover, (paths) => importDropped.current?.(paths))
      .then((stop) => {
        if (live) unlisten = stop;
        else stop?.();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  if (controller) {
    controller.current = {
      importBooks: () => void importBooks(readerApi.chooseAndImportBooks),
      openComicDialog: () => {
        if (running.current) return;
        setDroppedComics(undefined);
        setComicDialogOpen(true);
      },
    };
  }

  return (
    <div className="library-import" data-drop-hover={dropHover}>
      <div className="library-import-actions" hidden={hideButtons}>
        <button
          type="button"
          data-testid="import-books"
          onClick={() => void importBooks(readerApi.chooseAndImportBooks)}
        >
          <FilesIcon />
          {t("service.readerApi.importEbooks")}
        </button>
        <button
          type="button"
          data-testid="import-comics"
          onClick={() => {
            if (!running.current) setComicDialogOpen(true);
          }}
        >
          <FilesIcon />
          {t("comicImport.title")}
        </button>
      </div>
      {summary ? (
        <p className="library-import-summary" role="status" data-testid="import-summary">
          {summary}
        </p>
      ) : null}
      {warnings.map((warning, index) => (
        <p key={index} className="library-import-toast tone-error" role="alert">
          {warning}
        </p>
      ))}
      {dropHover && props.kind && !busyText ? (
        <div className="library-drop-overlay" data-testid="drop-overlay">
          <strong>{t("app.dropToImport")}</strong>
          <span>
            {t(
              kind === "comic"
                ? "app.dropAComicImageFolderVolumesAreDetectedAutomatically"
                : "app.supportsEpubTxtPdfMobiAzwAzw3AndFb2",
            )}
          </span>
        </div>
      ) : null}
      {busyText && busyShown ? (
        <div className="library-import-busy" role="status" data-testid="import-busy">
          <LoaderIcon />
          {busyText}
        </div>
      ) : null}
      {comicDialogOpen ? (
        <ComicImportDialog
          initialPaths={droppedComics}
          onClose={() => {
            setComicDialogOpen(false);
            setDroppedComics(undefined);
          }}
          onImport={importComics}
        />
      ) : null}
      {historyRequest ? (
        <ImportHistoryDialog
          conflicts={historyRequest.shown}
          onCancel={() => historyRequest.complete(null)}
          onConfirm={(choices) => historyRequest.complete(choices)}
          t={t}
        />
      ) : null}
      {filenameRequest ? (
        <FilenameConflictDialog
          key={filenameRequest.shown.path}
          currentFileName={filenameRequest.shown.currentFileName}
          existing={filenameRequest.shown.existing}
          existingSource={filenameRequest.shown.existingSource}
          onCancel={() => filenameRequest.complete(null)}
          onConfirm={(decision) => filenameRequest.complete(decision)}
          t={t}
        />
      ) : null}
    </div>
  );
}
