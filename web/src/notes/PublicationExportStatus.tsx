// The library window's strip for a publication export: progress while copying, the outcome afterwards, a cancel
// button, and a close button. A finished or cancelled export leaves by itself after a few seconds; a failed one
// stays until closed.
import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { describeError } from "../errors/errorMessages";
import { useI18n } from "../i18n/useI18n";
import { readerApi } from "../services/readerApi";
import "./notes.css";

export interface ExportStatus {
  taskId: string;
  phase: "COPYING" | "DONE" | "CANCELLED" | "FAILED";
  copiedBytes: number;
  totalBytes: number;
  fileCount: number;
  errorKey: string | null;
}

export const EXPORT_DISMISS_MS = 6_000;

function asStatus(value: unknown): ExportStatus | undefined {
  if (!value || typeof value !== "object") return undefined;
  const status = value as Partial<ExportStatus>;
  return typeof status.taskId === "string" && typeof status.phase === "string" ? (status as ExportStatus) : undefined;
}

const keyOf = (status: ExportStatus) => `${status.taskId}:${status.phase}`;

export function exportPercent(status: ExportStatus): number {
  if (!status.totalBytes) return 0;
  return Math.min(100, Math.floor((status.copiedBytes / status.totalBytes) * 100));
}

export function PublicationExportStatus() {
  const { t } = useI18n();
  const [status, setStatus] = useState<ExportStatus>();
  const [dismissed, setDismissed] = useState("");

  useEffect(() => {
    let live = true;
    let heard = false;
    let stop: (() => void) | undefined;
    readerApi
      .listenExportChanged((payload) => {
        const next = asStatus(payload);
        if (!live || !next) return;
        heard = true;
        setStatus(next);
      })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      .catch(() => undefined);
    // The status at start counts only when no event has come in meanwhile: an event is always newer.
    readerApi
      .getPublicationExportStatus()
      .then((answer) => {
        const current = asStatus(answer);
        if (live && !heard && current) setStatus(current);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!status || (status.phase !== "DONE" && status.phase !== "CANCELLED")) return;
    const timer = setTimeout(() => setDismissed(keyOf(status)), EXPORT_DISMISS_MS);
    return () => clearTimeout(timer);
  }, [status]);

  if (!status || keyOf(status) === dismissed) return null;
  const copying = status.phase === "COPYING";
  const stateText = copying
    ? t("export.progress", { percent: exportPercent(status) })
    : status.phase === "DONE"
      ? t("export.done")
      : status.phase === "CANCELLED"
        ? t("export.cancelled")
        : describeError({ errorKey: status.errorKey ?? undefined }, (key) => t(key));

  return (
    <section className="publication-export-status" aria-label={t("export.statusName")} data-phase={status.phase}>
      <span
        className={`export-icon export-icon-${copying ? "spinner" : status.phase === "DONE" ? "done" : "file"}`}
        aria-hidden="true"
      />
      <div>
        <p aria-live="polite">{stateText}</p>
        {copying ? <progress value={status.copiedBytes} max={status.totalBytes || 1} /> : null}
        <small>{t("export.originalBytes", { count: status.fileCount })}</small>
      </div>
      {copying ? (
        <button
          type="button"
          onClick={() => void readerApi.cancelPublicationExport(status.taskId).catch(() => undefined)}
        >
          {t("app.cancel")}
        </button>
      ) : (
        <button type="button" aria-label={t("app.close")} onClick={() => setDismissed(keyOf(status))}>
          <X size={16} aria-hidden />
        </button>
      )}
    </section>
  );
}
