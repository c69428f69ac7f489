// The texts of the views the library window's first screen does not show: imported by the code of each of those
// views (the pages behind the side rail, the add-books dialog, the reader window's frame), so that the texts are in
// the catalogues once that code has loaded, and the first screen's script does not carry them.
import { addMessageRows } from "./catalogues";
import { LATER_PLURALS } from "./messages/laterPlurals";
import { addEnglishPlurals } from "./plurals";
import { ACCOUNT_ROWS } from "./messages/accountMessages";
import { BOOK_CHROME_ROWS } from "./messages/bookChromeMessages";
import { COMIC_ROWS } from "./messages/comicMessages";
import { EPUB_ROWS } from "./messages/epubMessages";
import { NOTES_ROWS } from "./messages/notesMessages";
import { ONLINE_IMPORT_ROWS } from "./messages/onlineImportMessages";
import type { MessageRow } from "./messages/rows";
import { SEARCH_ROWS } from "./messages/searchMessages";
import { SETTINGS_ROWS } from "./messages/settingsMessages";

export const LATER_ROWS: readonly MessageRow[] = [
  ...NOTES_ROWS,
  ...SETTINGS_ROWS,
  ...ACCOUNT_ROWS,
  ...COMIC_ROWS,
  ...BOOK_CHROME_ROWS,
  ...EPUB_ROWS,
  ...SEARCH_ROWS,
  ...ONLINE_IMPORT_ROWS,
];

addMessageRows(LATER_ROWS);
addEnglishPlurals(LATER_PLURALS);
