// The remote file list: folders and importable files of the current listing, virtualised in rows of 56 pixels
// (only the rows around the visible area are rendered), with a loading line, a listing error with a reload button
// and an empty line (naming the query when a search found nothing). A file whose import could not be started says
// why on its row.
import { useEffect, useRef, useState } from "react";
import type { TranslateFunction } from "../i18n/useI18n";
import { DIALOG_KEY, type RemoteItem, ROW_HEIGHT, shownName, sizeInMiB, visibleRows } from "./onlineImportModel";

interface Props {
  records: readonly RemoteItem[];
  selection: ReadonlySet<string>;
  loading: boolean;
  error: string;
  /** The committed search, when the listing is a search's answer. */
  query?: string;
  /** Why the import of a file could not be started, by remote id. */
  failures?: ReadonlyMap<string, string>;
  t: TranslateFunction;
  onEnter: (item: RemoteItem) => void;
  onToggle: (item: RemoteItem) => void;
  onRetry: () => void;
}

export function RemoteFileList({
  records,
  selection,
  loading,
  error,
  query,
  failures,
  t,
  onEnter,
  onToggle,
  onRetry,
}: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(400);

  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (element.clientHeight > 0) setHeight(element.clientHeight);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // A new listing or filter starts at the top.
  useEffect(() => {
    if (box.current) box.current.scrollTop = 0;
    setTop(0);
  }, [records]);

  if (loading) {
    return (
      <div className="remote-file-list" data-loading="true">
        <span className="spinner" aria-hidden="true" /> {t(DIALOG_KEY + "loading")}
      </div>
    );
  }
  if (error) {
    return (
      <div className="remote-error" role="alert">
        <strong>{t("import.browseFailed")}</strong>
        <span>{error}</span>
        <button type="button" onClick={onRetry}>
          {t("import.retry")}
        </button>
      </div>
    );
  }
  if (records.length === 0) {
    return (
      <div className="remote-empty">
        {query ? t(DIALOG_KEY + "nothingFoundFor", { query }) : t(DIALOG_KEY + "noImportableEbooksHere")}
      </div>
    );
  }

  const { start, end } = visibleRows(records.length, top, height);
  return (
    <div
      className="remote-file-list"
      ref={box}
      aria-label={t("import.fileList")}
      onScroll={(event) => setTop((event.target as HTMLDivElement).scrollTop)}
    >
      <div className="remote-file-rows" style={{ height: records.length * ROW_HEIGHT, position: "relative" }}>
        {records.slice(start, end).map((item, offset) => {
          const index = start + offset;
          const folder = item.itemKind === "directory";
          const checked = selection.has(item.remoteId);
          const failure = failures?.get(item.remoteId);
          return (
            <button
              type="button"
              key={item.remoteId}
              className="remote-file-row"
              data-kind={item.itemKind}
              data-failed={failure ? "true" : undefined}
              aria-pressed={folder ? undefined : checked}
              style={{ position: "absolute", top: index * ROW_HEIGHT, height: ROW_HEIGHT, left: 0, right: 0 }}
              onClick={() => (folder ? onEnter(item) : onToggle(item))}
            >
              <span className="remote-file-icon" aria-hidden="true">
                {folder ? "📁" : "📄"}
              </span>
              <span className="remote-file-name" title={shownName(item, t)}>
                {shownName(item, t)}
                {failure ? (
                  <small className="remote-file-error" role="alert">
                    {failure}
                  </small>
                ) : null}
              </span>
              <span className="remote-file-format">{folder ? t(DIALOG_KEY + "folder") : item.format}</span>
              <span className="remote-file-size">{folder ? "" : sizeInMiB(item.sizeBytes)}</span>
              {folder ? (
                <span className="remote-chevron" aria-hidden="true">
                  ›
                </span>
              ) : (
                <span className="remote-check" data-checked={checked} aria-hidden="true" />
              )}
            </button>
          );
        })}
      </div>
    </div>
  );
}
