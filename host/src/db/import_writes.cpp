// The insert of an imported publication.
#include "db/import_writes.hpp"

#include "db/library_database.hpp"
#include "db/publication_records.hpp"
#include "db/source_assets.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {

// Writes the rows of one imported publication through the caller's transaction and, in the second
// function, wraps that in a connection and commit of its own. The asset comes first because the
// publication row stores its id; volumes and ownership then refer to the publication's id. The
// first error returns at once and leaves the rollback to whoever owns the transaction.
LibraryResult<void> insert_imported_publication_in(WriteTransaction& tx, const NewPublication& given) {
  const NewPublication p = with_bounded_fields(given);
  auto asset_id = upsert_asset(tx.connection(), p);
  if (!asset_id) return asset_id.error();
  // Stays NULL without a fingerprint, so a version is never stored on its own.
  std::optional<std::int64_t> fingerprint_version;
  if (p.content_fingerprint) fingerprint_version = p.fingerprint_version;
  std::optional<std::int64_t> page_count;
  if (p.page_count) page_count = *p.page_count;
  // ?13 fills both created_at and updated_at, so 16 columns take 15 arguments; execute rejects any
  // other count.
  auto inserted = tx->execute(
      "INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, cover_relative_path, "
      "cover_source, cover_review_required, content_fingerprint, fingerprint_version, page_count, created_at, "
      "updated_at, source_file_name, source_file_name_key) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15)",
      p.id, p.publication_type, p.format, p.title, p.author, *asset_id, p.cover_relative_path, p.cover_source,
      cover_review_required(p), p.content_fingerprint, fingerprint_version, page_count, p.created_at,
      p.source_file_name, p.source_file_name_key);
  if (!inserted) return inserted.error();
  for (const auto& v : p.comic_volumes) {
    auto volume = tx->execute(
        "INSERT INTO comic_volume (id, publication_id, title, volume_index, relative_path, page_count, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        v.id, p.id, v.title, v.volume_index, v.relative_path, v.page_count, p.created_at);
    if (!volume) return volume.error();
  }
  auto owned = tx->execute(
      "INSERT INTO reader_entity_ownership (local_publication_id, owner_kind, account_id, assigned_at) "
      "VALUES (?1, 'LOCAL', NULL, ?2)",
      p.id, p.created_at);
  if (!owned) return owned.error();
  // A failed link is returned like a failed insert, so with_write_transaction does not commit the
  // rows above.
  return link_imported_publication(tx, p.id, p.same_book_cloud_id);
}

LibraryResult<PublicationSummary> insert_imported_publication(const AppState& state, const NewPublication& publication) {
  {
    // The inner block closes this connection before the summary is read.
    auto db = open_connection(state);
    if (!db) return db.error();
    auto written = with_write_transaction(
        *db, [&](WriteTransaction& tx) { return insert_imported_publication_in(tx, publication); });
    if (!written) return written.error();
  }
  // Runs after the commit, so an error from here on no longer undoes the insert.
  auto summary = get_publication_summary(state, publication.id);
  if (!summary) return summary.error();
  if (!*summary) return LibraryError::database(NO_ROWS_TEXT);
  return std::move(**summary);
}

}  // namespace brelm
