// Staging the first-sync snapshot and comparing it with the library (see first_sync_staging.hpp).
#include "sync/first_sync_staging.hpp"

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "core/record_bounds.hpp"
#include "platform/clock.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_snapshot.hpp"

namespace brelm {

namespace json = boost::json;

namespace {

// Changes A to Z only, whatever the locale, so the bytes of other UTF-8 characters pass through
// unaltered.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A snapshot that is no object, a missing key and a value of another type all give an empty
// string, so callers need no error path.
std::string string_member(const json::value& snapshot, std::string_view key) {
  const auto* object = snapshot.if_object();
  const auto* member = object ? object->if_contains(key) : nullptr;
  return member && member->is_string() ? std::string(member->get_string()) : std::string();
}

std::string text_or_fallback(const json::value& snapshot, std::string_view first, std::string_view second) {
  if (auto text = snapshot_text(snapshot, first)) return *text;
  return snapshot_text(snapshot, second).value_or("");
}

// Turns one staging row into a record that can be compared with local ones. Columns are read by
// index, so the order must stay that of the SELECT in list_staged_publications.
CloudPublicationRecord staged_record(const Row& r) {
  CloudPublicationRecord record;
  record.id = r.text(0);
  record.entity_version = r.integer(1);
  record.server_seq = r.integer(2);
  // A snapshot that is not an object cannot carry "tombstone"; it reads as an empty one.
  json::value snapshot = json::object();
  // Text that does not parse is treated the same way: the publication keeps its id and versions
  // and is still counted, but has no content hash to match by.
  if (auto parsed = parse_json_strict(r.text_view(3)); parsed && parsed->is_object()) snapshot = std::move(*parsed);
  // The staged operation overrides whatever the snapshot itself says under this key; bind_one
  // relies on it to recognise a deleted cloud book.
  snapshot.as_object()["tombstone"] = r.text_view(4) == "DELETE";

  const auto* type = snapshot.as_object().if_contains("publicationType");
  record.publication_type = type && type->is_string() ? ascii_lower(std::string(type->get_string())) : "";
  record.source_file_name = bounded_text(snapshot_text(snapshot, "sourceFileName").value_or(""), FILE_NAME_CHARACTERS);
  record.source_file_name_key =
      bounded_text(snapshot_text(snapshot, "sourceFileNameKey").value_or(""), FILE_NAME_CHARACTERS);
  record.title = bounded_text(text_or_fallback(snapshot, "userTitle", "title"), TITLE_CHARACTERS);
  record.author = bounded_text(text_or_fallback(snapshot, "userAuthor", "author"), AUTHOR_CHARACTERS);
  record.resource_sync_policy = string_member(snapshot, "resourceSyncPolicy");
  record.cloud_file_state = string_member(snapshot, "cloudFileState");
  // The hash stays optional instead of falling back to an empty string, and has_same_content_hash
  // treats a missing one as equal to nothing.
  record.content_hash = snapshot_text(snapshot, "contentHash");
  record.content_fingerprint = snapshot_text(snapshot, "contentFingerprint");
  record.fingerprint_version = snapshot_integer(snapshot, "fingerprintVersion");
  // Moved last, because every field above is read from it.
  record.snapshot = std::move(snapshot);
  return record;
}

// The subtraction is unsigned, so without the test 3 minus 5 would wrap to a huge count instead of
// giving 0.
std::uint32_t minus_floor_zero(std::size_t a, std::size_t b) {
  return a > b ? static_cast<std::uint32_t>(a - b) : 0;
}

// Counts both sides from the first match of each local book. With 3 local and 4 cloud books, one
// pair of equal content and one pair matched by name alone, it gives 1 strong match, 1 local only
// and 2 cloud only. Unlike bind_one it does not reserve a match, so two local books may point to
// one cloud book, which the set then counts once.
BootstrapSummaryDto summarise(std::string_view account_id, const std::vector<LocalPublicationRecord>& locals,
                              const std::vector<CloudPublicationRecord>& staged) {
  std::set<std::string> matched_local;
  std::set<std::string> matched_cloud;
  // A pair matched by its file name alone is the user's question, not a match of content: only pairs of the same
  // content count as matched books, while both sides of a pair still count as one book for the two "only" figures.
  std::size_t same_content = 0;
  for (const auto& local : locals) {
    if (const auto* match = first_staged_match(local, staged)) {
      matched_local.insert(local.id);
      matched_cloud.insert(match->id);
      if (has_same_content_hash(local, *match)) ++same_content;
    }
  }
  BootstrapSummaryDto summary;
  summary.account_id = std::string(account_id);
  summary.local_publication_count = static_cast<std::uint32_t>(locals.size());
  summary.cloud_publication_count = static_cast<std::uint32_t>(staged.size());
  summary.strong_match_count = static_cast<std::uint32_t>(same_content);
  summary.local_only_count = minus_floor_zero(locals.size(), matched_local.size());
  summary.cloud_only_count = minus_floor_zero(staged.size(), matched_cloud.size());
  // The two figures overlap: a comic package whose file is READY adds to both, while one that is
  // not ready adds to the comic count only.
  for (const auto& cloud : staged) {
    const bool packaged = cloud.resource_sync_policy == "BOOK_FILE" || cloud.resource_sync_policy == "COMIC_PACKAGES";
    if (packaged && cloud.cloud_file_state == "READY") ++summary.ready_ebook_count;
    if (cloud.resource_sync_policy == "COMIC_PACKAGES") ++summary.comic_shadow_count;
  }
  // Pairs matched without equal content are not counted here; stage_bootstrap_rows lists the open
  // ones in `filename_conflicts`.
  summary.weak_match_count = 0;
  return summary;
}

LibraryResult<void> replace_staging(LibraryDatabase& db, std::string_view account_id, const SnapshotRows& rows) {
  // The earlier snapshot must go first, or entities missing from the new one would linger and be
  // applied at the confirmation.
  auto cleared = db.execute("DELETE FROM reader_sync_staging WHERE account_id = ?1", account_id);
  if (!cleared) return cleared.error();
  // A plain insert: a snapshot that lists one entity twice is a broken snapshot, not a newer state.
  return rows([&](const StagedSnapshotRow& row) -> LibraryResult<void> {
    auto inserted = db.execute(
        "INSERT INTO reader_sync_staging (account_id, server_seq, entity_type, entity_id, operation, "
        "entity_version, snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        account_id, row.server_seq, row.entity_type, row.entity_id, row.operation, row.entity_version,
        row.snapshot_json);
    if (!inserted) return inserted.error();
    return {};
  });
}

// Phase, cursor and summary are written in one statement, and awaiting_cursor depends on finding
// them together. An earlier failure is wiped by resetting the retry count and the error key.
LibraryResult<void> store_awaiting_runtime(LibraryDatabase& db, std::string_view account_id, std::int64_t cursor,
                                           const std::string& summary_json) {
  auto stored = db.execute(
      "INSERT INTO reader_sync_runtime (account_id, phase, retry_count, staged_cursor, summary_json, updated_at) "
      "VALUES (?1, 'AWAITING_CONFIRMATION', 0, ?2, ?3, ?4) ON CONFLICT (account_id) DO UPDATE SET "
      "phase = excluded.phase, retry_count = 0, last_error_key = NULL, staged_cursor = excluded.staged_cursor, "
      "summary_json = excluded.summary_json, updated_at = excluded.updated_at",
      account_id, cursor, summary_json, now_rfc3339_utc());
  if (!stored) return stored.error();
  return {};
}

}  // namespace

LibraryResult<std::vector<CloudPublicationRecord>> list_staged_publications(LibraryDatabase& db,
                                                                            std::string_view account_id) {
  // Deletions are listed too; the operation is selected last so that staged_record can mark them.
  return db.query_rows(
      "SELECT entity_id, entity_version, server_seq, snapshot_json, operation FROM reader_sync_staging "
      "WHERE account_id = ?1 AND entity_type = 'PUBLICATION'",
      staged_record, account_id);
}

// The result points into `staged` and is valid only while that vector lives unchanged; null means
// no match.
const CloudPublicationRecord* first_staged_match(const LocalPublicationRecord& local,
                                                 const std::vector<CloudPublicationRecord>& staged) {
  for (const auto& cloud : staged)
    if (is_same_publication(local, cloud)) return &cloud;
  return nullptr;
}

// A missing or empty hash equals nothing, not even another empty one, so two books without hashes
// are never taken for the same content.
bool has_same_content_hash(const PublicationRecord& a, const PublicationRecord& b) {
  return a.content_hash && b.content_hash && !a.content_hash->empty() && *a.content_hash == *b.content_hash;
}

// Lists the pairs that need the user's word: matched as the same publication, not yet bound to
// each other, and without equal hashes. Hashes "a1" and "b2" under one file name make a pair; "a1"
// on both sides does not. Staging and confirmation both call it, so a change here alters which
// answers are accepted.
LibraryResult<std::vector<BootstrapFilenameConflictDto>> find_filename_conflicts(
    LibraryDatabase& db, std::string_view account_id, const std::vector<LocalPublicationRecord>& locals,
    const std::vector<CloudPublicationRecord>& staged) {
  std::vector<BootstrapFilenameConflictDto> conflicts;
  for (const auto& local : locals) {
    const auto* cloud = first_staged_match(local, staged);
    if (!cloud) continue;
    auto bound = publication_binding_exists(db, account_id, local.id, cloud->id);
    if (!bound) return bound.error();
    if (*bound || has_same_content_hash(local, *cloud)) continue;
    conflicts.push_back(BootstrapFilenameConflictDto{local.id, cloud->id, local.source_file_name, local.title,
                                                     cloud->title, cloud->cloud_file_state});
  }
  return conflicts;
}

LibraryResult<BootstrapSummaryDto> stage_bootstrap_snapshot(const AppState& state, std::string_view account_id,
                                                            const std::vector<RemoteChange>& changes,
                                                            std::int64_t cursor) {
  return stage_bootstrap_rows(state, account_id, snapshot_rows_of(changes), cursor);
}

// Replaces the staging, compares it with the library and stores the waiting state in one
// transaction, so a failure at any step keeps the previous snapshot and its summary.
LibraryResult<BootstrapSummaryDto> stage_bootstrap_rows(const AppState& state, std::string_view account_id,
                                                        const SnapshotRows& rows, std::int64_t cursor) {
  auto db = open_connection(state);
  if (!db) return db.error();
  BootstrapSummaryDto summary;
  auto staged = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    if (auto replaced = replace_staging(c, account_id, rows); !replaced) return replaced.error();
    auto locals = load_local_publication(c);
    if (!locals) return locals.error();
    // The publications are read back from the table just filled, since `rows` only hands them over
    // one at a time.
    auto clouds = list_staged_publications(c, account_id);
    if (!clouds) return clouds.error();
    summary = summarise(account_id, *locals, *clouds);
    auto conflicts = find_filename_conflicts(c, account_id, *locals, *clouds);
    if (!conflicts) return conflicts.error();
    // The pairs must be in place before the summary is serialised below, or the stored text would
    // lack the questions the returned summary holds.
    summary.filename_conflicts = std::move(*conflicts);
    std::string summary_json;
    // An exception from serialising becomes an error result, which ends the transaction the same
    // way as a failed statement.
    try {
      summary_json = write_record_text(summary);
    } catch (const std::exception&) {
      return LibraryError::other(BOOTSTRAP_SUMMARY_FAILED_TEXT);
    }
    return store_awaiting_runtime(c, account_id, cursor, summary_json);
  });
  if (!staged) return staged.error();
  return summary;
}

}  // namespace brelm
