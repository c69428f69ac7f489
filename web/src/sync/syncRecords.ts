// The parts of the sync status record that the sync views read, with readers that accept only well-formed values,
// so that a status the host sends in another shape hides the first-sync choice instead of breaking the page.
import type { ReaderSyncStatusDto } from "../services/readerApi";

export interface BootstrapFilenameConflict {
  localPublicationId: string;
  cloudPublicationId: string;
  sourceFileName: string;
  localTitle: string;
  cloudTitle: string;
  cloudFileState: string;
}

export interface BootstrapSummary {
  localPublicationCount: number;
  cloudPublicationCount: number;
  filenameConflicts: BootstrapFilenameConflict[];
}

export type Relation = "SAME_BOOK" | "DIFFERENT_BOOK";
export type FileChoice = "CURRENT" | "CLOUD";

export interface PublicationDecision {
  relation: Relation;
  fileChoice: FileChoice;
}

/**
 * What the user chose per local publication so far. Nothing is chosen for them: every pair the summary lists has
 * the same file name and other content, so "same book" with this device's file is a guess that would put another
 * book's history on this one or this file over the cloud's.
 */
export type DecisionMap = Readonly<Record<string, Partial<PublicationDecision>>>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The first-sync summary of a status, only while the status waits for the user's confirmation. */
export function awaitingSummary(status: ReaderSyncStatusDto | undefined): BootstrapSummary | undefined {
  if (!status || status.phase !== "AWAITING_CONFIRMATION") return undefined;
  return readSummary(status.bootstrapSummary);
}

/** The summary as the choice shows it; none when the value is not an object. */
export function readSummary(value: unknown): BootstrapSummary | undefined {
  if (!value || typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  const conflicts = Array.isArray(record.filenameConflicts) ? record.filenameConflicts : [];
  return {
    localPublicationCount: count(record.localPublicationCount),
    cloudPublicationCount: count(record.cloudPublicationCount),
    filenameConflicts: conflicts
      .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === "object")
      .map((entry) => ({
        localPublicationId: text(entry.localPublicationId),
        cloudPublicationId: text(entry.cloudPublicationId),
        sourceFileName: text(entry.sourceFileName),
        localTitle: text(entry.localTitle),
        cloudTitle: text(entry.cloudTitle),
        cloudFileState: text(entry.cloudFileState),
      })),
  };
}

/** Whether every listed pair has both its answers. */
export function decisionsComplete(summary: BootstrapSummary | undefined, decisions: DecisionMap): boolean {
  return (summary?.filenameConflicts ?? []).every((conflict) => {
    const chosen = decisions[conflict.localPublicationId];
    return chosen?.relation !== undefined && chosen.fileChoice !== undefined;
  });
}

/** The decisions sent with the confirmation, one per conflict; only asked for once `decisionsComplete` holds. */
export function publicationDecisions(summary: BootstrapSummary | undefined, decisions: DecisionMap) {
  return (summary?.filenameConflicts ?? []).map((conflict) => {
    const chosen = decisions[conflict.localPublicationId] ?? {};
    return {
      localPublicationId: conflict.localPublicationId,
      cloudPublicationId: conflict.cloudPublicationId,
      relation: chosen.relation,
      fileChoice: chosen.fileChoice,
    };
  });
}
