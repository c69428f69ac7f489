// Publication deletion with its history snapshot, the checked removal of the managed folder, and the reading-data
// purge. The snapshot and the delete run in one write transaction; the folder goes only after the commit, so no
// reader sees a publication row whose files are gone.
#include "db/publication_removal.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "db/publication_row.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

struct Snapshot {
  std::string publication_type;
  std::string format;
  std::string title;
  std::string author;
  std::optional<std::string> content_hash;
  std::optional<std::string> content_fingerprint;
  std::optional<std::int64_t> fingerprint_version;
  std::optional<std::string> source_file_name;
  std::optional<std::string> source_file_name_key;
  std::optional<std::string> account_id;
  std::optional<std::string> cloud_publication_id;
  std::optional<std::string> progress_device_id;
  std::optional<std::string> progress_locator_json;
  std::optional<double> progress_progression;
  std::optional<std::int64_t> progress_revision;
  std::optional<std::string> progress_updated_at;
};

// Signed out, the copy's cloud publication is kept without its account: the history stays the signed-out reader's
// to restore, and a copy restored from it goes back to the binding its account keeps (see merge_deleted_history_in).
constexpr const char* SNAPSHOT_SQL =
    "SELECT p.publication_type, p.format,"
    " CASE WHEN p.user_title IS NOT NULL AND p.user_title<>'' THEN p.user_title ELSE p.title END,"
    " CASE WHEN p.user_author IS NOT NULL AND p.user_author<>'' THEN p.user_author ELSE COALESCE(p.author,'') END,"
    " a.content_hash, p.content_fingerprint, p.fingerprint_version, p.source_file_name, p.source_file_name_key,"
    " b.account_id, COALESCE(b.cloud_publication_id, (SELECT o.cloud_publication_id FROM reader_publication_binding o"
    "  WHERE o.local_publication_id=p.id AND NOT EXISTS (SELECT 1 FROM reader_account_cache WHERE is_active=1)"
    "  ORDER BY o.updated_at DESC LIMIT 1)),"
    " r.device_id, r.locator_json, r.progression, r.revision, r.updated_at"
    " FROM publication p JOIN asset a ON a.id=p.source_asset_id"
    " LEFT JOIN reader_publication_binding b ON b.local_publication_id=p.id"
    "  AND b.account_id=(SELECT account_id FROM reader_account_cache WHERE is_active=1 LIMIT 1)"
    " LEFT JOIN reading_progress r ON r.publication_id=p.id"
    " WHERE p.id=?1 LIMIT 1";

Snapshot map_snapshot(const Row& row) {
  return Snapshot{row.text(0),           row.text(1),           row.text(2),           row.text(3),
                  row.optional_text(4),  row.optional_text(5),  row.optional_integer(6), row.optional_text(7),
                  row.optional_text(8),  row.optional_text(9),  row.optional_text(10), row.optional_text(11),
                  row.optional_text(12), row.optional_real(13), row.optional_integer(14), row.optional_text(15)};
}

LibraryResult<std::string> shelf_ids_json(LibraryDatabase& db, std::string_view publication_id) {
  auto ids = db.query_rows(
      "SELECT shelf_id FROM publication_shelf WHERE publication_id=?1 AND is_deleted=0 ORDER BY created_at",
      [](const Row& row) { return row.text(0); }, publication_id);
  if (!ids) return ids.error();
  boost::json::array array;
  for (const auto& id : *ids) array.emplace_back(id);
  return boost::json::serialize(array);
}

LibraryResult<void> write_history_row(LibraryDatabase& db, std::string_view publication_id, Snapshot snapshot,
                                      const std::string& shelves) {
  std::string name = snapshot.source_file_name ? *snapshot.source_file_name
                                               : fallback_source_file_name(snapshot.title, snapshot.format);
  std::string key = snapshot.source_file_name_key ? *snapshot.source_file_name_key
                                                  : fallback_source_file_name_key(name);
  auto written = db.execute(
      "INSERT OR REPLACE INTO reader_deleted_publication_history (publication_id, publication_type, format, title,"
      " author, content_hash, content_fingerprint, fingerprint_version, account_id, cloud_publication_id,"
      " progress_device_id, progress_locator_json, progress_progression, progress_revision, progress_updated_at,"
      " shelf_ids_json, deleted_at, source_file_name, source_file_name_key)"
      " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)",
      publication_id, snapshot.publication_type, snapshot.format, snapshot.title, snapshot.author,
      snapshot.content_hash, snapshot.content_fingerprint, snapshot.fingerprint_version, snapshot.account_id,
      snapshot.cloud_publication_id, snapshot.progress_device_id, snapshot.progress_locator_json,
      snapshot.progress_progression, snapshot.progress_revision, snapshot.progress_updated_at, shelves,
      now_rfc3339_utc(), name, key);
  if (!written) return written.error();
  return {};
}

// Steps inside the transaction; returns whether the asset row was deleted.
LibraryResult<bool> delete_rows(LibraryDatabase& db, std::string_view publication_id) {
  auto snapshot = db.query_row(SNAPSHOT_SQL, map_snapshot, publication_id);
  if (!snapshot) return snapshot.error();
  auto shelves = shelf_ids_json(db, publication_id);
  if (!shelves) return shelves.error();
  auto asset_id = db.query_row("SELECT source_asset_id FROM publication WHERE id=?1",
                               [](const Row& row) { return row.text(0); }, publication_id);
  if (!asset_id) return asset_id.error();
  if (auto ok = write_history_row(db, publication_id, std::move(*snapshot), *shelves); !ok) return ok.error();
  if (auto ok = db.execute("DELETE FROM reader_cover_upload_task WHERE local_publication_id=?1", publication_id);
      !ok)
    return ok.error();
  if (auto ok = db.execute("DELETE FROM publication WHERE id=?1", publication_id); !ok) return ok.error();
  auto removed = db.execute(
      "DELETE FROM asset WHERE id=?1 AND NOT EXISTS"
      " (SELECT 1 FROM publication WHERE source_asset_id=?1 OR cover_asset_id=?1)",
      *asset_id);
  if (!removed) return removed.error();
  return *removed > 0;
}

}  // namespace

std::string fallback_source_file_name_key(std::string_view name) {
  std::string key = trim_unicode_space(name);
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

LibraryResult<std::optional<std::filesystem::path>> delete_publication(const AppState& state,
                                                                       std::string_view publication_id,
                                                                       const NotePageSources& sources) {
  // Not strict: the usual reason to delete a comic is a package that no longer reads, and that must not block it.
  NoteImageRefresh refresh{std::string(publication_id), false, false};
  if (auto ok = refresh_page_note_images(state, refresh, sources); !ok) return ok.error();

  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  auto managed = db->query_optional(
      "SELECT a.managed_relative_path FROM publication p JOIN asset a ON a.id=p.source_asset_id WHERE p.id=?1",
      [](const Row& row) { return row.text(0); }, publication_id);
  if (!managed) return managed.error();
  if (!*managed) return std::optional<std::filesystem::path>{};
  auto asset_deleted = delete_rows(*db, publication_id);
  if (!asset_deleted) return asset_deleted.error();
  if (auto ok = tx->commit(); !ok) return ok.error();
  if (!*asset_deleted) return std::optional<std::filesystem::path>{};
  auto file = join_data_root(state.data_root, **managed);
  if (!file) return std::optional<std::filesystem::path>{};  // a stored path that leaves the data root names no folder
  return std::optional<std::filesystem::path>{file->parent_path()};
}

LibraryResult<bool> remove_publication_folder(const AppState& state, const std::filesystem::path& folder) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return false;
    return LibraryError::io(ec);
  }
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (status.type() != std::filesystem::file_type::directory) return false;
  if (!is_strictly_inside(folder, state.data_root / "library")) return false;
  std::filesystem::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return LibraryError::io(ec);
  return true;
}

LibraryResult<void> remove_publication_from_library(const AppState& state, std::string_view publication_id,
                                                    const NotePageSources& sources) {
  auto folder = delete_publication(state, publication_id, sources);
  if (!folder) return folder.error();
  if (!*folder) return {};
  auto removed = remove_publication_folder(state, **folder);
  if (!removed) return removed.error();
  return {};
}

LibraryResult<void> purge_publication_reading_data(WriteTransaction& tx, std::string_view publication_id) {
  return purge_publication_reading_data(tx.connection(), publication_id);
}

LibraryResult<void> purge_publication_reading_data(LibraryDatabase& db, std::string_view publication_id) {
  // An empty id would match every conflict by substring.
  if (publication_id.empty()) return {};
  auto notes = db.query_rows("SELECT id FROM reader_note WHERE publication_id=?1",
                             [](const Row& row) { return row.text(0); }, publication_id);
  if (!notes) return notes.error();
  for (const auto& note_id : *notes) {
    // Note conflicts are keyed by the note's cloud id: they go before the binding that names it.
    for (const char* sql : {"DELETE FROM reader_sync_conflict WHERE entity_type='ANNOTATION' AND EXISTS (SELECT 1"
                            " FROM reader_entity_binding b WHERE b.account_id=reader_sync_conflict.account_id"
                            " AND b.entity_type='ANNOTATION' AND b.local_entity_id=?1"
                            " AND b.cloud_entity_id=reader_sync_conflict.entity_id)",
                            "DELETE FROM reader_sync_outbox WHERE entity_type='annotation' AND entity_id=?1",
                            "DELETE FROM reader_entity_binding WHERE entity_type='ANNOTATION' AND local_entity_id=?1",
                            "DELETE FROM reader_account_entity_sync_metadata"
                            " WHERE entity_type='annotation' AND entity_id=?1"}) {
      if (auto ok = db.execute(sql, note_id); !ok) return ok.error();
    }
  }
  // Reading time is recorded as activity components "<publication>:<device>:<day>:<epoch>"; leaving them would push
  // the purged time again. The id is matched by its prefix, never as a LIKE pattern.
  static constexpr const char* STATEMENTS[] = {
      "DELETE FROM reader_sync_outbox WHERE entity_id=?1 AND entity_type IN ('reading_progress','reading_activity')",
      "DELETE FROM reader_sync_outbox WHERE entity_type='activity_component'"
      " AND substr(entity_id,1,length(?1)+1)=?1||':'",
      "DELETE FROM reader_note WHERE publication_id=?1",
      "DELETE FROM reading_progress WHERE publication_id=?1",
      "DELETE FROM reader_activity_local_component WHERE publication_id=?1",
      "DELETE FROM reader_statistic_epoch WHERE publication_id=?1",
      "DELETE FROM reading_activity_day WHERE publication_id=?1",
      "DELETE FROM reading_statistic WHERE publication_id=?1",
      // The book's "read N days ago" comes from this time: a reset book was never opened as far as it knows.
      "UPDATE publication SET last_opened_at=NULL WHERE id=?1",
      "DELETE FROM reader_sync_conflict WHERE entity_type IN ('PROGRESS','ANNOTATION')"
      " AND (entity_id=?1 OR instr(COALESCE(local_json,''),?1)>0)",
      // Progress conflicts are keyed by the cloud publication id of the account that raised them; left behind,
      // a later "REMOTE" choice would write the other side's position onto the purged book.
      "DELETE FROM reader_sync_conflict WHERE entity_type='PROGRESS' AND EXISTS (SELECT 1"
      " FROM reader_publication_binding b WHERE b.account_id=reader_sync_conflict.account_id"
      " AND b.local_publication_id=?1 AND b.cloud_publication_id=reader_sync_conflict.entity_id)",
  };
  for (const char* sql : STATEMENTS) {
    if (auto ok = db.execute(sql, publication_id); !ok) return ok.error();
  }
  return {};
}

}  // namespace brelm
