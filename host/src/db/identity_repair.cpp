// Candidates are read in full before any change, newest completed task first; only that task of each publication
// counts. Names that cannot be used (not a string, a path, a staging name, no key, a key another publication holds)
// leave their publication as it is: data from a remote server must never stop the start-up.
#include "db/identity_repair.hpp"

#include <boost/json.hpp>

#include <set>

#include "db/library_database.hpp"
#include "db/schema_migration.hpp"
#include "formats/file_name_key.hpp"
#include "platform/clock.hpp"
#include "sync/first_sync_appliers.hpp"
#include "sync/statistics_rebuild.hpp"

namespace brelm {
namespace {

// Works as a threshold, not an exact match: a database already at 29 counts as past this step, so
// there the marker alone decides whether the repair runs.
constexpr std::int64_t REPAIR_VERSION = 28;

// One row of the candidate query. content_hash is equal for the finished task and the
// publication's present source asset, so the remote name describes the file that is stored now.
struct Candidate {
  std::string publication_id;
  std::string remote_ref_json;
  std::string content_hash;
};

struct CloudNames {
  std::string title;
  std::string author;
};

// Yields the remote name unchanged, or none. Parsing reports through the error code, so malformed
// JSON means "no name" and does not throw out of the repair.
std::optional<std::string> usable_remote_name(const std::string& remote_ref_json) {
  boost::system::error_code ec;
  auto value = boost::json::parse(remote_ref_json, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* name = value.as_object().if_contains("name");
  if (!name || !name->is_string()) return std::nullopt;
  std::string text(name->as_string());
  if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos) return std::nullopt;
  // Tests the start only and respects case: "content.epub" is refused, while "contents.epub" and
  // "my content.epub" pass.
  if (text.rfind("content.", 0) == 0) return std::nullopt;
  return text;
}

// Runs once the caller has found the key free. The steps build on each other: cloud names,
// publication row, its copies, the merge, then the sync record. An error at any step is returned
// and ends the whole repair.
LibraryResult<void> repair_one(WriteTransaction& tx, const Candidate& c, const std::string& name,
                               const std::string& key, const SyncChangeHooks& hooks) {
  LibraryDatabase& db = tx.connection();
  // A binding alone is not enough: hash and new key must both agree, or the entry of a different
  // file could lend its title. The active account's entry comes first, then the lowest account id.
  // Without an active account the comparison is NULL, every row gets 1 and the account id decides.
  auto cloud = db.query_optional(
      "SELECT COALESCE(c.title,''), COALESCE(c.author,'') FROM reader_publication_binding b"
      " JOIN reader_cloud_publication_cache c ON c.account_id=b.account_id"
      "  AND c.cloud_publication_id=b.cloud_publication_id"
      " WHERE b.local_publication_id=?1 AND c.content_hash=?2 AND c.source_file_name_key=?3"
      " ORDER BY CASE WHEN b.account_id=(SELECT account_id FROM reader_account_cache WHERE is_active=1 LIMIT 1)"
      " THEN 0 ELSE 1 END, b.account_id LIMIT 1",
      [](const Row& row) { return CloudNames{row.text(0), row.text(1)}; }, c.publication_id, c.content_hash, key);
  if (!cloud) return cloud.error();
  // An entry without a title counts like no entry here: "Book.v2.epub" then gives "Book.v2". The
  // author has no such fallback.
  const std::string title = *cloud && !(*cloud)->title.empty() ? (*cloud)->title : file_name_stem(name);
  const std::string author = *cloud ? (*cloud)->author : std::string();
  auto updated = db.execute(
      "UPDATE publication SET source_file_name=?2, source_file_name_key=?3,"
      " title=CASE WHEN title='content' THEN ?4 ELSE title END,"
      " author=CASE WHEN author='' THEN ?5 ELSE author END WHERE id=?1",
      c.publication_id, name, key, title, author);
  if (!updated) return updated.error();
  // Must follow the update above, because both statements read the publication row back; run
  // earlier they would copy the placeholder. A title or author set by the user wins over the
  // imported one.
  for (const char* sql :
       {"UPDATE reading_statistic SET (title, author) = (SELECT"
        " CASE WHEN user_title IS NOT NULL AND user_title<>'' THEN user_title ELSE title END,"
        " CASE WHEN user_author IS NOT NULL AND user_author<>'' THEN user_author ELSE COALESCE(author,'') END"
        " FROM publication WHERE id=?1) WHERE publication_id=?1",
        "UPDATE reader_note SET (publication_title, publication_author) = (SELECT"
        " CASE WHEN user_title IS NOT NULL AND user_title<>'' THEN user_title ELSE title END,"
        " CASE WHEN user_author IS NOT NULL AND user_author<>'' THEN user_author ELSE COALESCE(author,'') END"
        " FROM publication WHERE id=?1) WHERE publication_id=?1"}) {
    if (auto ok = db.execute(sql, c.publication_id); !ok) return ok.error();
  }
  // With its real name the book can now be recognised as a copy of one read before under the account: that
  // copy's reading history joins it here, in the repair's own transaction.
  if (auto merged = merge_publication_statistics(db, c.publication_id, apply_merged_activity); !merged)
    return merged.error();
  // Uses the same transaction, so the recorded change and the repaired rows are kept or undone
  // together.
  return hooks.publication_change(tx, c.publication_id, "publication", c.publication_id, "upsert", std::nullopt);
}

LibraryResult<void> repair_in(WriteTransaction& tx, std::int64_t version, const SyncChangeHooks& hooks) {
  LibraryDatabase& db = tx.connection();
  auto candidates = db.query_rows(
      "SELECT p.id, t.remote_ref_json, a.content_hash FROM publication p"
      " JOIN asset a ON a.id=p.source_asset_id"
      " JOIN online_import_task t ON t.imported_publication_id=p.id AND t.content_hash=a.content_hash"
      " WHERE p.source_file_name GLOB 'content.*' AND t.import_committed_at IS NOT NULL AND t.state='COMPLETED'"
      " ORDER BY t.completed_at DESC",
      [](const Row& row) { return Candidate{row.text(0), row.text(1), row.text(2)}; });
  if (!candidates) return candidates.error();
  std::set<std::string> seen;
  for (const auto& c : *candidates) {
    // The id is noted before the name is checked, so an unusable newest name does not let an older
    // task step in.
    if (!seen.insert(c.publication_id).second) continue;
    auto name = usable_remote_name(c.remote_ref_json);
    if (!name) continue;
    auto key = file_name_key(*name);
    if (!key) continue;
    // Asked afresh for each candidate, so it sees keys given out earlier in this loop: of two
    // placeholders with one remote name, the first takes it and the second stays as it is.
    auto taken = db.query_row("SELECT EXISTS(SELECT 1 FROM publication WHERE source_file_name_key=?1 AND id<>?2)",
                              [](const Row& row) { return row.integer(0) != 0; }, *key, c.publication_id);
    if (!taken) return taken.error();
    if (*taken) continue;
    if (auto ok = repair_one(tx, c, *name, *key, hooks); !ok) return ok.error();
  }
  // Written even when candidates were skipped or none existed, so later starts do not try them
  // again. OR IGNORE keeps a marker that is already there.
  auto marked = db.execute("INSERT OR IGNORE INTO reader_migration_marker (marker_key, completed_at) VALUES (?1, ?2)",
                           IDENTITY_REPAIR_MARKER, now_rfc3339_utc());
  if (!marked) return marked.error();
  if (version < REPAIR_VERSION) return db.set_user_version(REPAIR_VERSION);
  return {};
}

}  // namespace

// "a.b.epub" gives "a.b" and ".epub" stays whole, so only an empty name gives an empty stem.
std::string file_name_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

LibraryResult<void> repair_online_import_identity(const AppState& state, const SyncChangeHooks& hooks) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto version = db->user_version();
  if (!version) return version.error();
  auto marked = is_migration_marked(*db, IDENTITY_REPAIR_MARKER);
  if (!marked) return marked.error();
  // Either condition alone still leads to a run: version 29 without the marker, or 27 with it.
  if (*version >= REPAIR_VERSION && *marked) return {};
  return with_write_transaction(*db, [&](WriteTransaction& tx) { return repair_in(tx, *version, hooks); });
}

}  // namespace brelm
