// The English plural forms of the first screen's texts that count (see plurals.ts).
import { type PluralForms, single, unit } from "../plurals";

export const FIRST_SCREEN_PLURALS: Readonly<Record<string, PluralForms>> = {
  "comicImport.pages": unit("{count} page"),
  "export.originalBytes": unit("{count} file · Original bytes preserved"),
  "service.readerApi.readDaysAgo": single("days", "Read {days} day ago"),
  "service.readerApi.readWeeksAgo": single("weeks", "Read {weeks} week ago"),
  "app.importedItemS": single("length", "Imported {length} item"),
  "app.imported": single("length", "Imported {length} item{value2}{value3}{value4}"),
  "app.deletedItemS": single("length", "Deleted {length} item"),
  "app.movedItemSTo": single("length", "Moved {length} item to {name}"),
  "app.movedItemSToUncategorized": single("length", "Moved {length} item to Uncategorized"),
  "app.onlineImportSCompleted": single("length", "{length} online import completed"),
  "app.onlineImportSCompletedSomeCloudHistoryWillBeRestored": single(
    "length",
    "{length} online import completed. Some cloud history will be restored shortly.",
  ),
  "app.foundNoteSOrHighlightSTheirRecordsAndAccessible": single(
    "length",
    "\nFound {length} note or highlight. Its record and accessible marked images will be preserved before deletion.",
  ),
  "app.deleteManagedItemSTheOriginalFilesWillNotBe": single(
    "length",
    "Delete {length} managed item?\nThe original file will not be deleted.{noteWarning}",
  ),
  "component.importHistoryDialog.importSMayMatchPreviouslyDeletedBooksReadingHistoryIs": single(
    "length",
    "{length} import may match a previously deleted book. Reading history is retained permanently; restore its shelves, progress, statistics, and notes, or skip when uncertain.",
  ),
  "app.importedPdfCoverSWereNotGeneratedUseTheContext": {
    by: ["length", "pdfCoverFailures"],
    forms: {
      "one,one":
        "Imported {length} item; {pdfCoverFailures} PDF cover was not generated. Use the context menu to change a cover",
      "other,one":
        "Imported {length} items; {pdfCoverFailures} PDF cover was not generated. Use the context menu to change a cover",
      "one,other":
        "Imported {length} item; {pdfCoverFailures} PDF covers were not generated. Use the context menu to change a cover",
    },
  },
  "app.titleSContainNotesOrHighlightsTheirRecordsAndAccessible": {
    by: ["size", "length"],
    forms: {
      "one,one":
        "\n{size} title contains {length} note or highlight. Its record and accessible marked images will be preserved before deletion.",
      "one,other":
        "\n{size} title contains {length} notes or highlights. Their records and accessible marked images will be preserved before deletion.",
    },
  },
  "component.importHistoryDialog.noteSHighlightSMinRead": single(
    "noteCount",
    "{value1} · {noteCount} note/highlight · {round} min read",
  ),
  "app.exportedNotesFrom": single("noteCount", "Exported {noteCount} note from “{title}”"),
};
