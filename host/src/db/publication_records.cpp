// The library SELECT and its row mapping behind both record reads, the whole-library listing in display order, and
// the lookups around a publication's stored file.
#include "db/publication_records.hpp"

#include <unordered_map>


#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

#define BRELM_LIBRARY_SELECT \
    "SELECT p.id, p.publication_type, p.format, COALESCE(NULLIF(p.user_title, ''), p.title), " \
    "COALESCE(NULLIF(p.user_author, ''), p.author), rp.progression, p.cover_relative_path, "           \
    "a.managed_relative_path, p.page_count, p.created_at, rp.updated_at, p.cover_source, p.source_file_name " \
    "FROM publication p JOIN asset a ON a.id = p.source_asset_id "                                             \
    "LEFT JOIN reading_progress rp ON rp.publication_id = p.id"

// A stored path that would leave the data root is never handed out: the cover reads as absent, the source as empty.
std::optional<std::filesystem::path> stored_path(const std::filesystem::path& root, std::string_view relative) {
  return join_data_root(root, relative);
}

// Rows come from a plain SELECT, so a value of the wrong kind cannot fail the statement itself: the mapper notes the
// first one and the read then fails as a whole instead of handing out a record with made-up fields.
struct Mapper {
  const std::filesystem::path& root;
  std::optional<std::string>* fault;

  std::string required_text(const Row& r, int column) const {
    if (r.is_null(column) && !*fault) *fault = "NULL in a required text column " + std::to_string(column);
    return r.text(column);
  }

  PublicationSummary operator()(const Row& r) const {
    PublicationSummary s;
    s.id = required_text(r, 0);
    s.kind = required_text(r, 1);
    s.format = required_text(r, 2);
    s.title = required_text(r, 3);
    s.author = r.optional_text(4).value_or("");
    s.progress = r.optional_real(5).value_or(0.0);
    if (auto cover = r.optional_text(6)) s.cover_path = stored_path(root, *cover);
    s.source_path = stored_path(root, required_text(r, 7)).value_or(std::filesystem::path());
    if (auto pages = r.optional_integer(8)) {
      if (*pages >= 0 && *pages <= UINT32_MAX)
        s.page_count = static_cast<std::uint32_t>(*pages);
      else if (!*fault)
        *fault = "page count out of range";
    }
    s.created_at = required_text(r, 9);
    s.last_opened_at = r.optional_text(10);
    s.cover_source = required_text(r, 11);
    auto name = r.optional_text(12);
    s.source_file_name = name ? *name : fallback_source_file_name(s.title, s.format);
    return s;
  }
};

}  // namespace

std::string fallback_source_file_name(std::string_view title, std::string_view format) {
  std::string upper(format);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const std::pair<std::string_view, std::string_view> extensions[] = {
      {"EPUB", ".epub"}, {"TXT", ".txt"}, {"PDF", ".pdf"}, {"MOBI", ".mobi"}, {"AZW", ".azw"},
      {"AZW3", ".azw3"}, {"FB2", ".fb2"}, {"CBZ", ".cbz"}, {"ZIP", ".zip"}};
  std::string_view ext;
  for (auto [f, e] : extensions)
    if (upper == f) ext = e;
  std::string name = trim_unicode_space(title);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name + std::string(ext);
}

LibraryResult<std::optional<PublicationSummary>> get_publication_summary(LibraryDatabase& db,
                                                                         const std::filesystem::path& data_root,
                                                                         std::string_view publication_id) {
  auto shelves = db.query_rows(
      "SELECT ps.shelf_id FROM publication_shelf ps JOIN shelf s ON s.id = ps.shelf_id "
      "WHERE ps.publication_id = ?1 AND ps.is_deleted = 0 AND s.is_deleted = 0 ORDER BY ps.created_at",
      [](const Row& r) { return r.text(0); }, publication_id);
  if (!shelves) return shelves.error();
  std::optional<std::string> fault;
  auto row = db.query_optional(BRELM_LIBRARY_SELECT " WHERE p.id = ?1", Mapper{data_root, &fault}, publication_id);
  if (!row) return row.error();
  if (fault) return LibraryError::database(*fault);
  if (*row) (*row)->shelf_ids = std::move(*shelves);
  return std::move(*row);
}

LibraryResult<std::optional<PublicationSummary>> get_publication_summary(const AppState& state,
                                                                         std::string_view publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return get_publication_summary(*db, state.data_root, publication_id);
}

LibraryResult<std::vector<PublicationSummary>> list_publication_summaries(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The join looks up an asset and a position for every publication in random key order; with the default 2 MB
  // page cache most of those lookups read their pages again (measured: a third of the listing time at 100,000).
  // The larger cache lives only as long as this connection.
  if (auto sized = db->set_pragma("cache_size", "-65536"); !sized) return sized.error();
  std::unordered_map<std::string, std::vector<std::string>> memberships;
  auto gathered = db->query_rows(
      "SELECT ps.publication_id, ps.shelf_id FROM publication_shelf ps JOIN shelf s ON s.id = ps.shelf_id "
      "WHERE ps.is_deleted = 0 AND s.is_deleted = 0 ORDER BY ps.created_at",
      [&](const Row& r) {
        memberships[r.text(0)].push_back(r.text(1));
        return 0;
      });
  if (!gathered) return gathered.error();
  std::optional<std::string> fault;
  auto rows = db->query_rows(library_listing_sql(), Mapper{state.data_root, &fault});
  if (!rows) return rows.error();
  if (fault) return LibraryError::database(*fault);
  for (auto& s : *rows) {
    if (auto it = memberships.find(s.id); it != memberships.end()) {
      s.shelf_ids = std::move(it->second);
      memberships.erase(it);
    }
  }
  return std::move(*rows);
}

std::string_view library_listing_sql() {
  return BRELM_LIBRARY_SELECT " ORDER BY rp.updated_at IS NULL, rp.updated_at DESC, p.created_at DESC, p.id";
}

LibraryResult<std::filesystem::path> get_managed_source_path(const AppState& state, std::string_view publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto rel = db->query_row(
      "SELECT a.managed_relative_path FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?1",
      [](const Row& r) { return r.text(0); }, publication_id);
  if (!rel) return rel.error();
  auto path = join_data_root(state.data_root, *rel);
  if (!path) return LibraryError::other("托管文件路径无效");
  return *path;
}

LibraryResult<std::optional<std::string>> find_local_publication_for_cloud(const AppState& state,
                                                                           std::string_view account_id,
                                                                           std::string_view cloud_publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // A binding known to the account but not (or no longer) bound to a local copy reads as none.
  auto row = db->query_optional(
      "SELECT local_publication_id FROM reader_publication_binding WHERE account_id = ?1 AND cloud_publication_id = ?2",
      [](const Row& r) { return r.optional_text(0); }, account_id, cloud_publication_id);
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return **row;
}

}  // namespace brelm
