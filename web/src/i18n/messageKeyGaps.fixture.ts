// The keys where the catalogues and the key list still part ways. Each entry is work left: a listed key that no
// catalogue holds yet (mostly texts of views still to be built), a key a view made up that is to be renamed to the
// listed key of the same text, or a listed key whose texts use other placeholder names. Strike an entry when its
// gap is closed (the catalogue tests fail until it is struck); never add one.

/** Listed keys that no catalogue holds yet. */
export const UNWRITTEN_KEYS: readonly string[] = [
];

/** Keys the catalogues hold outside the list. */
export const UNLISTED_KEYS: readonly string[] = [
  "account.cloudBooks.downloading",
  "account.cloudBooks.failed",
  "account.cloudBooks.paused",
  "account.cloudBooks.uploading",
  "component.readerAccountPanel.differentBooksKeepingTheLocalFile",
  "component.readerAccountPanel.differentBooksTakingTheCloudFile",
  "errors.bootstrap_decision_invalid",
  "errors.bootstrap_decisions_changed",
  "errors.bootstrap_no_account",
  "errors.bootstrap_not_awaiting",
  "errors.bootstrap_not_staged",
  "errors.bootstrap_preference_choice_invalid",
  "errors.bootstrap_unknown_publication",
  "errors.download_import_not_found",
  "errors.private_image_path_not_granted",
  "export.statusName",
  "library.cloud.confirmDeleteCloudOnly",
  "library.cloud.downloadStarted",
  "library.cloud.uploadStarted",
  "page.ebookReaderPage.fontHeiti",
  "page.ebookReaderPage.fontKaiti",
  "page.ebookReaderPage.fontSongti",
  "page.ebookReaderPage.fontYahei",
  "page.readerNotesPage.title",
  "page.readingDetailsPage.title",
  "page.settingsPage.website",
  "readerWindow.engineUnavailable",
  "readerWindow.multiTabDescription",
  "sync.conflicts.keepLocal",
  "sync.conflicts.kind.annotation",
  "sync.conflicts.kind.other",
  "sync.conflicts.kind.preference",
  "sync.conflicts.kind.progress",
  "sync.conflicts.kind.publication",
  "sync.conflicts.merge",
  "sync.conflicts.noAction",
  "sync.conflicts.refused",
  "sync.conflicts.takeCloud",
  "sync.conflicts.title",
  "upgrade.presets.empty",
];

/** Listed keys whose texts use other placeholder names than the list gives. */
export const OPEN_PLACEHOLDER_KEYS: readonly string[] = [
  "app.imported",
  "component.bookCard.cover",
  "component.bookCard.readingProgress",
];

/** Error keys of faults mended beyond the list (the first-sync refusals carry keys the interface can show). */
export const ERROR_KEYS_BEYOND_THE_LIST: readonly string[] = [
  "errors.download_import_not_found",
  "errors.private_image_path_not_granted",
  "errors.bootstrap_no_account",
  "errors.bootstrap_preference_choice_invalid",
  "errors.bootstrap_not_staged",
  "errors.bootstrap_not_awaiting",
  "errors.bootstrap_unknown_publication",
  "errors.bootstrap_decision_invalid",
  "errors.bootstrap_decisions_changed",
];
