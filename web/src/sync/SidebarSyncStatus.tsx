// The sync control at the foot of the side rail: one short line saying whether reading data is synchronised,
// being synchronised, waiting, retrying or offline, and a detail panel with the last complete sync and sync-now.
// It reads the status record the library window keeps current; its actions are the sync-now request, whose end
// the panel states (done, nothing to do, changes left, or the error's message), and, in the panel, the choices for
// conflicts only the user can settle.
import { useEffect, useRef, useState } from "react";
import { describeError, errorCodeOf } from "../errors/errorMessages";
import { useI18n } from "../i18n/useI18n";
import { type ReaderAccountDto, type ReaderSyncStatusDto, readerApi } from "../services/readerApi";
import {
  type SyncIcon,
  type SyncNowOutcome,
  fullSyncTime,
  relativeSyncTime,
  syncLine,
  syncNowOutcome,
  syncSentence,
  syncViewState,
} from "./syncStatusView";
import { SyncConflictList } from "./SyncConflictList";
import "./sync.css";

export interface SidebarSyncStatusProps {
  account: Pick<ReaderAccountDto, "signedIn" | "accountId"> | undefined;
  status: ReaderSyncStatusDto | undefined;
  onOpenAccount: () => void;
}

const NOW_REFRESH_MS = 30_000;

function browserOnline(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

const ICON_PATHS: Record<SyncIcon, string> = {
  working: "M21 12a9 9 0 1 1-6.22-8.56",
  offline:
    "M2 2l20 20M5.8 5.8A7 7 0 0 0 9 19h8.5a4.5 4.5 0 0 0 1.9-.42M21.5 14.5A4.5 4.5 0 0 0 17.5 10h-1.8a7 7 0 0 0-5.3-5",
  alert: "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20ZM12 8v4M12 16h.01",
  pending: "M21 12a9 9 0 0 0-15-6.7L3 8M3 3v5h5M3 12a9 9 0 0 0 15 6.7l3-2.7M21 21v-5h-5",
  done: "M20 6 9 17l-5-5",
};

function Icon({ icon }: { icon: SyncIcon }) {
  return (
    <svg
      className={`sidebar-sync-icon${icon === "working" ? " is-turning" : ""}`}
      data-icon={icon}
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      aria-hidden="true"
    >
      <path d={ICON_PATHS[icon]} />
    </svg>
  );
}

export function SidebarSyncStatus({ account, status, onOpenAccount }: SidebarSyncStatusProps) {
  const { t, language } = useI18n();
  const [open, setOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [requesting, setRequesting] = useState(false);
  const [requestFailed, setRequestFailed] = useState(false);
  const [outcome, setOutcome] = useState<SyncNowOutcome | undefined>();
  const [online, setOnline] = useState(browserOnline);
  const generation = useRef(0);
  const container = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const accountId = account?.accountId ?? null;

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), NOW_REFRESH_MS);
    const onOnline = () => setOnline(true);
    const onOffline = () => setOnline(false);
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOffline);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOffline);
      generation.current += 1;
    };
  }, []);

  // Another account's request must not mark this one as failed or working.
  useEffect(() => {
    generation.current += 1;
    setOpen(false);
    setRequesting(false);
    setRequestFailed(false);
    setOutcome(undefined);
  }, [accountId]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: Event) => {
      if (!container.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    window.addEventListener("pointerdown", onPress);
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPress);
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const signedIn = account?.signedIn === true;
  if (!signedIn && status?.phase !== "AUTH_REQUIRED") return null;

  const state = syncViewState({ status, requesting, requestFailed, browserOnline: online });
  const line = syncLine(state);
  const lineText =
    line.key === "sync.checked" && state.lastSuccess
      ? t("sync.checked", { time: relativeSyncTime(state.lastSuccess, now, language, t) })
      : t(line.key);
  const full = state.lastSuccess ? fullSyncTime(state.lastSuccess, language) : undefined;
  const attention = state.signInNeeded || state.retrying;
  const announced = state.working || state.retrying || state.pending || state.heldForOpenBook;

  const syncNow = async () => {
    if (state.signInNeeded) {
      setOpen(false);
      onOpenAccount();
      return;
    }
    const started = generation.current;
    const before = status;
    setRequesting(true);
    setRequestFailed(false);
    setOutcome(undefined);
    try {
      // A press while a request runs joins it (the service hands out the running request).
      const after = await readerApi.synchronizeNow();
      if (generation.current === started) setOutcome(syncNowOutcome(before, after));
    } catch (error) {
      if (generation.current === started) {
        setRequestFailed(true);
        setOutcome({ errorCode: errorCodeOf(error) });
      }
    } finally {
      if (generation.current === started) setRequesting(false);
    }
  };
  const outcomeText =
    outcome === undefined ? undefined : "key" in outcome ? t(outcome.key) : describeError(outcome.errorCode, t);
  const outcomeFailed = outcome !== undefined && "errorCode" in outcome;

  return (
    <div className="sidebar-sync-container" ref={container}>
      <button
        type="button"
        ref={button}
        className="sidebar-sync-status"
        data-working={state.working ? "true" : undefined}
        data-attention={attention ? "true" : undefined}
        aria-expanded={open}
        aria-controls="sync-detail"
        title={full ? `${lineText} · ${full}` : lineText}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon icon={line.icon} />
        <span className="sidebar-sync-line" aria-live={announced ? "polite" : "off"}>
          {lineText}
        </span>
      </button>
      {open ? (
        <div className="sync-detail" id="sync-detail" role="region" aria-label={t("sync.details")}>
          <p className="sync-detail-last">{t("upgrade.sync.lastSuccess", { time: full ?? t("sync.waiting") })}</p>
          <p className="sync-detail-sentence">{t(syncSentence(state))}</p>
          <SyncConflictList
            accountId={accountId}
            count={typeof status?.actionRequiredConflictCount === "number" ? status.actionRequiredConflictCount : 0}
          />
          {outcomeText !== undefined && !requesting ? (
            <p className="sync-detail-outcome" role="status" data-failed={outcomeFailed ? "true" : undefined}>
              {outcomeText}
            </p>
          ) : null}
          <button type="button" className="primary" aria-busy={state.working} onClick={() => void syncNow()}>
            {state.working ? t("sync.working") : state.signInNeeded ? t("sync.signIn") : t("upgrade.sync.now")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
