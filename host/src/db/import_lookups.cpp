// Import lookups by file-name key, the deleted-history candidate and the managed-path checks.
#include "db/import_lookups.hpp"

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "db/publication_records.hpp"

namespace brelm {
namespace {

// The part of `path` below the data root as "/"-separated text, or none when it is not strictly inside. Both are
// normalised first, so ".." parts cannot climb out of the root after passing the comparison.
std::optional<std::string> relative_to_data_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Works on the text alone: nothing needs to exist on disk, and symbolic links are not resolved.
  // With the root "/data/root", the path "/data/root/a/../../x" becomes "/data/x" and fails the
  // comparison below.
  const auto normal_root = root.lexically_normal();
  const auto normal_path = path.lexically_normal();
  if (!normal_path.is_absolute()) return std::nullopt;
  auto r = normal_root.begin();
  auto p = normal_path.begin();
  // Compares whole components, so "/data/root2/x" is not taken as inside "/data/root", which a
  // plain string prefix would allow. A path shorter than the root runs out first and gives none.
  for (; r != normal_root.end(); ++r) {
    if (r->empty()) continue;  // the trailing separator of "/data/root/"
    if (p == normal_path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  std::string out;
  for (; p != normal_path.end(); ++p) {
    const std::string part = path_text(*p);
    // A folder given with a trailing separator ends in an empty component. Dropping it makes
    // "books/" and "books" the same result, and the LIKE pattern relies on there being no final
    // slash.
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::nullopt;  // the data root itself is no managed file or folder
  // Mirrors the REPLACE that both path queries apply to managed_relative_path. If only one side
  // were converted, a name containing a backslash could never compare equal.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Matches whatever lies below the folder, for a LIKE with ESCAPE '\'. "books/a_b" becomes
// "books/a\_b/%"; unescaped, the "_" would also match "books/axb/". The slash before "%" keeps the
// sibling "books/a_bc/" out.
std::string like_prefix_pattern(std::string_view folder) {
  std::string out;
  for (char c : folder) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out + "/%";
}

}  // namespace

// Opens a connection of its own, which does not see rows another transaction has yet to commit.
// Code inside a write transaction needs the overload that takes the connection.
LibraryResult<std::optional<PublicationSummary>> find_publication_by_file_name_key(const AppState& state,
                                                                                   std::string_view key) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return find_publication_by_file_name_key(*db, state.data_root, key);
}

LibraryResult<std::optional<PublicationSummary>> find_publication_by_file_name_key(
    LibraryDatabase& db, const std::filesystem::path& data_root, std::string_view key) {
  auto id = db.query_optional("SELECT id FROM publication WHERE source_file_name_key = ?1 LIMIT 1",
                              [](const Row& r) { return r.text(0); }, key);
  if (!id) return id.error();
  // No match is a success that holds an empty optional; an error means the query failed. Callers
  // have to test the result first and the optional second.
  if (!*id) return std::optional<PublicationSummary>();
  return get_publication_summary(db, data_root, **id);
}

// Needs no data root, unlike the local lookup, since the record is built from the catalogue row
// alone.
LibraryResult<std::optional<PublicationSummary>> find_cloud_publication_by_file_name_key(const AppState& state,
                                                                                         std::string_view key) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return find_cloud_publication_by_file_name_key(*db, key);
}

LibraryResult<std::optional<PublicationSummary>> find_cloud_publication_by_file_name_key(LibraryDatabase& db,
                                                                                         std::string_view key) {
  // Ordered by cloud id so that, of several entries with one name, the same one comes back every time.
  return db.query_optional(
      "SELECT c.cloud_publication_id, c.publication_type, c.format, c.title, c.author, c.source_file_name "
      "FROM reader_cloud_publication_cache c JOIN reader_account_cache a ON a.account_id = c.account_id "
      "WHERE a.is_active = 1 AND c.source_file_name_key = ?1 AND c.deleted_at IS NULL "
      "ORDER BY c.cloud_publication_id LIMIT 1",
      [](const Row& r) {
        PublicationSummary s;
        s.id = "cloud:" + r.text(0);
        s.kind = r.text(1);
        s.format = r.text(2);
        s.title = r.text(3);
        // Author and file name may be NULL in the cache and become empty strings; the other
        // columns are read as required text.
        s.author = r.optional_text(4).value_or("");
        s.cover_source = "CLOUD_CUSTOM";
        s.source_file_name = r.optional_text(5).value_or("");
        return s;
      },
      key);
}

LibraryResult<std::optional<ImportHistoryCandidate>> find_deleted_history_candidate(const AppState& state,
                                                                                    std::string_view publication_type,
                                                                                    std::string_view format,
                                                                                    std::string_view content_hash,
                                                                                    std::string_view file_name_key) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return find_deleted_history_candidate(*db, publication_type, format, content_hash, file_name_key);
}

// Type and format must agree even when the hash does. A hash match is offered even if nothing else
// was kept, whereas a match by name alone needs a reading position, a live note, a statistic or a
// local activity component.
LibraryResult<std::optional<ImportHistoryCandidate>> find_deleted_history_candidate(LibraryDatabase& db,
                                                                                    std::string_view publication_type,
                                                                                    std::string_view format,
                                                                                    std::string_view content_hash,
                                                                                    std::string_view file_name_key) {
  // History without an account is open to whoever is signed in; with no active account the
  // subselect is NULL and only such history passes. In the ordering, a hash match (1) precedes a
  // name match (0). julianday compares instants, not text: 01:00+02:00 lies an hour before 00:00Z
  // although it sorts later as text. Rows without a position time come last within their group.
  return db.query_optional(
      "SELECT h.publication_id, h.title, h.author, h.format, "
      "CASE WHEN h.content_hash = ?3 THEN 'CONTENT_HASH' ELSE 'FILE_NAME' END, "
      "h.progress_locator_json IS NOT NULL, "
      "(SELECT COUNT(*) FROM reader_note n WHERE n.publication_id = h.publication_id AND n.is_deleted = 0), "
      "COALESCE((SELECT s.total_seconds FROM reading_statistic s WHERE s.publication_id = h.publication_id), 0) "
      "FROM reader_deleted_publication_history h "
      "WHERE h.publication_type = ?1 AND h.format = ?2 "
      "AND (h.content_hash = ?3 OR h.source_file_name_key = ?4) "
      "AND (h.account_id IS NULL OR h.account_id = (SELECT account_id FROM reader_account_cache WHERE is_active = 1)) "
      "AND (h.content_hash = ?3 OR h.progress_locator_json IS NOT NULL "
      "OR EXISTS (SELECT 1 FROM reader_note n WHERE n.publication_id = h.publication_id AND n.is_deleted = 0) "
      "OR EXISTS (SELECT 1 FROM reading_statistic s WHERE s.publication_id = h.publication_id) "
      "OR EXISTS (SELECT 1 FROM reader_activity_local_component c WHERE c.publication_id = h.publication_id)) "
      "ORDER BY (h.content_hash = ?3) DESC, julianday(h.progress_updated_at) DESC, h.deleted_at DESC LIMIT 1",
      [](const Row& r) {
        ImportHistoryCandidate c;
        c.publication_id = r.text(0);
        c.title = r.text(1);
        c.author = r.optional_text(2).value_or("");
        c.format = r.text(3);
        // A row that matches by both hash and name reports CONTENT_HASH, as the CASE tests the
        // hash first.
        c.match_kind = r.text(4);
        c.has_progress = r.integer(5) != 0;
        // Clamped before the cast, because a negative number would wrap to a huge unsigned one: -1
        // would become 18446744073709551615. The seconds below are treated the same way.
        c.note_count = static_cast<std::uint64_t>(std::max<std::int64_t>(r.integer(6), 0));
        c.total_reading_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(r.integer(7), 0));
        return c;
      },
      publication_type, format, content_hash, file_name_key);
}

// History stored without an account joins no account row and gives false here, even though
// find_deleted_history_candidate may offer it. The same holds when nobody is signed in.
LibraryResult<bool> is_history_of_named_cloud_publication(LibraryDatabase& db,
                                                          const ImportHistoryCandidate& candidate,
                                                          const std::optional<std::string>& cloud_id) {
  if (!cloud_id) return false;
  return db.query_row(
      "SELECT EXISTS (SELECT 1 FROM reader_deleted_publication_history h JOIN reader_account_cache a "
      "ON a.account_id = h.account_id WHERE a.is_active = 1 AND h.publication_id = ?1 "
      "AND h.cloud_publication_id = ?2)",
      [](const Row& r) { return r.integer(0) != 0; }, candidate.publication_id, *cloud_id);
}

// A path outside the data root is an error, not false, so a caller cannot mistake it for a file
// that is merely unused. The comparison is for one exact file; a folder path does not match the
// files below it. An asset row counts only while a publication has it as its source.
LibraryResult<bool> is_managed_path_referenced(const AppState& state, const std::filesystem::path& absolute_path) {
  auto relative = relative_to_data_root(state.data_root, absolute_path);
  if (!relative) return LibraryError::other(MANAGED_FILE_OUTSIDE_DATA_ROOT);
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_row(
      "SELECT EXISTS (SELECT 1 FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE REPLACE(a.managed_relative_path, '\\', '/') = ?1)",
      [](const Row& r) { return r.integer(0) != 0; }, *relative);
}

// Ask while the publication's row still exists: without it the subselect is NULL, no row passes
// the "<>" test and the answer is false. Publications on the same source asset are not counted as
// others. For the folder "books/ab" below the root, the pattern is "books/ab/%", so files at any
// depth under it count.
LibraryResult<bool> is_managed_path_shared(const AppState& state, std::string_view publication_id,
                                           const std::filesystem::path& absolute_folder) {
  auto relative = relative_to_data_root(state.data_root, absolute_folder);
  if (!relative) return LibraryError::other(RESOURCE_PATH_INVALID);
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_row(
      "SELECT EXISTS (SELECT 1 FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE p.source_asset_id <> (SELECT source_asset_id FROM publication WHERE id = ?1) "
      "AND REPLACE(a.managed_relative_path, '\\', '/') LIKE ?2 ESCAPE '\\')",
      [](const Row& r) { return r.integer(0) != 0; }, publication_id, like_prefix_pattern(*relative));
}

}  // namespace brelm
