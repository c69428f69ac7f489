// The English plural forms of the later views' texts that count (see plurals.ts); they come with those views.
import { type PluralForms, single, unit } from "../plurals";

export const LATER_PLURALS: Readonly<Record<string, PluralForms>> = {
  "page.readingStatsPage.days": unit("day"),
  "page.readingStatsPage.sessions2": unit("session"),
  "page.readingStatsPage.titles": unit("title"),
  "component.readingStatsShareDialog.activeDays": unit("active day"),
  "page.readerNotesPage.titles": unit("title"),
  "page.readerNotesPage.notes": unit("note"),
  "page.readerNotesPage.highlights": unit("highlight"),
  "page.readerNotesPage.annotations": unit("annotation"),
  "page.comicReaderPage.volumes": unit("volume"),
  "page.comicReaderPage.pages": unit("page"),
  "upgrade.stats.notes": unit("{count} note"),
  "component.readerNotesShareDialog.notesAndHighlights": single("length", "{length} note or highlight"),
};
