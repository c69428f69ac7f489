// The account page's list of the books and comics kept in the cloud: each ready cloud publication with its transfer
// state, a download button while this device has no copy, and a delete button that asks first.
import { useState } from "react";
import { describeError } from "../errors/errorMessages";
import { confirmAction, showToast } from "../ui/feedback";
import { type CloudPublicationProjectionDto, type ReaderTransferTaskDto, readerApi } from "../services/readerApi";
import { newestTasks, refusedForItsHash } from "../services/readerApi";

function downloadFailedItsHash(task: ReaderTransferTaskDto | undefined): boolean {
  return task?.direction === "DOWNLOAD" && task.state === "ERROR" && refusedForItsHash(task.errorKey);
}

export interface CloudBooksSectionProps {
  t: (key: string, values?: Record<string, unknown>) => string;
  books: readonly CloudPublicationProjectionDto[];
  tasks: readonly ReaderTransferTaskDto[];
  onChanged?: () => void;
  /** The first sync waits for the user: the cloud's books are known but not yet listed here. */
  awaitingFirstSync?: boolean;
}

function transferText(t: CloudBooksSectionProps["t"], task: ReaderTransferTaskDto | undefined): string {
  if (!task) return "";
  const percent = task.bytesTotal > 0 ? Math.round((task.bytesCompleted / task.bytesTotal) * 100) : 0;
  if (task.state === "RUNNING" || task.state === "PENDING")
    return t(
      task.direction === "UPLOAD"
        ? "component.readerAccountPanel.uploadingPercent"
        : "component.readerAccountPanel.downloadingPercent",
      {
        percent,
      },
    );
  if (task.state === "PAUSED") return t("component.readerAccountPanel.pausedAtPercent", { percent });
  // Another try of this download fetches the same bytes: say what can work instead.
  if (downloadFailedItsHash(task)) return t("library.cloud.cloudCopyDoesNotMatch");
  if (task.state === "ERROR")
    return `${t("component.readerAccountPanel.transferFailed")}：${describeError(task.errorKey, t)}`;
  return "";
}

export function CloudBooksSection({ t, books, tasks, onChanged, awaitingFirstSync }: CloudBooksSectionProps) {
  const [busy, setBusy] = useState("");
  const ready = books.filter((book) => book.cloudFileState === "READY");
  const newest = newestTasks(tasks);

  const run = async (id: string, work: () => Promise<void>) => {
    setBusy(id);
    try {
      await work();
      onChanged?.();
    } catch (error) {
      showToast(describeError(error, t), "error");
    } finally {
      setBusy("");
    }
  };
  const download = (book: CloudPublicationProjectionDto) =>
    void run(book.cloudPublicationId, async () => {
      await readerApi.startReaderDownload(book.cloudPublicationId);
      showToast(t("component.readerAccountPanel.downloadStarted"), "success");
    });
  const remove = async (book: CloudPublicationProjectionDto) => {
    const question = t(
      book.localPublicationId
        ? "component.readerAccountPanel.deleteTheCloudCopyOfTheLocalBookWillRemain"
        : "library.cloud.confirmDeleteCloudOnly",
      { title: book.title },
    );
    if (!(await confirmAction(question))) return;
    await run(book.cloudPublicationId, async () => {
      await readerApi.deleteReaderCloudPublication(book.cloudPublicationId);
      showToast(t("component.readerAccountPanel.cloudBookDeleted"), "success");
    });
  };

  return (
    <section className="account-cloud-books" aria-labelledby="account-cloud-books-title">
      <h2 id="account-cloud-books-title">{t("component.readerAccountPanel.cloudBooks")}</h2>
      {ready.length === 0 ? (
        <p className="account-cloud-books-empty">
          {t(awaitingFirstSync ? "sync.cloudBooksAfterFirstSync" : "component.readerAccountPanel.noCloudBooks")}
        </p>
      ) : (
        <ul>
          {ready.map((book) => {
            const task = newest.get(book.cloudPublicationId);
            const moving = task !== undefined && ["PENDING", "RUNNING", "PAUSED"].includes(task.state);
            const mismatched = downloadFailedItsHash(task);
            return (
              <li key={book.cloudPublicationId} data-cloud-id={book.cloudPublicationId}>
                <span className="account-cloud-book-title" dir="auto">
                  {book.title}
                </span>
                <span className="account-cloud-book-author" dir="auto">
                  {book.author}
                </span>
                <span className="account-cloud-book-state">
                  {transferText(t, task) ||
                    t(
                      book.localReady
                        ? "component.readerAccountPanel.downloaded"
                        : "component.readerAccountPanel.notDownloaded",
                    )}
                </span>
                {!book.localReady ? (
                  <button type="button" disabled={busy !== "" || moving || mismatched} onClick={() => download(book)}>
                    {t("component.readerAccountPanel.download")}
                  </button>
                ) : null}
                <button
                  type="button"
                  className="account-cloud-book-delete"
                  disabled={busy !== "" || moving}
                  onClick={() => void remove(book)}
                >
                  {t("component.readerAccountPanel.deleteCloud")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
