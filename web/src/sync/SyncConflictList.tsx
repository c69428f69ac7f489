// The conflicts only the user can settle, listed in the sync detail panel: a book whose file name meets another
// one, a choice the server refused, or a kind the automatic pass has no rule for. Each row offers the resolutions
// its kind has (this device's side, the cloud's side, or the merge by time of change); after a choice the list is
// read again, and the sync worker, woken by the command, sends what the choice left to send.
import { useCallback, useEffect, useRef, useState } from "react";
import { describeError } from "../errors/errorMessages";
import { useI18n } from "../i18n/useI18n";
import type { ReaderSyncConflictDto } from "../services/readerApi";
import {
  conflictResolutionCommand,
  listReaderSyncConflicts,
  resolveReaderSyncConflict,
} from "../services/readerApi/accountCloud";

const KNOWN_KINDS = new Set(["PUBLICATION", "PROGRESS", "ANNOTATION", "PREFERENCE", "SHELF", "RELATION"]);

/**
 * The same rule as the status's action-required count, as far as the listed fields tell it. A pulled change the
 * host set aside as unappliable is none: it closes when a later change of its entity goes through.
 */
export function needsTheUser(conflict: ReaderSyncConflictDto): boolean {
  if (conflict.conflictKind === "REMOTE_CHANGE_INVALID") return false;
  return (
    conflict.conflictKind === "FILENAME_CONFLICT" ||
    !KNOWN_KINDS.has(conflict.entityType) ||
    (conflict.resolutionStatus === "REJECTED" &&
      !(conflict.entityType === "PROGRESS" && conflict.resolutionErrorKey === "PUBLICATION_NOT_FOUND"))
  );
}

const KIND_KEYS: Readonly<Record<string, string>> = {
  PROGRESS: "sync.conflicts.kind.progress",
  ANNOTATION: "sync.conflicts.kind.annotation",
  PUBLICATION: "sync.conflicts.kind.publication",
  PREFERENCE: "sync.conflicts.kind.preference",
};

function choicesOf(conflict: ReaderSyncConflictDto): readonly (readonly [resolution: string, key: string])[] {
  if (!conflictResolutionCommand(conflict.entityType)) return [];
  if (conflict.entityType === "PREFERENCE") return [["AUTO", "sync.conflicts.merge"]];
  return [
    ["LOCAL", "sync.conflicts.keepLocal"],
    ["REMOTE", "sync.conflicts.takeCloud"],
  ];
}

export interface SyncConflictListProps {
  accountId: string | null;
  /** The status's action-required count; the list is read again whenever it changes. */
  count: number;
}

export function SyncConflictList({ accountId, count }: SyncConflictListProps) {
  const { t } = useI18n();
  const [conflicts, setConflicts] = useState<ReaderSyncConflictDto[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<{ id: string; text: string } | null>(null);
  const generation = useRef(0);

  const load = useCallback(async () => {
    const started = ++generation.current;
    try {
      const listed = await listReaderSyncConflicts();
      if (generation.current === started) setConflicts(listed.filter(needsTheUser));
    } catch {
      if (generation.current === started) setConflicts([]);
    }
  }, []);

  useEffect(() => {
    setFailure(null);
    if (count > 0) void load();
    else setConflicts([]);
    return () => {
      generation.current += 1;
    };
  }, [accountId, count, load]);

  if (count <= 0 || conflicts.length === 0) return null;

  const choose = async (conflict: ReaderSyncConflictDto, resolution: string) => {
    setBusy(conflict.conflictId);
    setFailure(null);
    try {
      await resolveReaderSyncConflict(conflict, resolution);
      await load();
    } catch (error) {
      setFailure({ id: conflict.conflictId, text: describeError(error, t) });
    } finally {
      setBusy(null);
    }
  };

  return (
    <section className="sync-conflicts" aria-label={t("sync.conflicts.title")}>
      <p className="sync-conflicts-title">{t("sync.conflicts.title")}</p>
      <ul>
        {conflicts.map((conflict) => {
          const choices = choicesOf(conflict);
          return (
            <li key={conflict.conflictId} data-conflict={conflict.conflictId}>
              <span className="sync-conflict-kind">
                {t(KIND_KEYS[conflict.entityType] ?? "sync.conflicts.kind.other")}
              </span>
              {conflict.resolutionStatus === "REJECTED" ? (
                <span className="sync-conflict-note">{t("sync.conflicts.refused")}</span>
              ) : null}
              {choices.length === 0 ? <span className="sync-conflict-note">{t("sync.conflicts.noAction")}</span> : null}
              {choices.map(([resolution, key]) => (
                <button
                  type="button"
                  key={resolution}
                  disabled={busy !== null}
                  onClick={() => void choose(conflict, resolution)}
                >
                  {t(key)}
                </button>
              ))}
              {failure && failure.id === conflict.conflictId ? (
                <span className="sync-conflict-error" role="alert">
                  {failure.text}
                </span>
              ) : null}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
