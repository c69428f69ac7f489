// One library item in the grid or the list: cover, title and reading state, shelf label, cloud transfer state and
// the button for the next cloud action. Memoised: a card re-renders only when what it shows changes.
import { Check, CloudAlert, CloudDownload, CloudUpload, Lock, RotateCw } from "lucide-react";
import { memo, useState } from "react";
import { toBoxedPictureUrl } from "../bridge/hostBridge";
import { describeError } from "../errors/errorMessages";
import { useI18n } from "../i18n/useI18n";
import { ShelfIcon } from "./ShelfIcon";
import { type ItemFlags, type ShelfLabel, type ShownItem, cloudActionKey, transferableCloud } from "./libraryView";
import { formatName } from "../i18n/formatName";

export interface BookCardProps {
  item: ShownItem;
  flags: ItemFlags;
  label: ShelfLabel;
  listView: boolean;
  opening: boolean;
  selected: boolean;
  selectionMode: boolean;
  onOpen: (item: ShownItem) => void;
  onContextMenu: (item: ShownItem, x: number, y: number) => void;
  onCloudAction: (item: ShownItem) => void;
  onKeyNavigate: (item: ShownItem, key: string) => void;
}

function openButtonName(props: BookCardProps, t: (key: string, values?: Record<string, unknown>) => string): string {
  const { item, flags, selectionMode, selected } = props;
  if (selectionMode) {
    const value1 = t(selected ? "upgrade.library.deselect" : "upgrade.library.select");
    return t("component.bookCard.message", { value1, title: item.title });
  }
  if (!flags.localFiles) {
    const state = item.cloud?.transferState;
    if (!flags.inCloud) return t("component.bookCard.resourceUnavailable", { title: item.title });
    if (state === "idle") return t("component.bookCard.downloadToThisDevice", { title: item.title });
    if (state === "downloadFailed") return t("component.bookCard.retryDownloading", { title: item.title });
    return t("component.bookCard.isDownloading", { title: item.title });
  }
  const value1 = t(item.type === "comic" ? "upgrade.library.comic" : "upgrade.library.book");
  return t("component.bookCard.open", { value1, title: item.title });
}

function BookCardView(props: BookCardProps) {
  const { item, flags, label, listView, opening, selected, selectionMode } = props;
  const { t } = useI18n();
  // The cover's box in the style sheet (".book-card-cover"): 154 × 216 in the grid, 64 × 90 in the list.
  const coverUrl = listView ? toBoxedPictureUrl(item.coverPath, 64, 90) : toBoxedPictureUrl(item.coverPath, 154, 216);
  const [brokenUrl, setBrokenUrl] = useState<string>();
  const showImage = coverUrl !== undefined && coverUrl !== brokenUrl;
  const cloud = transferableCloud(item);
  const transferState = cloud ? (cloud.taskPaused ? "paused" : cloud.transferState) : undefined;
  const action = selectionMode ? undefined : cloudActionKey(item, flags);
  // Another edition in the cloud is said in words: an icon alone would read as the upload it no longer is.
  const otherEdition = action?.key === "library.cloud.otherEditionInCloud";
  // The shelf a card is on: over the cover's foot in the grid, so every cover of a row starts at the same height.
  const shelfLabel = (
    <span className="book-card-shelf">
      <ShelfIcon icon={label.icon} size={14} color={label.color} />
      <span>{label.text}</span>
    </span>
  );
  const shelfOnCover = label.isDefault || listView ? null : shelfLabel;
  const progressOfTransfer = Math.round(cloud?.transferProgress ?? 0);
  const author = item.author || t("component.bookCard.unknownAuthor");
  const disabled = opening || (selectionMode && flags.open);
  // Neither here nor in the cloud (a file the start-up check retired): dimmed, and a press says why.
  const unavailable = flags.localRecord && !flags.localFiles && !flags.inCloud;

  return (
    <article
      className={`book-card${listView ? " is-list" : ""}`}
      data-publication-id={item.id}
      data-reader-open={flags.open}
      data-reader-opening={opening}
      data-selected={selected}
      data-selection-mode={selectionMode}
      data-cloud-only={flags.cloudOnly}
      data-unavailable={unavailable}
      data-transfer-state={transferState}
      onContextMenu={(event) => {
        event.preventDefault();
        if (!selectionMode) props.onContextMenu(item, event.clientX, event.clientY);
      }}
    >
      <button
        type="button"
        className="book-card-open"
        aria-label={openButtonName(props, t)}
        disabled={disabled}
        onClick={() => props.onOpen(item)}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"].includes(event.key)) {
            event.preventDefault();
            props.onKeyNavigate(item, event.key);
          }
        }}
      >
        <span
          className="book-card-cover"
          style={{ background: item.palette.background, color: item.palette.foreground }}
        >
          {showImage ? (
            <img
              src={coverUrl}
              alt={t("component.bookCard.cover", { title: item.title })}
              loading="lazy"
              decoding="async"
              onError={() => setBrokenUrl(coverUrl)}
            />
          ) : (
            <span className="book-card-placeholder">
              <ShelfIcon icon="books" size={28} />
              <span className="book-card-format">{formatName(item.format, t)}</span>
            </span>
          )}
          {/* Over a picture the chip stands on the author line, however many lines the author takes. */}
          {showImage ? (
            <span className="book-card-cover-foot">
              {shelfOnCover}
              <span className="book-card-cover-author" dir="auto">
                {author}
              </span>
            </span>
          ) : (
            shelfOnCover
          )}
          {(flags.cloudOnly && cloud?.transferState !== "downloading") || unavailable ? (
            <span className="book-card-dim" />
          ) : null}
          {cloud?.transferState === "downloading" ? (
            <span
              className="book-card-download"
              style={{ "--download-remaining": (100 - progressOfTransfer) / 100 } as React.CSSProperties}
            >
              {progressOfTransfer}%
            </span>
          ) : null}
          {flags.open ? <span className="book-card-badge">{t("component.bookCard.reading")}</span> : null}
          {opening ? <span className="book-card-spinner" aria-hidden="true" /> : null}
          {selectionMode ? (
            <span className="book-card-check" data-lock={flags.open} aria-hidden="true">
              {flags.open ? <Lock size={12} aria-hidden /> : selected ? <Check size={14} aria-hidden /> : null}
            </span>
          ) : null}
        </span>
        <span className="book-card-title" dir="auto">
          {item.title}
        </span>
        {listView ? (
          <span className="book-card-author">
            <span dir="auto">{author}</span> · {formatName(item.format, t)}
          </span>
        ) : null}
        {label.isDefault || !listView ? null : shelfLabel}
        <span className="book-card-meta">
          <span>{item.detail}</span>
          <span>{item.progress}%</span>
        </span>
        <span
          className="book-card-progress"
          role="progressbar"
          aria-label={t("component.bookCard.readingProgress", { progress: item.progress })}
          aria-valuenow={item.progress}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <span style={{ transform: `scaleX(${item.progress / 100})` }} />
        </span>
      </button>
      {action ? (
        <button
          type="button"
          className="book-card-cloud"
          onClick={(event) => {
            event.stopPropagation();
            props.onCloudAction(item);
          }}
        >
          <CloudActionIcon actionKey={action.key} withError={action.withError} />
          <span
            className={
              (flags.cloudOnly && cloud?.transferState === "idle") || otherEdition ? undefined : "visually-hidden"
            }
          >
            {action.withError ? `${t(action.key)}：${describeError(cloud?.errorKey, t)}` : t(action.key)}
          </span>
        </button>
      ) : null}
      {cloud?.transferState === "uploading" ? (
        <span
          className="book-card-upload"
          role="progressbar"
          aria-label={t("component.bookCard.uploadToCloud")}
          aria-valuenow={progressOfTransfer}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <CloudUpload size={12} aria-hidden />
          {progressOfTransfer}%
        </span>
      ) : null}
    </article>
  );
}

/** The picture of a card's cloud button: what the click will do, or that the last transfer failed. */
function CloudActionIcon({ actionKey, withError }: { actionKey: string; withError: boolean }) {
  if (withError || actionKey === "library.cloud.otherEditionInCloud") return <CloudAlert size={15} aria-hidden />;
  if (actionKey === "upgrade.transfer.resume") return <RotateCw size={15} aria-hidden />;
  if (actionKey === "app.download") return <CloudDownload size={15} aria-hidden />;
  return <CloudUpload size={15} aria-hidden />;
}

function shallowEqual<T extends object>(a: T, b: T): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/** Flags and shelf labels are made afresh on each render of the page; a card compares what they hold. */
export function sameCardProps(before: BookCardProps, after: BookCardProps): boolean {
  for (const key of Object.keys(after) as (keyof BookCardProps)[]) {
    if (key === "flags" || key === "label") {
      if (!shallowEqual<object>(before[key], after[key])) return false;
    } else if (before[key] !== after[key]) return false;
  }
  return Object.keys(before).length === Object.keys(after).length;
}

export const BookCard = memo(BookCardView, sameCardProps);
