// The three message catalogues, built from the message rows of every namespace. A catalogue is a flat map from
// message key to text; all three hold the same keys with the same placeholders (checked by the catalogue tests).
import { ACCOUNT_ROWS } from "./messages/accountMessages";
import { BOOK_CHROME_ROWS } from "./messages/bookChromeMessages";
import { COMIC_ROWS } from "./messages/comicMessages";
import { EPUB_ROWS } from "./messages/epubMessages";
import { ERROR_ROWS } from "./messages/errors";
import { EXPORT_ROWS } from "./messages/exportMessages";
import { IMPORT_ROWS } from "./messages/importMessages";
import { LIBRARY_ROWS } from "./messages/libraryMessages";
import { READER_ROWS } from "./messages/readerMessages";
import { NOTES_ROWS } from "./messages/notesMessages";
import { ONLINE_IMPORT_ROWS } from "./messages/onlineImportMessages";
import { PDF_ROWS } from "./messages/pdfMessages";
import type { MessageRow } from "./messages/rows";
import { SEARCH_ROWS } from "./messages/searchMessages";
import { SERVICE_ROWS } from "./messages/serviceMessages";
import { SETTINGS_ROWS } from "./messages/settingsMessages";
import { SHELL_ROWS } from "./messages/shellMessages";
import { SYNC_ROWS } from "./messages/syncMessages";

export type Language = "zh-CN" | "zh-TW" | "en-US";

export const LANGUAGES: readonly Language[] = ["zh-CN", "zh-TW", "en-US"];

export type Catalogue = Readonly<Record<string, string>>;

/** Every row of every namespace; a later view adds its namespace's rows here. */
export const MESSAGE_ROWS: readonly MessageRow[] = [
  ...SHELL_ROWS,
  ...SERVICE_ROWS,
  ...EXPORT_ROWS,
  ...IMPORT_ROWS,
  ...LIBRARY_ROWS,
  ...READER_ROWS,
  ...NOTES_ROWS,
  ...ERROR_ROWS,
  ...SETTINGS_ROWS,
  ...ACCOUNT_ROWS,
  ...SYNC_ROWS,
  ...COMIC_ROWS,
  ...BOOK_CHROME_ROWS,
  ...PDF_ROWS,
  ...EPUB_ROWS,
  ...SEARCH_ROWS,
  ...ONLINE_IMPORT_ROWS,
];

function buildCatalogue(column: 1 | 2 | 3): Catalogue {
  const catalogue: Record<string, string> = Object.create(null);
  for (const row of MESSAGE_ROWS) catalogue[row[0]] = row[column];
  return Object.freeze(catalogue);
}

export const messageCatalogues: Readonly<Record<Language, Catalogue>> = Object.freeze({
  "zh-CN": buildCatalogue(1),
  "zh-TW": buildCatalogue(2),
  "en-US": buildCatalogue(3),
});
