// The library window's pages behind the side rail (settings, notes, statistics, reading details, account) and the
// add-books dialog: code of their own, loaded when first shown or once the first screen has painted, so that the
// window's first screen never waits for their code to be fetched and parsed.
import { lazy } from "react";

const load = {
  settings: () => import("../settings/SettingsPage"),
  notes: () => import("../notes/ReaderNotesPage"),
  statistics: () => import("../notes/ReadingStatsPage"),
  details: () => import("../notes/ReadingDetailsPage"),
  account: () => import("../account/AccountPage"),
  addPublication: () => import("../online/AddPublicationDialog"),
};

export const SettingsPage = lazy(() => load.settings().then((m) => ({ default: m.SettingsPage })));
export const ReaderNotesPage = lazy(() => load.notes().then((m) => ({ default: m.ReaderNotesPage })));
export const ReadingStatsPage = lazy(() => load.statistics().then((m) => ({ default: m.ReadingStatsPage })));
export const ReadingDetailsPage = lazy(() => load.details().then((m) => ({ default: m.ReadingDetailsPage })));
export const AccountPage = lazy(() => load.account().then((m) => ({ default: m.AccountPage })));
export const AddPublicationDialog = lazy(() =>
  load.addPublication().then((m) => ({ default: m.AddPublicationDialog })),
);

/**
 * Fetches every page's code ahead of need (the module loader keeps each one once); a failure waits for the page.
 * Settles when all have been tried.
 */
export function loadLibraryPages(): Promise<void> {
  return Promise.all(Object.values(load).map((page) => page().catch(() => undefined))).then(() => undefined);
}
