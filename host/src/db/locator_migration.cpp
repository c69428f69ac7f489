// The "locator-v1" migration: all of it in one write transaction, so a failed run leaves no trace and runs again at
// the next start.
#include "db/locator_migration.hpp"

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/comic_locator_relocation.hpp"
#include "db/library_database.hpp"
#include "db/reader_notes.hpp"
#include "formats/locator.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

// Rewrites the stored locators of reading progress and notes, with a flag per entity saying
// whether its position needs relocation. The entry point at the end opens a connection, starts the
// transaction, checks the marker, then runs the progress pass, the notes pass and the marker
// insert before it commits. Both passes work on that one connection, so their writes belong to its
// transaction, and the first error returns before the commit.
struct ProgressRow {
  std::string publication_id;
  std::string publication_type;
  std::string format;
  std::string locator_json;
  double progression = 0;
};

struct NoteRow {
  std::string id;
  std::string publication_id;
  std::string publication_type;
  std::string format;
  std::string target_kind;
  std::string locator_json;
};

// The inner join supplies type and format from the publication, so a progress row without a
// publication is neither rewritten nor flagged.
LibraryResult<void> migrate_progress(LibraryDatabase& db) {
  auto rows = db.query_rows(
      "SELECT r.publication_id, p.publication_type, p.format, r.locator_json, r.progression "
      "FROM reading_progress r JOIN publication p ON p.id = r.publication_id",
      [](const Row& r) { return ProgressRow{r.text(0), r.text(1), r.text(2), r.text(3), r.real(4)}; });
  if (!rows) return rows.error();
  for (const auto& row : *rows) {
    const NormalizedLocator locator = normalize_locator(row.publication_type, row.format, std::nullopt,
                                                        row.locator_json, row.progression, std::nullopt);
    // A position that needs relocation keeps its stored locator; only its flag is written. The
    // notes pass differs: it stores the normalized text in either case.
    if (!locator.relocation_required) {
      auto updated = db.execute("UPDATE reading_progress SET locator_json = ?2 WHERE publication_id = ?1",
                                row.publication_id, locator.locator_json);
      if (!updated) return updated.error();
    }
    // Runs for both outcomes, so a position that needs no relocation is passed on as false.
    auto flag = upsert_relocation_flag(db, "reading_progress", row.publication_id, locator.relocation_required);
    if (!flag) return flag.error();
  }
  return {};
}

LibraryResult<void> migrate_notes(LibraryDatabase& db) {
  auto rows = db.query_rows(
      "SELECT id, publication_id, publication_type, format, target_kind, locator_json FROM reader_note",
      [](const Row& r) { return NoteRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)}; });
  if (!rows) return rows.error();
  for (const auto& row : *rows) {
    std::optional<VolumePosition> position;
    // Only comic page notes get a volume position. Text that does not parse, or holds no page
    // index, leaves it empty and the note is still normalized; a failed page count query ends the
    // whole migration.
    if (row.publication_type == "comic" && row.target_kind == "page") {
      if (auto parsed = parse_json_strict(row.locator_json)) {
        if (auto index = locator_page_index(*parsed)) {
          auto found = comic_volume_page_counts(db, row.publication_id, *index);
          if (!found) return found.error();
          position = *found;
        }
      }
    }
    // Notes are read without a progression, so 0.0 is passed in its place.
    const NormalizedLocator locator = normalize_locator(row.publication_type, row.format, row.target_kind,
                                                        row.locator_json, 0.0, position);
    auto updated = db.execute("UPDATE reader_note SET locator_json = ?2 WHERE id = ?1", row.id, locator.locator_json);
    if (!updated) return updated.error();
    if (auto flag = upsert_relocation_flag(db, "annotation", row.id, locator.relocation_required); !flag) {
      return flag.error();
    }
  }
  return {};
}

}  // namespace

LibraryResult<void> normalize_stored_locators(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  // Read inside the write transaction, so two starts at once cannot both find the marker absent
  // and run the passes.
  auto done = is_migration_marked(*db, LOCATOR_MIGRATION_MARKER);
  if (!done) return done.error();
  if (*done) return {};  // the transaction rolls back unused
  if (auto progress = migrate_progress(*db); !progress) return progress.error();
  if (auto notes = migrate_notes(*db); !notes) return notes.error();
  // Commits together with the rewritten rows, so the marker never stands without them.
  auto marker = (*tx)->execute("INSERT INTO reader_migration_marker (marker_key, completed_at) VALUES (?1, ?2)",
                               LOCATOR_MIGRATION_MARKER, now_rfc3339_utc());
  if (!marker) return marker.error();
  return tx->commit();
}

}  // namespace brelm
