// The keys where the catalogues and the key list part ways. The first three lists are work left: a listed key that
// no catalogue holds yet, a key a view made up that is to be renamed to the listed key of the same text, or a listed
// key whose texts use other placeholder names. Strike an entry when its gap is closed (the catalogue tests fail until
// it is struck); never add one. The last two are kept on purpose: error keys of faults mended beyond the list, and
// keys of views the list does not cover, each with its reason.

/** Listed keys that no catalogue holds yet. */
export const UNWRITTEN_KEYS: readonly string[] = [];

/** Keys the catalogues hold outside the list. */
export const UNLISTED_KEYS: readonly string[] = [];

/** Listed keys whose texts use other placeholder names than the list gives. */
export const OPEN_PLACEHOLDER_KEYS: readonly string[] = [];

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
  "errors.online_source_search_unsupported",
  // A search template that names no address is refused on save with the field's own message.
  "errors.online_source_search_template_invalid",
  // A book the start-up check retired says why it cannot be read; an avatar refusal says what is wrong with the file.
  "errors.publication_file_missing",
  "errors.publication_file_changed",
  "errors.avatar_file_empty",
  "errors.avatar_file_not_regular",
  // A search template the server ignores (two different words, one answer); a catalogue whose next link leads nowhere.
  "errors.online_source_search_template_ignored",
  "errors.online_source_catalogue_malformed",
  // A server that answered with its own failure; a redirect to another server that asks for a login of its own.
  "errors.online_source_server_failed",
  "errors.online_source_redirect_login_required",
  // A WebDAV folder that moved as a whole (its new address is shown by the dialog's own line).
  "errors.online_source_webdav_moved",
  // A busy server that asks to be tried again later than a request waits (the time is shown by a line of its own).
  "errors.online_source_retry_later",
  // A resumed download spliced from two versions of a file whose server kept its entity tag, offered again whole.
  "errors.online_import_resumed_pieces_differ",
];

/** Keys of views and view states the list does not cover, each with why it exists. */
export const VIEW_KEYS_BEYOND_THE_LIST: Readonly<Record<string, string>> = {
  "component.readerAccountPanel.uploadingPercent":
    "the account page's cloud books show a running transfer's share in per cent",
  "component.readerAccountPanel.downloadingPercent": "the same for a download",
  "component.readerAccountPanel.pausedAtPercent": "the same for a paused transfer",
  "component.readerAccountPanel.transferFailed": "the same for a failed transfer, before its reason",
  "app.thisBookIsOpenInAnotherReaderTabThatTabWillClose":
    "the delete question of a book open in a reader tab that is not the shown one, whose tab closes with it",
  "component.readerAccountPanel.theReaderWindowClosesWithAllItsTabs":
    "the sign-out question, while a book is open, says that the reader window closes with its tabs",
  "component.readerAccountPanel.signingInClosesTheReaderWindowWithAllItsTabs":
    "the question before a sign-in or registration while a book is open, since the reader window closes",
  "component.readerAccountPanel.differentBooksKeepingTheLocalFile":
    "the first-sync warning says which side loses its history when the local file stays",
  "component.readerAccountPanel.differentBooksTakingTheCloudFile": "the same when the cloud file is taken",
  "component.addPublicationDialog.activeTaskCount":
    "the task toggle says that its number counts the tasks still going, beside the panel's count of all",
  "component.addPublicationDialog.allTaskCount": "the task panel says that its number counts every listed task",
  "component.addPublicationDialog.addressIsNotSecureAllowInsecureHttp":
    "a plain-HTTP address without the insecure box is refused before it is sent, saying what allows it",
  "component.addPublicationDialog.listingCutAfterItsFirstPages":
    "an OPDS catalogue longer than a listing reads, or slower than its time limit, shows its first pages and says that it was cut",
  "component.addPublicationDialog.listingCutAtItsLimit":
    "a storage folder past the listing's 10,000 entries shows its first ones, says so and points to the search box",
  "component.addPublicationDialog.folderMovedTo":
    "a WebDAV folder that moved as a whole names its new address in place of the listing",
  "component.addPublicationDialog.untitledPublication":
    "a catalogue entry without a title is listed under this name in the interface's language",
  "component.addPublicationDialog.tryAgainAfter":
    "a busy server's refusal, of a listing or of a task, names the time it asks to be tried again after",
  "component.addPublicationDialog.saveNewAddress": "the button beside it that makes that address the source's own",
  "component.addPublicationDialog.waitingTaskCount":
    "the task toggle also counts the tasks that wait for the user's decision, which are not going",
  "component.addPublicationDialog.nothingFoundFor": "a search that found nothing says so with its query",
  "component.addPublicationDialog.importsCouldNotStart":
    "files started together: how many could not start, each saying why on its own row",
  "app.onlineImportOfNameCompleted": "the library's toast names the book when one online import completes",
  "app.onlineImportsEndedWithFailures": "the library's toast of a batch counts its failures beside its completions",
  "export.statusName": "the export strip's accessible name",
  "library.cloud.confirmDeleteCloudOnly":
    "deleting a book that is only in the cloud: the listed question speaks of a local file that stays",
  "library.cloud.uploadStarted": "the library says which book's upload began",
  "library.cloud.downloadStarted": "the library says which book's download began",
  "library.cloud.cloudCopyDoesNotMatch":
    "a download refused for its hash offers no retry that fails the same way: it says the cloud copy is not the book",
  "library.cloud.otherEditionInCloud":
    "a book whose file differs from the cloud's says so on its card, in place of an upload that would replace it",
  "library.cloud.downloadCloudEdition": "the menu entry that brings the cloud's edition down over this device's file",
  "library.cloud.replaceCloudEdition": "the menu entry that sends this device's edition over the cloud's",
  "library.cloud.confirmDownloadCloudEdition": "the question before the cloud's edition replaces this device's file",
  "library.cloud.confirmReplaceCloudEdition": "the question before this device's edition replaces the cloud's",
  "page.ebookReaderPage.fontSongti": "a font family name of the reading settings",
  "page.ebookReaderPage.fontKaiti": "a font family name",
  "page.ebookReaderPage.fontHeiti": "a font family name",
  "page.ebookReaderPage.fontYahei": "a font family name",
  "page.narvokReaderPage.bookTextTooLarge":
    "an FB2 book whose text passes the bound the engine parses in one piece is refused, naming that bound",
  "page.narvokReaderPage.bookImagesTooLarge": "the same for a book whose pictures together pass their own bound",
  "page.narvokReaderPage.bookTooLarge": "the same for an FB2 file larger than the engine reads whole",
  "page.narvokReaderPage.bookNestedTooDeep":
    "the same for an FB2 book whose elements nest deeper than the engine reads",
  "page.ebookReaderPage.sectionCannotBeShown":
    "an EPUB spine item of a media type no reader page shows, with no fallback that one does, is named in the error line",
  "page.narvokReaderPage.cover":
    "the location bar names an engine book's cover page, which no contents entry names, the cover",
  "page.ebookReaderPage.sectionDidNotShow": "the EPUB page's error line when a section's display does not settle",
  "page.ebookReaderPage.bookIsProtected":
    "an EPUB whose content encryption.xml lists as truly encrypted (not merely obfuscated fonts) is refused by name",
  "page.ebookReaderPage.placeNotInBook":
    "the EPUB page's error line when a link or position names a place the book does not hold, in place of epub.js's English",
  "page.ebookReaderPage.bookPartUnreadable":
    "the EPUB page's error line for any other failure inside epub.js, whose own text is never shown",
  "page.narvokReaderPage.pdfHasTooManyPages":
    "a PDF whose page tree counts more pages than the reader shows is refused",
  "page.narvokReaderPage.pdfIsPasswordProtected":
    "a PDF that asks for a password is refused in our words, not pdf.js's English",
  "page.narvokReaderPage.pdfIsDamaged": "a PDF that pdf.js cannot read as one is refused in our words",
  "page.readerNotesPage.title": "the notes page's heading, whose text differs from the rail's entry",
  "page.readingDetailsPage.title": "the reading details page's heading, whose text differs from the rail's entry",
  "page.settingsPage.website": "the title of the settings row with the product's web address",
  "readerWindow.engineUnavailable": "the reader window's answer for a format without a reading engine",
  "readerWindow.multiTabDescription": "the description of the multi-tab row in the settings",
  "sync.conflicts.title": "the sync conflict list, a view the list does not cover",
  "sync.conflicts.kind.publication": "a kind of entry in the sync conflict list",
  "sync.conflicts.kind.progress": "a kind of entry in the sync conflict list",
  "sync.conflicts.kind.annotation": "a kind of entry in the sync conflict list",
  "sync.conflicts.kind.preference": "a kind of entry in the sync conflict list",
  "sync.conflicts.kind.other": "a kind of entry in the sync conflict list",
  "sync.conflicts.keepLocal": "an outcome in the sync conflict list",
  "sync.conflicts.takeCloud": "an outcome in the sync conflict list",
  "sync.conflicts.merge": "an outcome in the sync conflict list",
  "sync.conflicts.refused": "an outcome in the sync conflict list",
  "sync.openBookWaiting": "the sync line while only another device's place for the open book waits for it to close",
  "sync.signIn": "the sync panel's button while a new sign-in is needed: it opens the account page",
  "sync.deviceRemoved": "the sync sentence and the sign-in card's notice when the account removed this device",
  "sync.sessionEnded": "the sign-in card's notice when the session ended, saying the changes wait for the sign-in",
  "sync.openBookHeld": "the sync panel's sentence for the same state",
  "sync.nowHeld": "how a sync-now ended when all but that held place went through",
  "sync.awaitingYourChoice": "the sync line while the first sync waits for the user's answer, with no mark of a sync done",
  "sync.chooseForEveryPair": "the first-sync question says why its confirmation waits: no pair is answered for the user",
  "sync.cloudBooksAfterFirstSync": "the account page's cloud list before the first sync is confirmed, in place of 'no cloud books'",
  "sync.conflicts.noAction": "an outcome in the sync conflict list",
  "upgrade.presets.empty": "the settings page's empty list of reading presets",
  "app.returningToYourPlace":
    "the opening screen of a book read before whose author is unknown, without the unknown-author placeholder in a sentence",
  "format.imageFolder":
    "a comic kept as a folder of images, named in the interface's language where its stored format code would show",
  "format.imageFolderShort": "the same in a format box of four letters",
  "app.openingTheBook": "the opening screen of a book never opened before, where there is no place to go back to",
};
