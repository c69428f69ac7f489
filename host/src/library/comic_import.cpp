// The comic import: the expensive work (scan, packages, manifest, fingerprint) runs outside the import lock in
// staging folders under "library"; the decisions, the commit and the merge of a restored history run under it in
// one write transaction, so two imports of the same content meet in one folder, a comic is recorded with its history
// or not at all, and a failed commit only removes a folder that this import created.
#include "library/comic_import.hpp"

#include <mutex>
#include <system_error>

#include "db/import_lookups.hpp"
#include "db/import_writes.hpp"
#include "db/publication_records.hpp"
#include "db/source_assets.hpp"
#include "formats/comic_manifest.hpp"
#include "formats/comic_names.hpp"
#include "formats/comic_package.hpp"
#include "formats/comic_scan.hpp"
#include "formats/file_name_key.hpp"
#include "formats/import_staging.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;


// Turns one comic source into a managed folder named by its content hash plus a publication
// record. import_comic scans the source, builds packages and the manifest in staging, and derives
// the hash and fingerprint before it takes the import lock. Inside one transaction decide() then
// settles whether this is a new comic, a replacement, a restored history or a question for the
// caller, and commit_comic_package places the files and writes the record. CommitInput carries the
// prepared values between these steps, and Decision keeps the claim on a replaced publication
// until the import returns.
std::string comic_source_name(const fs::path& source) {
  fs::path name = source.filename();
  if (name.empty()) name = source.parent_path().filename();  // "dir/" names the folder
  return name.string();
}

// Several members are references into import_comic's locals and its Decision, so a CommitInput
// must not outlive the call that builds it. The staging path must still hold the built packages,
// because place_packages moves them out of it.
struct CommitInput {
  const AppState& state;
  std::string content_hash;
  std::string source_file_name;
  std::string file_name_key;
  std::string title;
  std::string fingerprint;
  fs::path comic_folder;
  const ComicManifest& manifest;
  const std::string& manifest_bytes;
  fs::path staging;
  const std::vector<ComicSourceVolume>& volumes;
  const std::optional<PublicationSummary>& replaced;
  std::optional<std::string> history_id;
  std::uint64_t total_size = 0;
  bool same_book = true;
  std::optional<std::string> same_book_cloud_id;
};

// Turns an absolute path into the form that the record stores. A path outside the data root
// becomes an error here, so no record can name a file that the library does not manage.
LibraryResult<std::string> data_root_relative(const AppState& state, const fs::path& path) {
  auto rel = relative_library_path(state.data_root, path);
  if (!rel) return LibraryError::other(MANAGED_PATH_OUT_OF_BOUNDS);
  return rel;
}

// The replaced publication's custom cover ("cover-..."), copied into the new folder under its own name.
LibraryResult<std::optional<fs::path>> carry_custom_cover(const std::optional<PublicationSummary>& replaced,
                                                          const fs::path& comic_folder) {
  if (!replaced || !replaced->cover_path) return std::optional<fs::path>();
  const fs::path& cover = *replaced->cover_path;
  // The prefix with its hyphen tells such a file from the first-page cover, which
  // commit_comic_package names "cover." plus the extension: "cover-ab12.png" is carried over,
  // "cover.png" is not.
  if (!cover.filename().string().starts_with("cover-")) return std::optional<fs::path>();
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link counts as no custom cover, as a
  // missing file does. The import then goes on with the first page as its cover.
  if (!fs::is_regular_file(fs::symlink_status(cover, ec))) return std::optional<fs::path>();
  fs::path target = comic_folder / cover.filename();
  // When the same content is imported again, the old and the new folder are one, and the cover
  // already lies at its target. Copying would then read and replace the same file, so the path is
  // returned as it is.
  if (fs::equivalent(cover, target, ec)) return std::optional<fs::path>(target);
  auto copied = copy_file_atomic(cover, target);
  if (!copied) return copied.error();
  return std::optional<fs::path>(target);
}

// Moves the built packages from staging into "volumes" and returns one record per manifest entry,
// in manifest order. Two volumes with identical bytes share a digest: the first moves the file,
// the second finds it in place, and both records point to that one file.
LibraryResult<std::vector<NewComicVolume>> place_packages(const CommitInput& in) {
  fs::path volumes_dir = in.comic_folder / "volumes";
  std::error_code ec;
  fs::create_directories(volumes_dir, ec);
  if (ec) return LibraryError::io(ec);
  std::vector<NewComicVolume> records;
  for (std::size_t i = 0; i < in.manifest.packages.size(); ++i) {
    const ComicPackage& package = in.manifest.packages[i];
    std::string file_name = package.sha256 + ".cbz";
    fs::path target = volumes_dir / file_name;
    // A package already in place has these very bytes (its name is their digest): keep it.
    if (!fs::exists(fs::symlink_status(target, ec))) {
      // Staging lies under "library" like the target, so this is a move and not a second copy of a
      // large package. Afterwards the package is gone from staging.
      fs::rename(in.staging / "volumes" / file_name, target, ec);
      if (ec) return LibraryError::io(ec);
    }
    auto rel = data_root_relative(in.state, target);
    if (!rel) return rel.error();
    // The index is the volume's position in the manifest, counted from 0, and it is stored with
    // the volume. Reordering this loop would change the reading order on record.
    records.push_back(NewComicVolume{new_uuid_v4(), package.title, static_cast<std::int64_t>(i), std::move(*rel),
                                     static_cast<std::int64_t>(package.pages.size())});
  }
  return records;
}

// Places the packages and covers and writes the record on the import's transaction; the publication's id.
LibraryResult<std::string> commit_comic_package(WriteTransaction& tx, const CommitInput& in,
                                                const ComicImportServices& services) {
  // The files go in place before the record is written, so a failure up to that point returns with
  // nothing recorded on the transaction.
  auto volumes = place_packages(in);
  if (!volumes) return volumes.error();

  // front() twice needs at least one volume with at least one page. import_comic refuses an empty
  // scan before it gets here, and a scanned volume has at least one page.
  const fs::path& first_page = in.volumes.front().pages.front();
  auto extension = comic_image_extension(first_page);
  if (!extension) return LibraryError::empty_comic();
  fs::path first_page_cover = in.comic_folder / ("cover." + std::string(*extension));
  auto cover_copied = copy_file_atomic(first_page, first_page_cover);
  if (!cover_copied) return cover_copied.error();

  fs::path manifest_path = in.comic_folder / "manifest.json";
  auto written = write_file_atomic(manifest_path, in.manifest_bytes);
  if (!written) return written.error();

  // Runs after the first-page cover is written, so a usable cover exists whether or not a custom
  // one is carried over.
  auto custom = carry_custom_cover(in.replaced, in.comic_folder);
  if (!custom) return custom.error();

  NewPublication p;
  fs::path cover = first_page_cover;
  p.cover_source = "COMIC_FIRST_PAGE";
  if (*custom) {
    cover = **custom;
    const std::string& kept = in.replaced->cover_source;
    // The two custom sources keep their name, which makes the cover refresh leave such a cover
    // alone. A carried cover with another source is recorded as UNKNOWN, since it is not the first
    // page copied above.
    p.cover_source = (kept == "USER_CUSTOM" || kept == "CLOUD_CUSTOM") ? kept : "UNKNOWN";
  }
  p.created_at = in.replaced ? in.replaced->created_at : now_rfc3339_utc();
  // A replacement keeps its id, a restored history brings back the deleted publication's id, and
  // otherwise a new one is made. The first two cannot both apply, because decide() returns before
  // the history lookup when it finds a publication to replace.
  p.id = in.replaced ? in.replaced->id : in.history_id.value_or(new_uuid_v4());
  p.asset_id = new_uuid_v4();
  auto manifest_rel = data_root_relative(in.state, manifest_path);
  if (!manifest_rel) return manifest_rel.error();
  auto cover_rel = data_root_relative(in.state, cover);
  if (!cover_rel) return cover_rel.error();

  p.publication_type = "comic";
  p.format = "DIR";
  p.title = in.title;
  p.content_hash = in.content_hash;
  p.managed_relative_path = std::move(*manifest_rel);
  p.size_bytes = in.total_size;
  p.mime_type = COMIC_DIRECTORY_MIME;
  p.cover_relative_path = std::move(*cover_rel);
  p.content_fingerprint = in.fingerprint;
  p.fingerprint_version = COMIC_FINGERPRINT_VERSION;
  std::uint64_t pages = 0;
  for (const auto& package : in.manifest.packages) pages += package.pages.size();
  p.page_count = static_cast<std::uint32_t>(pages);  // at most 20,000 pages a volume, 20,000 in all
  p.source_file_name = in.source_file_name;
  p.source_file_name_key = in.file_name_key;
  p.comic_volumes = std::move(*volumes);
  p.same_book_cloud_id = in.same_book_cloud_id;

  // Both branches write on the caller's transaction and leave the commit to import_comic, which
  // may still have to merge a history first. The replacing branch needs its service to be set;
  // import_comic checks that beforehand.
  auto recorded = in.replaced ? services.update_reimported_publication(tx, in.state, p, in.same_book)
                              : insert_imported_publication_in(tx, p);
  if (!recorded) return recorded.error();
  return p.id;
}

// At most one of replaced, history_id and answer is set; with none of them the comic is new. The
// claim comes with replaced and is released when the Decision is destroyed.
struct Decision {
  std::optional<PublicationSummary> replaced;
  std::optional<std::string> history_id;
  std::optional<PublicationClaim> claim;
  std::optional<ComicImportOutcome> answer;  // set when the import ends here
};

// Looks for a publication with the same file-name key first, and for a deleted history only when
// there is none. It writes nothing, so an answer that ends the import leaves the database as it
// was.
LibraryResult<Decision> decide(LibraryDatabase& db, const AppState& state, const std::string& key,
                               const std::string& content_hash, const ComicImportOptions& options) {
  Decision d;
  auto existing = find_publication_by_file_name_key(db, state.data_root, key);
  if (!existing) return existing.error();
  if (*existing) {
    if (!options.overwrite_existing) {
      auto repair = has_unavailable_asset_with_hash(db, (*existing)->id, content_hash);
      if (!repair) return repair.error();
      // Without permission to overwrite, a same-named publication is normally a conflict. The
      // exception is one whose asset with this very content hash is unavailable: importing the
      // comic again then repairs it, so it goes on as a replacement.
      if (!*repair) {
        d.answer = ComicImportOutcome{ComicImportOutcome::Kind::Conflict, std::move(**existing), std::nullopt};
        return d;
      }
    }
    // The claim is taken before the summary is moved out below, since it needs the id. If the
    // publication cannot be claimed, the import fails with the claim's own message.
    auto claim = claim_publications_for_edit(state, {(*existing)->id});
    if (!claim) return LibraryError::other(claim.error());
    d.claim.emplace(std::move(*claim));
    d.replaced = std::move(**existing);
    return d;  // a replacement makes no history lookup
  }
  auto candidate = find_deleted_history_candidate(db, "comic", "DIR", content_hash, key);
  if (!candidate) return candidate.error();
  if (!*candidate) {
    // The caller chose a history to restore, but no candidate exists any more. Importing the comic
    // as new would silently drop that choice, so the import fails instead.
    if (options.restore_history_id) return LibraryError::other(HISTORY_CHANGED);
    return d;
  }
  if (options.restore_history_id) {
    // The chosen id must still be the candidate found now, inside this transaction; a different
    // one means that the histories changed after the caller was asked.
    if (*options.restore_history_id != (*candidate)->publication_id) return LibraryError::other(HISTORY_CHANGED);
    d.history_id = *options.restore_history_id;
  } else if ((*candidate)->match_kind == "CONTENT_HASH") {
    // Identical content needs no question: the history is restored at once. A weaker match is
    // restored only when it belongs to the cloud publication named in the options, and otherwise
    // goes back to the caller as a HistoryConflict.
    d.history_id = (*candidate)->publication_id;
  } else if (auto named = is_history_of_named_cloud_publication(db, **candidate, options.same_book_cloud_id); !named) {
    return named.error();
  } else if (*named) {
    d.history_id = (*candidate)->publication_id;
  } else {
    d.answer = ComicImportOutcome{ComicImportOutcome::Kind::HistoryConflict, std::nullopt, std::move(**candidate)};
  }
  return d;
}

bool is_book_file_chosen_as_comic(const fs::path& source) {
  std::error_code ec;
  // Only a regular file counts, so a folder named "scans.pdf" is still scanned as a folder of
  // images.
  if (!fs::is_regular_file(source, ec)) return false;
  std::string ext = lower_extension(source);
  return ext == "epub" || ext == "pdf";
}

}  // namespace

// Searches for both openers and cuts at the earlier one, then trims the space left before it. In
// "Vol 1 (2020)" the bracket is at byte 6, the cut gives "Vol 1 " and the result is "Vol 1". With
// no cut the trimmed name is returned whole.
std::string clean_comic_title(std::string_view file_name) {
  std::string trimmed = trim_unicode_space(file_name);
  std::size_t cut = std::string::npos;
  for (std::string_view opener : {std::string_view("\xEF\xBC\x88"), std::string_view("(")}) {
    std::size_t at = trimmed.find(opener);
    if (at != std::string::npos && at != 0 && at < cut) cut = at;
  }
  if (cut == std::string::npos) return trimmed;
  return trim_unicode_space(std::string_view(trimmed).substr(0, cut));
}

// Both paths are resolved before they are compared, so a symbolic link inside the base that leads
// outside is refused. With base "/data", "/data/library/ab/manifest.json" gives
// "library/ab/manifest.json", while "/other/x" gives "../other/x" and fails.
LibraryResult<std::string> relative_library_path(const fs::path& base, const fs::path& path) {
  std::error_code ec;
  fs::path canonical_base = fs::canonical(base, ec);
  if (ec) return LibraryError::missing_file();
  // The weak form accepts a path whose last parts do not exist yet, while the base must exist.
  fs::path canonical_path = fs::weakly_canonical(path, ec);
  if (ec) return LibraryError::missing_file();
  fs::path rel = canonical_path.lexically_relative(canonical_base);
  // An empty result means that no relative path exists, "." is the base itself, and a leading ".."
  // leaves the base. A name that merely begins with two dots passes, because the whole first
  // component is compared.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return LibraryError::missing_file();
  std::string text = rel.generic_string();
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

LibraryResult<ComicImportOutcome> import_comic(const AppState& state, const fs::path& source,
                                               const ComicImportOptions& options,
                                               const ComicImportServices& services) {
  if (is_book_file_chosen_as_comic(source)) {
    if (!services.import_book_as_comic) return LibraryError::unsupported_format(lower_extension(source));
    return services.import_book_as_comic(source, options);
  }
  std::string name = comic_source_name(source);
  auto key = file_name_key(name);
  if (!key) return key.error();

  // Archives unpack into the scratch folder; both stay under "library" (never a memory-backed /tmp) and go away
  // with this function, whatever its outcome.
  fs::path library = state.data_root / "library";
  auto scratch = StagingFolder::create(library);
  if (!scratch) return scratch.error();
  std::uint64_t visits = 0;
  auto volumes = scan_comic_source(source, scratch->path(), 0, visits);
  if (!volumes) return volumes.error();
  if (volumes->empty()) return LibraryError::empty_comic();
  // Packages get a staging folder of their own, apart from the unpacked pages in scratch, so
  // package files and page files cannot collide.
  auto staging = StagingFolder::create(library);
  if (!staging) return staging.error();

  // An archive's extension names its packing, not the comic: "Vol 1.cbz" is the comic "Vol 1", as a book's title
  // is its file's stem. A folder keeps its whole name, dots and all; the file-name key above keeps the whole name.
  std::error_code kind_error;
  bool archive = fs::is_regular_file(source, kind_error) && is_comic_archive_extension(source);
  std::string title = clean_comic_title(archive ? fs::path(name).stem().string() : name);
  auto manifest = build_comic_volumes(staging->path(), title, *volumes);
  if (!manifest) return manifest.error();
  std::string manifest_bytes = comic_manifest_bytes(*manifest);
  // The hash of the manifest bytes names the comic's folder and identifies its content. The same
  // bytes are later written as manifest.json, so hashing that file gives the same value.
  std::string content_hash = sha256_hex(manifest_bytes);
  std::uint64_t total_size = 0;
  for (const auto& package : manifest->packages) total_size += package.size_bytes;
  // The build measured every page; the fingerprint comes from those digests, not from reading the pages again.
  std::string fingerprint = comic_fingerprint_of_manifest(*manifest);

  // Held until the function returns, so the hooks after the commit run under it too.
  std::lock_guard lock(import_lock());
  auto db = open_connection(state);
  if (!db) return db.error();
  // Lives outside the lambda because the replaced summary is needed after the commit and the claim
  // must last through the hooks below.
  std::optional<Decision> decision;
  fs::path comic_folder = library / content_hash;
  bool folder_is_new = false;
  auto outcome = [&]() -> LibraryResult<ComicImportOutcome> {
    // The write transaction begins before decide() reads, and decide() reads through the same
    // connection, so the decision and the writes that rest on it belong together.
    auto tx = db->begin_immediate();
    if (!tx) return tx.error();
    auto decided = decide(*db, state, *key, content_hash, options);
    if (!decided) return decided.error();
    decision.emplace(std::move(*decided));
    if (decision->answer) return std::move(*decision->answer);
    // Both service checks come before the folder is created, so a missing service leaves nothing
    // on disk to undo.
    if (decision->replaced && !services.update_reimported_publication)
      return LibraryError::other("REIMPORT_UNAVAILABLE");
    if (decision->history_id && !services.merge_deleted_history)
      return LibraryError::other("HISTORY_MERGE_UNAVAILABLE");

    std::error_code ec;
    // Must be read before create_directories, after which the folder exists in either case. An
    // existing folder may belong to another record, and a failure must not remove it.
    folder_is_new = !fs::exists(fs::symlink_status(comic_folder, ec));
    fs::create_directories(comic_folder, ec);
    if (ec) return LibraryError::io(ec);
    // The values fill the members by position, so their order must match CommitInput. Several
    // neighbours are plain strings, and swapping two of them would still compile.
    CommitInput input{state,         content_hash,     name,     *key,
                      title,         fingerprint,      comic_folder, *manifest,
                      manifest_bytes, staging->path(), *volumes, decision->replaced,
                      decision->history_id, total_size, options.same_book, options.same_book_cloud_id};
    auto id = commit_comic_package(*tx, input, services);
    if (!id) return id.error();
    if (decision->history_id) {
      // The merge comes after the record, because it works on the publication that was just
      // written under the restored id, and before the commit, so its failure also discards the
      // record.
      if (auto merged = services.merge_deleted_history(*tx, *id); !merged) return merged.error();
    }
    if (auto committed = tx->commit(); !committed) return committed.error();
    auto summary = get_publication_summary(*db, state.data_root, *id);
    if (!summary) return summary.error();
    if (!*summary) return LibraryError::database(NO_ROWS_TEXT);
    return ComicImportOutcome{ComicImportOutcome::Kind::Imported, std::move(**summary), std::nullopt};
  }();
  if (!outcome) {
    std::error_code ec;
    if (folder_is_new) fs::remove_all(comic_folder, ec);
    return outcome;
  }
  // Conflict answers and new comics skip the hooks. after_update runs first, while the replaced
  // publication's folder has not yet been handed to the cleanup.
  if (outcome->kind == ComicImportOutcome::Kind::Imported && decision->replaced) {
    if (services.after_update) services.after_update(state, outcome->publication->id);
    if (services.cleanup_replaced_publication)
      services.cleanup_replaced_publication(state, *decision->replaced, *outcome->publication);
  }
  return outcome;
}

// The static is created at the first call and returned by reference, so start-up can assign to it.
// Calling an empty std::function throws, so a caller must test it first.
ComicImportServicesOf& app_comic_import_services() {
  static ComicImportServicesOf services;
  return services;
}

}  // namespace brelm
