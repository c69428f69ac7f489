// The three message catalogues, built from the message rows of every namespace. A catalogue is a flat map from
// message key to text; all three hold the same keys with the same placeholders (checked by the catalogue tests).
// The rows the library window's first screen needs are built in here; the texts of the views it does not show
// (settings, notes, account, online import, the reader window's) come with those views' code, which adds them
// through laterMessages before anything of theirs renders.
import { ERROR_ROWS } from "./messages/errors";
import { FIRST_SCREEN_PLURALS } from "./messages/firstScreenPlurals";
import { addEnglishPlurals } from "./plurals";
import { EXPORT_ROWS } from "./messages/exportMessages";
import { IMPORT_ROWS } from "./messages/importMessages";
import { LIBRARY_ROWS } from "./messages/libraryMessages";
import { READER_ROWS } from "./messages/readerMessages";
import { PDF_ROWS } from "./messages/pdfMessages";
import type { MessageRow } from "./messages/rows";
import { SERVICE_ROWS } from "./messages/serviceMessages";
import { SHELL_ROWS } from "./messages/shellMessages";
import { SYNC_ROWS } from "./messages/syncMessages";

export type Language = "zh-CN" | "zh-TW" | "en-US";

export const LANGUAGES: readonly Language[] = ["zh-CN", "zh-TW", "en-US"];

export type Catalogue = Readonly<Record<string, string>>;

/** The rows built in from the start; a later view's namespace goes into laterMessages instead. */
export const FIRST_SCREEN_ROWS: readonly MessageRow[] = [
  ...SHELL_ROWS,
  ...SERVICE_ROWS,
  ...EXPORT_ROWS,
  ...IMPORT_ROWS,
  ...LIBRARY_ROWS,
  ...READER_ROWS,
  ...ERROR_ROWS,
  ...SYNC_ROWS,
  ...PDF_ROWS,
];

const COLUMNS: Readonly<Record<Language, 1 | 2 | 3>> = { "zh-CN": 1, "zh-TW": 2, "en-US": 3 };

function emptyCatalogue(): Record<string, string> {
  return Object.create(null) as Record<string, string>;
}

const catalogues: Record<Language, Record<string, string>> = {
  "zh-CN": emptyCatalogue(),
  "zh-TW": emptyCatalogue(),
  "en-US": emptyCatalogue(),
};

/** Adds rows to all three catalogues (adding the same rows again changes nothing). */
export function addMessageRows(rows: readonly MessageRow[]): void {
  for (const language of LANGUAGES) {
    const catalogue = catalogues[language];
    const column = COLUMNS[language];
    for (const row of rows) catalogue[row[0]] = row[column];
  }
}

addMessageRows(FIRST_SCREEN_ROWS);
addEnglishPlurals(FIRST_SCREEN_PLURALS);

export const messageCatalogues: Readonly<Record<Language, Catalogue>> = Object.freeze(catalogues);
