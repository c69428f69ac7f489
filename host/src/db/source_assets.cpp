// Source assets and the presence checks of stored files.
#include "db/source_assets.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "db/app_settings.hpp"
#include "formats/comic_package.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace brelm {

// Returns the id of the asset the publication must refer to. For known content that is the id of
// the stored asset and not `p.asset_id`, so callers have to use the result. It opens no
// transaction of its own.
LibraryResult<std::string> upsert_asset(LibraryDatabase& db, const NewPublication& p) {
  // Checked before the cast, since a size above the signed 64-bit range would be stored as a
  // negative number.
  if (p.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return LibraryError::database("asset size out of range");
  const auto size = static_cast<std::int64_t>(p.size_bytes);
  // The content hash decides whether an asset is already known; path, size and type play no part
  // in it.
  auto found = db.query_optional("SELECT id FROM asset WHERE content_hash = ?1 LIMIT 1",
                                 [](const Row& r) { return r.text(0); }, p.content_hash);
  if (!found) return found.error();
  if (*found) {
    // Only a lost file is replaced: a 'ready' asset keeps the file that other publications may be reading.
    auto revived = db.execute(
        "UPDATE asset SET managed_relative_path = ?2, size_bytes = ?3, mime_type = ?4, state = 'ready' "
        "WHERE id = ?1 AND state = 'unavailable'",
        **found, p.managed_relative_path, size, p.mime_type);
    // Only a failure matters here. A count of zero rows is normal and means that the asset was not
    // marked 'unavailable' and keeps its stored path.
    if (!revived) return revived.error();
    return std::move(**found);
  }
  auto inserted = db.execute(
      "INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'ready', ?6)",
      p.asset_id, p.content_hash, p.managed_relative_path, size, p.mime_type, p.created_at);
  if (!inserted) return inserted.error();
  return p.asset_id;
}

LibraryResult<SourceAssetHash> get_source_asset_hash(const AppState& state, std::string_view publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto row = db->query_row(
      "SELECT a.content_hash, a.size_bytes FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE p.id = ?1",
      [](const Row& r) { return std::pair{r.text(0), r.integer(1)}; }, publication_id);
  if (!row) return row.error();
  // A negative size would turn into a huge one in the cast below: -1 would become
  // 18446744073709551615.
  if (row->second < 0) return LibraryError::database("asset size out of range");
  return SourceAssetHash{std::move(row->first), static_cast<std::uint64_t>(row->second)};
}

// False means that there is no usable file, while an error means that the file system could not
// give an answer. Callers rely on this difference, so the two must not be merged.
LibraryResult<bool> is_managed_file_present(const std::filesystem::path& path, std::string_view format) {
  std::error_code ec;
  // Does not follow symbolic links, so a link fails the test for a regular file below even when it
  // points to one.
  auto status = std::filesystem::symlink_status(path, ec);
  // Asked before `ec`, because a missing file may set the error code as well. In the other order
  // an absent file would be reported as an I/O failure.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return LibraryError::io(ec);
  if (!std::filesystem::is_regular_file(status)) return false;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return LibraryError::io(ec);
  // An empty file counts as not present, whatever its format.
  if (size == 0) return false;
  // For the other formats a regular file with content is enough. For "DIR" the file at this path
  // is only the entry point, and the packages behind it are checked too.
  if (format != "DIR") return true;
  auto present = comic_packages_present(path);
  if (present) return *present;
  // A manifest that cannot be read is a file-system failure; one that reads but is not valid is simply unusable.
  if (present.error().kind() == LibraryError::Kind::Io) return present.error();
  return false;
}

LibraryResult<bool> resolve_publication_file(const AppState& state, std::string_view publication_id) {
  // Carries the needed columns out of the block below, so the query's connection is not kept
  // during the file checks.
  struct Found {
    std::string relative_path;
    std::string format;
    bool cloud_pending = false;
  };
  std::optional<Found> found;
  {
    auto db = open_connection(state);
    if (!db) return db.error();
    // The third column is 1 only if a binding of an active account is still 'CLOUD_PENDING'; such
    // a binding of an inactive account is ignored. EXISTS keeps the result to one row however many
    // bindings there are.
    auto row = db->query_optional(
        "SELECT a.managed_relative_path, p.format, EXISTS (SELECT 1 FROM reader_publication_binding b "
        "JOIN reader_account_cache c ON c.account_id = b.account_id "
        "WHERE b.local_publication_id = p.id AND b.file_resolution = 'CLOUD_PENDING' AND c.is_active = 1) "
        "FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?1",
        [](const Row& r) { return Found{r.text(0), r.text(1), r.integer(2) != 0}; }, publication_id);
    if (!row) return row.error();
    found = std::move(*row);
  }
  // An unknown publication and one still waiting for its cloud file both answer false without a
  // look at the disk.
  if (!found || found->cloud_pending) return false;
  // A stored path that would lead outside the data root names no usable file.
  auto path = join_data_root(state.data_root, found->relative_path);
  if (!path) return false;
  return is_managed_file_present(*path, found->format);
}

// Gives the reason why a publication with an 'unavailable' asset is refused. An empty result means
// no refusal, which also covers an unknown publication, because the query finds no row for it.
LibraryResult<std::optional<std::string>> retired_file_refusal(const AppState& state, std::string_view publication_id) {
  std::optional<std::pair<std::string, std::string>> retired;
  {
    auto db = open_connection(state);
    if (!db) return db.error();
    auto row = db->query_optional(
        "SELECT a.managed_relative_path, p.format FROM publication p JOIN asset a ON a.id = p.source_asset_id "
        "WHERE p.id = ?1 AND a.state = 'unavailable'",
        [](const Row& r) { return std::pair{r.text(0), r.text(1)}; }, publication_id);
    if (!row) return row.error();
    retired = std::move(*row);
  }
  if (!retired) return std::optional<std::string>();
  auto path = join_data_root(state.data_root, retired->first);
  if (!path) return std::optional<std::string>(PUBLICATION_FILE_MISSING);
  auto present = is_managed_file_present(*path, retired->second);
  // A check that fails counts as a missing file here, whereas `resolve_publication_file` passes
  // the same error on to its caller.
  if (!present || !*present) return std::optional<std::string>(PUBLICATION_FILE_MISSING);
  // Asked only once the file is known to exist, so a missing file is reported as missing wherever
  // its path points.
  if (!is_strictly_inside(*path, state.data_root / "library"))
    return std::optional<std::string>(PUBLICATION_FILE_OUTSIDE_LIBRARY);
  // The file is present and inside the library folder, yet its asset is still marked
  // 'unavailable'.
  return std::optional<std::string>(PUBLICATION_FILE_CHANGED);
}

LibraryResult<std::vector<PublicationToVerify>> list_publications_to_verify(const AppState& state) {
  auto plan = plan_publications_to_verify(state);
  if (!plan) return plan.error();
  std::vector<PublicationToVerify> all;
  for (std::int64_t after = 0;;) {
    auto batch = publications_to_verify_after(state, *plan, after, 4096);
    if (!batch) return batch.error();
    // The end is known by a position that no longer moves, not by an empty list, since every row
    // of a batch may have been skipped. With rowids 1 to 5000 the first call ends at 4096, the
    // second at 5000, and the third stays at 5000 and stops the loop.
    if (batch->next_after == after) return all;
    std::move(batch->publications.begin(), batch->publications.end(), std::back_inserter(all));
    after = batch->next_after;
  }
}

LibraryResult<VerifyPlan> plan_publications_to_verify(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  VerifyPlan plan;
  // The explicit transaction lets both reads below see the same state of the database.
  auto read = db->execute_batch("BEGIN");
  if (!read) return read.error();
  // Fixes the upper end of the run, so rows added later with higher rowids are left out. An empty
  // table gives 0, and the first batch then finds nothing.
  auto last = db->query_row("SELECT ifnull(max(rowid), 0) FROM publication", [](const Row& r) { return r.integer(0); });
  // The sort order is required: `publications_to_verify_after` searches this list with a binary
  // search.
  auto transferred = db->query_rows(
      "SELECT DISTINCT local_publication_id FROM reader_transfer_task WHERE local_publication_id IS NOT NULL AND "
      "state IN ('PENDING', 'RUNNING', 'PAUSED') ORDER BY 1",
      [](const Row& r) { return r.text(0); });
  (void)db->execute_batch("COMMIT");
  // The errors are looked at only after the COMMIT, so a failed read does not return with the
  // transaction still open.
  if (!last) return last.error();
  if (!transferred) return transferred.error();
  plan.last_rowid = *last;
  plan.being_transferred = std::move(*transferred);
  return plan;
}

LibraryResult<VerifyBatch> publications_to_verify_after(const AppState& state, const VerifyPlan& plan,
                                                        std::int64_t after, std::size_t most) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // `next_after` starts at the given position, so a call that finds no row hands it back
  // unchanged, which callers take as the end.
  VerifyBatch batch{{}, after};
  // The limit counts the rows read, not the publications kept. With rowids 5, 6 and 9, a limit of
  // 3 and row 6 skipped, the batch holds two publications and `next_after` is 9.
  auto read = db->for_each_row(
      "SELECT p.rowid, p.id, a.managed_relative_path, p.format, a.size_bytes, a.state = 'unavailable' "
      "FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE p.rowid > ?1 AND p.rowid <= ?2 ORDER BY p.rowid LIMIT ?3",
      [&](const Row& r) {
        // Set before the skips below, so a skipped row still moves the position on. Otherwise a
        // batch of nothing but skipped rows would look like the end of the table.
        batch.next_after = r.integer(0);
        // Assets already marked 'unavailable' are not offered for verification again.
        if (r.integer(5) != 0) return;
        std::string id = r.text(1);
        // Leaves out publications that had an open transfer when the plan was made; a transfer
        // started later is not noticed here.
        if (std::binary_search(plan.being_transferred.begin(), plan.being_transferred.end(), id)) return;
        batch.publications.push_back(PublicationToVerify{std::move(id), r.text(2), r.text(3), r.integer(4)});
      },
      after, plan.last_rowid, static_cast<std::int64_t>(most));
  if (!read) return read.error();
  return batch;
}

// Forgets the covers of a removed folder, marks the asset and raises the notice counter in one
// transaction, so these stay in step.
LibraryResult<void> mark_asset_unavailable(const AppState& state, std::string_view publication_id,
                                           std::optional<std::string> removed_folder) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    if (removed_folder) {
      // Stored paths may still have the separators of the system that wrote them.
      const std::string prefix = *removed_folder + "/";
      // Applies to every publication with a cover in that folder, not just the given one. The
      // closing slash in the prefix keeps "covers/p1" from matching "covers/p10/a.jpg". Only the
      // stored path has its backslashes replaced, so `removed_folder` must come with forward
      // slashes.
      auto forgotten = tx->execute(
          "UPDATE publication SET cover_relative_path = NULL WHERE cover_relative_path IS NOT NULL "
          "AND substr(replace(cover_relative_path, '\\', '/'), 1, length(?1)) = ?1",
          prefix);
      if (!forgotten) return forgotten.error();
    }
    // Publications can share an asset, so marking it through one of them marks it for all. The
    // condition on the state makes the row count show whether this call made the change.
    auto changed = tx->execute(
        "UPDATE asset SET state = 'unavailable' "
        "WHERE id = (SELECT source_asset_id FROM publication WHERE id = ?1) AND state <> 'unavailable'",
        publication_id);
    if (!changed) return changed.error();
    // An asset marked earlier, or an unknown publication, does not raise the counter, so repeated
    // calls count one loss once.
    if (*changed == 0) return {};
    // The counter is kept as text: the first loss stores '1', and the next one reads it as a
    // number and stores '2'.
    auto counted = tx->execute(
        "INSERT INTO app_setting (setting_key, value_json, updated_at) VALUES (?1, '1', ?2) "
        "ON CONFLICT(setting_key) DO UPDATE SET "
        "value_json = CAST(CAST(value_json AS INTEGER) + 1 AS TEXT), updated_at = excluded.updated_at",
        RESOURCE_CLEANUP_NOTICE_KEY, now_rfc3339_utc());
    if (!counted) return counted.error();
    return {};
  });
}

// Opens a connection for a single question; the overload below serves callers that already hold
// one.
LibraryResult<bool> has_unavailable_asset_with_hash(const AppState& state, std::string_view publication_id,
                                                    std::string_view content_hash) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return has_unavailable_asset_with_hash(*db, publication_id, content_hash);
}

LibraryResult<bool> has_unavailable_asset_with_hash(LibraryDatabase& db, std::string_view publication_id,
                                                    std::string_view content_hash) {
  // True only when the publication exists, its asset has this very hash and that asset is
  // 'unavailable'. Any other case, an unknown id included, gives false and no error.
  return db.query_row(
      "SELECT EXISTS (SELECT 1 FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE p.id = ?1 AND a.content_hash = ?2 AND a.state = 'unavailable')",
      [](const Row& r) { return r.integer(0) != 0; }, publication_id, content_hash);
}

}  // namespace brelm
