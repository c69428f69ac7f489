// The overwrite in one write transaction: new asset, publication columns, comic volumes, the denormalised title and
// author copies, relocation of comic positions when the content changed, removal of the old asset when unused, and
// the sync record and link. Page note images are refreshed after the commit, failures there are not reported.
#include "db/reimport_overwrite.hpp"

#include "db/comic_locator_relocation.hpp"
#include "db/library_database.hpp"
#include "db/publication_records.hpp"
#include "db/publication_removal.hpp"
#include "db/source_assets.hpp"
#include "formats/comic_manifest.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace {

// Only a comic kept as a folder takes part in position relocation. Both texts are compared
// exactly, so another spelling or case counts as not a comic folder.
bool is_comic_dir(const NewPublication& p) { return p.publication_type == "comic" && p.format == "DIR"; }

// A relative path that does not join to the data root is reported as an invalid manifest. The two
// callers treat a failure differently: the old layout may be missing, the new one may not.
LibraryResult<ComicManifest> read_manifest_at(const AppState& state, std::string_view relative_path) {
  auto path = join_data_root(state.data_root, relative_path);
  if (!path) return LibraryError::other("漫画资源清单无效");
  return read_comic_manifest(*path);
}

// The columns left out of the SET list are the ones that survive an overwrite: created_at,
// user_title and user_author are not touched here. Adding one of them would replace what the user
// entered.
LibraryResult<void> update_publication_row(LibraryDatabase& db, const NewPublication& p, const std::string& asset_id,
                                           bool keep_reading_data) {
  // The version is written only together with a fingerprint, so a file without one does not leave
  // a version that describes nothing.
  std::optional<std::int64_t> fingerprint_version;
  if (p.content_fingerprint) fingerprint_version = p.fingerprint_version;
  std::optional<std::int64_t> page_count;
  if (p.page_count) page_count = *p.page_count;
  auto updated = db.execute(
      "UPDATE publication SET publication_type=?2, format=?3, title=?4, author=?5, source_asset_id=?6,"
      " cover_relative_path=?7, cover_source=?8, cover_review_required=?9, content_fingerprint=?10,"
      " fingerprint_version=?11, page_count=?12, updated_at=?13, source_file_name=?14, source_file_name_key=?15,"
      " reset_reading_history=?16 WHERE id=?1",
      p.id, p.publication_type, p.format, p.title, p.author, asset_id, p.cover_relative_path, p.cover_source,
      cover_review_required(p), p.content_fingerprint, fingerprint_version, page_count, now_rfc3339_utc(),
      p.source_file_name, p.source_file_name_key, keep_reading_data ? 0 : 1);
  if (!updated) return updated.error();
  return {};
}

LibraryResult<void> replace_comic_volumes(LibraryDatabase& db, const NewPublication& p) {
  // Old rows go first, so a volume that the new file no longer has does not linger and ids can be
  // inserted again. With an empty volume list the publication ends without volume rows.
  if (auto ok = db.execute("DELETE FROM comic_volume WHERE publication_id=?1", p.id); !ok) return ok.error();
  for (const auto& v : p.comic_volumes) {
    auto volume = db.execute(
        "INSERT INTO comic_volume (id, publication_id, title, volume_index, relative_path, page_count, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        v.id, p.id, v.title, v.volume_index, v.relative_path, v.page_count, p.created_at);
    if (!volume) return volume.error();
  }
  return {};
}

// Statistics and notes carry the title and author the reader sees; the user's own ones win over the file's.
LibraryResult<void> align_denormalised_copies(LibraryDatabase& db, const NewPublication& p) {
  struct Shown {
    std::string title, author;
  };
  // The names are read back from the row, so this must run after update_publication_row. With
  // title "A" and user_title "B" the copies get "B"; with an empty or NULL user_title they get
  // "A". A missing author becomes an empty text.
  auto shown = db.query_row(
      "SELECT CASE WHEN user_title IS NOT NULL AND user_title<>'' THEN user_title ELSE title END,"
      " CASE WHEN user_author IS NOT NULL AND user_author<>'' THEN user_author ELSE COALESCE(author,'') END"
      " FROM publication WHERE id=?1",
      [](const Row& row) { return Shown{row.text(0), row.text(1)}; }, p.id);
  if (!shown) return shown.error();
  auto statistics = db.execute(
      "UPDATE reading_statistic SET publication_type=?2, format=?3, title=?4, author=?5, cover_relative_path=?6"
      " WHERE publication_id=?1",
      p.id, p.publication_type, p.format, shown->title, shown->author, p.cover_relative_path);
  if (!statistics) return statistics.error();
  // Notes receive the same shown names as the statistics, but no cover path.
  auto notes = db.execute(
      "UPDATE reader_note SET publication_type=?2, format=?3, publication_title=?4, publication_author=?5"
      " WHERE publication_id=?1",
      p.id, p.publication_type, p.format, shown->title, shown->author);
  if (!notes) return notes.error();
  return {};
}

}  // namespace

LibraryResult<void> update_reimported_publication_in(WriteTransaction& tx, const AppState& state,
                                                     const NewPublication& given, bool keep_reading_data,
                                                     const SyncChangeHooks& hooks) {
  const NewPublication p = with_bounded_fields(given);
  LibraryDatabase& db = tx.connection();
  // The old asset id is fetched before anything is written, because update_publication_row
  // replaces source_asset_id. The id is needed later for the old manifest, the hash comparison and
  // the removal.
  auto old_asset = db.query_row("SELECT source_asset_id FROM publication WHERE id=?1",
                                [](const Row& row) { return row.text(0); }, p.id);
  if (!old_asset) return old_asset.error();
  // Discarded reading data leaves no positions to move. Only the new publication's kind is tested,
  // not that of the file it replaces.
  const bool relocating = keep_reading_data && is_comic_dir(p);
  std::optional<std::vector<ComicPackage>> old_packages;
  if (relocating) {
    auto old_path = db.query_row("SELECT managed_relative_path FROM asset WHERE id=?1",
                                 [](const Row& row) { return row.text(0); }, *old_asset);
    if (!old_path) return old_path.error();
    // The old layout is a help, not a need: without it every position is flagged for relocation.
    if (auto manifest = read_manifest_at(state, *old_path)) old_packages = std::move(manifest->packages);
  }
  // The asset row comes before the publication row, which stores its id in source_asset_id.
  auto asset_id = upsert_asset(db, p);
  if (!asset_id) return asset_id.error();
  if (auto ok = update_publication_row(db, p, *asset_id, keep_reading_data); !ok) return ok.error();
  // The purge shares the transaction, so a later failure brings the reading data back together
  // with the old file's columns.
  if (!keep_reading_data) {
    if (auto ok = purge_publication_reading_data(tx, p.id); !ok) return ok.error();
  }
  if (auto ok = replace_comic_volumes(db, p); !ok) return ok.error();
  if (auto ok = align_denormalised_copies(db, p); !ok) return ok.error();
  // The result nests two optionals: the outer one is empty when the asset row is gone, the inner
  // one when its hash is NULL.
  auto old_hash = db.query_optional("SELECT content_hash FROM asset WHERE id=?1",
                                    [](const Row& row) { return row.optional_text(0); }, *old_asset);
  if (!old_hash) return old_hash.error();
  // An unknown old hash counts as changed. Old "aa" against new "aa" gives false and the positions
  // stay as they are; "aa" against "bb", a NULL hash or a missing row gives true.
  const bool hash_changed = !*old_hash || !**old_hash || ***old_hash != p.content_hash;
  if (relocating && hash_changed) {
    auto manifest = read_manifest_at(state, p.managed_relative_path);
    // Unlike the old layout, the new one is required: without its packages the positions have
    // nowhere to go, so the whole overwrite fails.
    if (!manifest) return manifest.error();
    if (auto ok = relocate_comic_locators(tx, p.id, old_packages, manifest->packages, hooks); !ok) return ok.error();
  }
  // This has to follow update_publication_row, or the publication's own reference would keep the
  // old asset. The asset also stays when another publication uses it as source or cover, or when
  // the new file resolved to the same asset row.
  auto removed = db.execute(
      "DELETE FROM asset WHERE id=?1 AND NOT EXISTS"
      " (SELECT 1 FROM publication WHERE source_asset_id=?1 OR cover_asset_id=?1)",
      *old_asset);
  if (!removed) return removed.error();
  // The change is recorded on the same transaction, so sync does not learn of an overwrite that
  // was rolled back.
  if (auto ok = hooks.publication_change(tx, p.id, "publication", p.id, "upsert", std::nullopt); !ok)
    return ok.error();
  return link_imported_publication(tx, p.id, p.same_book_cloud_id);
}

void refresh_reimported_note_images(const AppState& state, std::string_view publication_id,
                                    const NotePageSources& sources, const SyncChangeHooks& hooks) {
  (void)refresh_page_note_images(state, NoteImageRefresh{std::string(publication_id), true, false}, sources, hooks);
}

LibraryResult<PublicationSummary> update_reimported_publication(const AppState& state,
                                                               const NewPublication& publication,
                                                               bool keep_reading_data,
                                                               const NotePageSources& sources,
                                                               const SyncChangeHooks& hooks) {
  {
    // The inner block closes the connection before the image refresh and the summary, which both
    // start from the application state again.
    auto db = open_connection(state);
    if (!db) return db.error();
    auto done = with_write_transaction(*db, [&](WriteTransaction& tx) {
      return update_reimported_publication_in(tx, state, publication, keep_reading_data, hooks);
    });
    if (!done) return done.error();
  }
  // The new pages may differ from the captured images.
  refresh_reimported_note_images(state, publication.id, sources, hooks);
  // From here on the overwrite is already committed. An error while reading the summary, or a row
  // that has vanished meanwhile, is returned to the caller but does not undo the change.
  auto summary = get_publication_summary(state, publication.id);
  if (!summary) return summary.error();
  if (!*summary) return LibraryError::database(NO_ROWS_TEXT);
  return std::move(**summary);
}

}  // namespace brelm
