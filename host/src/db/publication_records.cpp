// The library record of one publication and the lookups around a publication's stored file.
#include "db/publication_records.hpp"

#include "db/publication_row.hpp"
#include "platform/files.hpp"

namespace brelm {

LibraryResult<std::optional<PublicationSummary>> get_publication_summary(LibraryDatabase& db,
                                                                         const std::filesystem::path& data_root,
                                                                         std::string_view publication_id) {
  // Read separately because a publication can be on several shelves, and a join would repeat its
  // row. The order by created_at becomes the order of `shelf_ids`.
  auto shelves = db.query_rows(
      "SELECT ps.shelf_id FROM publication_shelf ps WHERE ps.publication_id = ?1 AND " BRELM_LIVE_MEMBERSHIP
      " ORDER BY ps.created_at",
      [](const Row& r) { return r.text(0); }, publication_id);
  if (!shelves) return shelves.error();
  // The row mapper can only return a summary, not an error, so it leaves a problem here for the
  // check after the query.
  std::optional<std::string> fault;
  // The joined columns follow the publication's own.
  enum { MANAGED_PATH = SOURCE_ASSET + 1, PROGRESSION, READ_AT, UNAVAILABLE };
  // The four joined columns must stay in the order of the enum above, directly after the
  // publication's own. The LEFT JOIN keeps a publication that has no reading progress yet.
  auto row = db.query_optional(
      "SELECT " BRELM_PUBLICATION_COLUMNS
      ", a.managed_relative_path, rp.progression, " BRELM_READ_TIME ", a.state = 'unavailable' "
      "FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "LEFT JOIN reading_progress rp ON rp.publication_id = p.id WHERE p.id = ?1",
      [&](const Row& r) {
        // Keeps the first fault found rather than overwriting it.
        if (r.is_null(MANAGED_PATH) && !fault) fault = "NULL in the path of the stored file";
        PublicationSummary s;
        fill_publication_summary(r,
                                 JoinedColumns{r.text_view(MANAGED_PATH), r.optional_real(PROGRESSION),
                                               r.optional_text(READ_AT), r.integer(UNAVAILABLE) != 0},
                                 data_root.native(), s, fault);
        return s;
      },
      publication_id);
  if (!row) return row.error();
  // A damaged row is reported as a database error, so the summary filled from it never reaches the
  // caller.
  if (fault) return LibraryError::database(*fault);
  // An unknown id leaves the row empty; the shelf list is then dropped and none is returned
  // without an error.
  if (*row) (*row)->shelf_ids = std::move(*shelves);
  return std::move(*row);
}

LibraryResult<std::optional<PublicationSummary>> get_publication_summary(const AppState& state,
                                                                         std::string_view publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return get_publication_summary(*db, state.data_root, publication_id);
}

// The asset's state is not looked at, so a file marked 'unavailable' still gets its path; callers
// must be ready for the open to fail.
LibraryResult<std::filesystem::path> get_managed_source_path(const AppState& state, std::string_view publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto rel = db->query_row(
      "SELECT a.managed_relative_path FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?1",
      [](const Row& r) { return r.text(0); }, publication_id);
  if (!rel) return rel.error();
  // The stored path is relative and goes through the join check, so one that is refused becomes an
  // error rather than a path.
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
  // No binding row at all gives none here; a row whose local id is NULL gives none through the
  // inner optional below. Callers cannot tell the two apart.
  if (!*row) return std::optional<std::string>();
  return **row;
}

}  // namespace brelm
