// The install of downloaded comic packages and the page position map. The record is written by the last step only,
// under the import lock, so no failure leaves a partial publication and no concurrent import decides meanwhile.
#include "library/comic_package_install.hpp"

#include <mutex>

#include "db/import_lookups.hpp"
#include "db/import_writes.hpp"
#include "db/publication_records.hpp"
#include "formats/comic_package.hpp"
#include "formats/file_name_key.hpp"
#include "formats/import_staging.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// Registers a downloaded comic folder as a publication without moving its files.
// install_comic_packages checks the packages and reads the manifest before it takes the import
// lock, then settles who owns the file name. install_record derives the record's content fields
// from the manifest and the files' paths, and the caller adds the id, creation time and source
// name. A file name not yet in the library leads to an insert, a known one to an overwrite in a
// write transaction, followed by the optional hooks.
LibraryResult<NewPublication> install_record(const AppState& state, const fs::path& folder,
                                             const ComicManifest& manifest, const fs::path& manifest_path) {
  NewPublication p;
  p.asset_id = new_uuid_v4();
  auto hash = sha256_file_hex(manifest_path);
  if (!hash) return hash.error();
  p.content_hash = std::move(*hash);
  auto rel = relative_library_path(state.data_root, manifest_path);
  if (!rel) return rel.error();
  p.managed_relative_path = std::move(*rel);
  p.mime_type = COMIC_DIRECTORY_MIME;
  p.publication_type = "comic";
  p.format = "DIR";
  p.title = manifest.title;
  p.cover_source = "COMIC_FIRST_PAGE";  // the cover refresh makes the file from the first page
  p.content_fingerprint = comic_fingerprint_of_manifest(manifest);
  p.fingerprint_version = COMIC_FINGERPRINT_VERSION;
  std::uint64_t pages = 0;
  for (std::size_t i = 0; i < manifest.packages.size(); ++i) {
    const ComicPackage& package = manifest.packages[i];
    auto volume_rel = relative_library_path(state.data_root, folder / "volumes" / (package.sha256 + ".cbz"));
    if (!volume_rel) return volume_rel.error();
    p.comic_volumes.push_back(NewComicVolume{new_uuid_v4(), package.title, static_cast<std::int64_t>(i),
                                             std::move(*volume_rel),
                                             static_cast<std::int64_t>(package.pages.size())});
    p.size_bytes += package.size_bytes;
    pages += package.pages.size();
  }
  p.page_count = static_cast<std::uint32_t>(pages);
  return p;
}

}  // namespace

LibraryResult<PublicationSummary> install_comic_packages(const AppState& state, const fs::path& folder,
                                                         const std::string& source_file_name,
                                                         const std::optional<std::string>& bound_publication_id,
                                                         const ComicImportServices& services) {
  fs::path manifest_path = folder / "manifest.json";
  auto present = comic_packages_present(manifest_path);
  // An error means that the check itself failed, while false means that a package is missing or
  // has the wrong size; only the latter is reported as an incomplete download.
  if (!present) return present.error();
  if (!*present) return LibraryError::other(DOWNLOAD_INCOMPLETE);
  auto manifest = read_comic_manifest(manifest_path);
  if (!manifest) return manifest.error();
  auto key = file_name_key(source_file_name);
  if (!key) return key.error();

  std::lock_guard lock(import_lock());
  auto existing = find_publication_by_file_name_key(state, *key);
  if (!existing) return existing.error();
  // A publication that already has this file name may be overwritten only when it is the one bound
  // to the cloud publication. Without a binding, or with a different id, the install stops before
  // anything is written.
  if (*existing && (!bound_publication_id || *bound_publication_id != (*existing)->id))
    return LibraryError::other(OWNERSHIP_CONFLICT);
  // Declared at function level so that the claim lasts through the overwrite and the hooks, not
  // just the block that takes it.
  std::optional<PublicationClaim> claim;
  if (bound_publication_id) {
    auto claimed = claim_publications_for_edit(state, {*bound_publication_id});
    if (!claimed) return LibraryError::other(claimed.error());
    claim.emplace(std::move(*claimed));
  }
  if (*existing && !services.update_reimported_publication) return LibraryError::other("REIMPORT_UNAVAILABLE");

  auto record = install_record(state, folder, *manifest, manifest_path);
  if (!record) return record.error();
  // An overwrite keeps the id and creation time, so whatever refers to the publication by its id
  // still finds it.
  record->id = *existing ? (*existing)->id : new_uuid_v4();
  record->created_at = *existing ? (*existing)->created_at : now_rfc3339_utc();
  record->source_file_name = source_file_name;
  record->source_file_name_key = *key;

  if (!*existing) return insert_imported_publication(state, *record);
  // Same book: progress, notes and statistics stay, comic positions follow their pages by digest.
  auto db = open_connection(state);
  if (!db) return db.error();
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) {
    return services.update_reimported_publication(tx, state, *record, true);
  });
  if (!done) return done.error();
  auto updated = get_publication_summary(*db, state.data_root, record->id);
  if (!updated) return updated.error();
  if (!*updated) return LibraryError::database(NO_ROWS_TEXT);
  if (services.after_update) services.after_update(state, record->id);
  // Runs after the write has succeeded. The old summary was read before the overwrite, so it still
  // describes the replaced state, and the new one is moved out only on the next line.
  if (services.cleanup_replaced_publication) services.cleanup_replaced_publication(state, **existing, **updated);
  return std::move(**updated);
}

}  // namespace brelm
