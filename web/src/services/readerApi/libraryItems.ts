// How publications look to the views: library items with a display title, a last-read text and a palette, and
// the grouping of import results. Texts come from the catalogues in the language of the moment they are made.
import { translate } from "../../i18n/i18n";
import type { ImportHistoryCandidate, ImportResult, PublicationSummary, PublicationType } from "./records";

export interface Palette {
  background: string;
  foreground: string;
  accent: string;
}

export interface LibraryItem {
  id: string;
  type: PublicationType;
  format: string;
  title: string;
  author: string;
  progress: number;
  detail: string;
  coverPath: string | null;
  sourcePath: string;
  sourceFileName: string;
  pageCount: number | null;
  createdAt: string;
  lastOpenedAt: string | null;
  shelfIds: string[];
  palette: Palette;
}

const PALETTES: readonly Palette[] = [
  { background: "#2b836b", foreground: "#ffffff", accent: "#bde6d8" },
  { background: "#304c63", foreground: "#f8f4e9", accent: "#e0b56d" },
  { background: "#b45a45", foreground: "#fffaf2", accent: "#f4cdbf" },
  { background: "#716a9b", foreground: "#ffffff", accent: "#d9d1f2" },
  { background: "#3f5675", foreground: "#f7f2db", accent: "#dfcc7c" },
  { background: "#283836", foreground: "#f3eee3", accent: "#7ab3aa" },
];

export function paletteFor(id: string): Palette {
  let sum = 0;
  for (const character of id) sum += character.charCodeAt(0);
  return PALETTES[sum % PALETTES.length];
}

/** The title cut before its first bracketed remark ("（" or "("), unless the title begins with it. */
export function displayTitle(title: string): string {
  const cuts = [title.indexOf("（"), title.indexOf("(")].filter((index) => index > 0);
  const cut = cuts.length > 0 ? Math.min(...cuts) : title.length;
  const shown = title.slice(0, cut).trim();
  return shown === "" ? translate("service.readerApi.untitled") : shown;
}

export function describeLastRead(lastOpenedAt: string | null | undefined, progress: number, now = Date.now()): string {
  if (!lastOpenedAt) {
    return translate(progress > 0 ? "service.readerApi.existingProgress" : "service.readerApi.notStarted");
  }
  const at = Date.parse(lastOpenedAt);
  if (Number.isNaN(at)) return "";
  const minutes = Math.max(1, Math.round((now - at) / 60_000));
  if (minutes < 60) return translate("service.readerApi.readMinutesAgo", { minutes });
  if (minutes < 1_440) return translate("service.readerApi.readHoursAgo", { hours: Math.round(minutes / 60) });
  const days = Math.round(minutes / 1_440);
  if (days === 1) return translate("service.readerApi.readYesterday");
  if (days < 14) return translate("service.readerApi.readDaysAgo", { days });
  return translate("service.readerApi.readWeeksAgo", { weeks: Math.round(days / 7) });
}

export function toLibraryItem(summary: PublicationSummary): LibraryItem {
  return {
    id: summary.id,
    type: summary.kind,
    format: summary.format,
    title: displayTitle(summary.title),
    author: summary.author ? summary.author : translate("service.readerApi.unknownAuthor"),
    progress: Math.round(summary.progress * 100),
    detail: describeLastRead(summary.lastOpenedAt, summary.progress),
    coverPath: summary.coverPath,
    sourcePath: summary.sourcePath,
    sourceFileName: summary.sourceFileName,
    pageCount: summary.pageCount,
    createdAt: summary.createdAt,
    lastOpenedAt: summary.lastOpenedAt,
    shelfIds: summary.shelfIds ?? [],
    palette: paletteFor(summary.id),
  };
}

export interface ImportOutcome {
  imported: LibraryItem[];
  failures: string[];
  conflicts: { path: string; publication: LibraryItem }[];
  historyConflicts: { path: string; candidate: ImportHistoryCandidate }[];
}

export function groupImportResults(results: readonly ImportResult[]): ImportOutcome {
  const outcome: ImportOutcome = { imported: [], failures: [], conflicts: [], historyConflicts: [] };
  for (const result of results) {
    if (result.status === "imported" && result.publication) outcome.imported.push(toLibraryItem(result.publication));
    else if (result.status === "failed") {
      outcome.failures.push(result.message || translate("service.readerApi.importFailed"));
    } else if (result.status === "conflict" && result.publication) {
      outcome.conflicts.push({ path: result.path, publication: toLibraryItem(result.publication) });
    } else if (result.status === "history_conflict" && result.historyCandidate) {
      outcome.historyConflicts.push({ path: result.path, candidate: result.historyCandidate });
    }
  }
  return outcome;
}
