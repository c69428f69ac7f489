// The web interface's vocabulary: window events (dispatched on the page's own window, never leaving it), the events
// exchanged between windows through the host, and the local-storage keys, all of which begin "brelm-reader:".

export const WINDOW_EVENTS = {
  localSaveState: "reader-local-save-state",
  flushTime: "reader-flush-time",
  dataChanged: "reader-data-changed",
  roamingPreferenceChanged: "brelm-reader:roaming-preference-changed",
  languageChange: "brelm-language-change",
  notesChanged: "brelm-reader:reader-notes-changed",
  previewOpen: "brelm-reader:preview-open",
  confirm: "brelm-reader:confirm",
  toast: "brelm-reader:toast",
  windowPreferencesChanged: "brelm-reader:window-preferences-changed",
  compactEnter: "brelm-reader:compact-enter",
  // A transfer started or ended, or a cloud copy went: the account's storage figures are no longer the ones shown.
  cloudStorageChanged: "brelm-reader:cloud-storage-changed",
} as const;

export const HOST_EVENTS = {
  flushRequest: "reader-flush-request",
  flushComplete: "reader-flush-complete",
  roamingPreferenceChanged: "reader-roaming-preference-changed",
  notesChanged: "reader-notes-changed",
  readerOpen: "reader-open",
  readerShown: "reader-shown",
  readerClosed: "reader-closed",
  publicationInvalidated: "reader-publication-invalidated",
  exportChanged: "reader-export-changed",
  syncChanged: "reader-sync-changed",
  syncStatusChanged: "reader-sync-status-changed",
  onlineImportTaskChanged: "online-import-task-changed",
  onedriveAuthorization: "online-import-onedrive-authorization",
  // The library window to the host: its first screen is painted, so the pages kept ahead of need may start.
  libraryPainted: "library-painted",
  // The host to the reader page: the reader touched its window (a key, a press, the wheel, the pointer moving), sent
  // at most once every few seconds while the touching goes on.
  readerInput: "reader-input",
} as const;

export const STORAGE_KEYS = {
  language: "brelm-reader:language",
  appTheme: "brelm-reader:app-theme",
  accent: "brelm-reader:accent",
  motion: "brelm-reader:motion",
  ebookPreferences: "brelm-reader:ebook-preferences",
  comicPreferences: "brelm-reader:comic-preferences",
  pdfFirstPageCover: "brelm-reader:pdf-first-page-cover",
  notesView: "brelm-reader:notes-view",
  reduceMotion: "brelm-reader:reduce-motion",
  material: "brelm-reader:material",
  reduceTransparency: "brelm-reader:reduce-transparency",
  windowPreferences: "brelm-reader:window-preferences",
  presetsPrefix: "brelm-reader:presets:",
  performanceTraces: "brelm-reader:performance-traces-v1",
  // The books the engine page last saw with a parse cache (reader/narvok/parseCacheHint.ts).
  parseCached: "brelm-reader:parse-cached-v1",
  libraryFormats: "brelm-reader:library-formats",
  recentFormats: "brelm-reader:recent-formats",
  // The reader window's tabs, for a page loaded again after its web process ended.
  readerTabs: "brelm-reader:reader-tabs",
  diagnostics: "brelm-reader-diagnostics",
} as const;

/** Suffix of the generation record kept beside each roaming key. */
export const GENERATION_SUFFIX = ":generation";

export function dispatchWindowEvent(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}
