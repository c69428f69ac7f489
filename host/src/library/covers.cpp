// Cover images of imported publications (see covers.hpp).
#include "library/covers.hpp"

#include <fstream>
#include <system_error>

#include "content/comic_page_cache.hpp"
#include "db/publication_edits.hpp"
#include "db/publication_records.hpp"
#include "formats/epub_package.hpp"
#include "formats/kindle_file.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// The publication folder (parent of the managed file) when it lies inside the data root's "library" folder,
// compared component by component.
LibraryResult<fs::path> publication_folder(const AppState& state, const fs::path& managed_path) {
  // The check is purely lexical: ".." parts are folded first and links are not resolved.
  // "/data/library/ab/manifest.json" gives the folder "/data/library/ab", whose relative path "ab"
  // is accepted. A file directly in "library" gives "." and is refused, so covers are not written
  // beside the publication folders.
  const fs::path folder = managed_path.lexically_normal().parent_path();
  const fs::path library = (state.data_root / "library").lexically_normal();
  const fs::path relative = folder.lexically_relative(library);
  if (folder.empty() || relative.empty() || relative == "." || *relative.begin() == "..")
    return LibraryError::other(MANAGED_FOLDER_INVALID);
  return folder;
}

// No path and a failed query both count as "no file". Links are followed here, so a link to a
// regular file passes.
bool is_regular_file(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

// Asks for volume 0, page 0 through the comic page lookup and copies that page into the
// publication folder, which gives a cover file independent of where the page was resolved.
LibraryResult<fs::path> comic_first_page_cover(const AppState& state, std::string_view publication_id,
                                               const fs::path& folder) {
  auto page = resolve_comic_page_file(state, "comic:" + std::string(publication_id) + ":0:0");
  if (!page) return page.error();
  const std::string extension = page->extension().string();
  // extension() includes the dot, so fewer than two characters means no extension at all or a bare
  // dot.
  if (extension.size() < 2) return LibraryError::empty_comic();
  const fs::path target = folder / ("cover-first-page" + extension);
  if (auto r = copy_file_atomic(*page, target); !r) return r.error();
  return target;
}

}  // namespace

LibraryResult<std::string> apply_cover_image(const AppState& state, std::string_view publication_id,
                                             std::string_view bytes, std::string_view cover_source) {
  if (cover_source != "USER_CUSTOM" && cover_source != "PDF_GENERATED")
    return LibraryError::other(INVALID_COVER_SOURCE);
  if (bytes.empty() || bytes.size() > MAX_COVER_BYTES) return LibraryError::archive_limit(COVER_SIZE_INVALID);
  // The type comes from the bytes themselves and supplies the file's extension, so a wrongly named
  // image still gets a fitting one.
  const auto type = sniff_cover_image(bytes);
  if (!type) return LibraryError::other(COVER_FORMAT_UNSUPPORTED);
  auto summary = get_publication_summary(state, publication_id);
  if (!summary) return summary.error();
  if (!*summary) return LibraryError::other(COVER_PUBLICATION_GONE);
  auto managed = get_managed_source_path(state, publication_id);
  if (!managed) return managed.error();
  auto folder = publication_folder(state, *managed);
  if (!folder) return folder.error();
  // The name holds the first 16 hex digits of the image's digest. A different image therefore gets
  // a different file and does not overwrite the cover that the record still names, while the same
  // image maps to the same name again.
  const fs::path target = *folder / ("cover-" + sha256_hex(bytes).substr(0, 16) + "." + *type);
  auto relative = relative_to_data_root(state.data_root, target);
  if (!relative) return relative.error();
  // The file is written before the record is updated, so the record does not point to a cover that
  // is not there yet.
  if (auto written = write_file_atomic(target, bytes); !written) return written.error();
  // The previous cover file goes only after the commit, and only when nothing else names it.
  auto updated = update_publication_cover(state, publication_id, *relative, cover_source, cover_source == "USER_CUSTOM");
  if (!updated) return updated.error();
  return target.string();
}

LibraryResult<std::string> apply_user_cover(const AppState& state, std::string_view publication_id,
                                            const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link is refused as not being a
  // regular file.
  const auto status = fs::symlink_status(path, ec);
  if (ec) return LibraryError::io(ec);
  if (!fs::is_regular_file(status)) return LibraryError::archive_limit(COVER_SIZE_INVALID);
  const auto size = fs::file_size(path, ec);
  if (ec) return LibraryError::io(ec);
  // Checked before the buffer is allocated, so the file's size cannot force a huge allocation.
  if (size == 0 || size > MAX_COVER_BYTES) return LibraryError::archive_limit(COVER_SIZE_INVALID);
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  // The file may shrink after its size was read; a short read then fails as an I/O error, and no
  // truncated image is stored.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.gcount() != static_cast<std::streamsize>(size))
    return LibraryError::io(std::make_error_code(std::errc::io_error));
  return apply_cover_image(state, publication_id, bytes, "USER_CUSTOM");
}

namespace {

// The refresh of one candidate, reading its record through `db` when the caller keeps a connection for a whole
// pass (opening one per book costs more than the lookup), else through a connection of its own.
LibraryResult<std::optional<std::string>> refresh_cover(const AppState& state, LibraryDatabase* db,
                                                        std::string_view publication_id, std::string_view format,
                                                        const fs::path& managed_path) {
  using Out = std::optional<std::string>;
  // Not an edit's claim: a reader may open the book while its cover is made.
  auto claim = claim_publication_for_cover(state, std::string(publication_id));
  // Held until the function returns, so it covers both the check of the record and the writing of
  // the new cover.
  if (!claim) return LibraryError::other(claim.error());
  auto summary = db ? get_publication_summary(*db, state.data_root, publication_id)
                    : get_publication_summary(state, publication_id);
  if (!summary) return summary.error();
  if (!*summary) return LibraryError::missing_file();
  const auto& s = **summary;
  // The caller's format and path may be out of date, so they are compared with the current record.
  // A changed book, a custom cover or a cover file that is already there ends the refresh with an
  // empty result, which is not an error.
  if (s.format != format || fs::path(s.source_path).lexically_normal() != managed_path.lexically_normal() ||
      s.cover_source == "USER_CUSTOM" || s.cover_source == "CLOUD_CUSTOM" || is_regular_file(s.cover_path))
    return Out();
  auto folder = publication_folder(state, managed_path);
  if (!folder) return folder.error();
  fs::path cover;
  std::string source;
  // A comic takes its cover from its first page; every other format is searched for an embedded
  // image.
  if (format == "DIR") {
    auto page = comic_first_page_cover(state, publication_id, *folder);
    if (!page) return page.error();
    cover = std::move(*page);
    source = "COMIC_FIRST_PAGE";
  } else {
    auto extracted = extract_embedded_cover(format, managed_path, *folder);
    if (!extracted) return extracted.error();
    // A book without an embedded cover is a normal case: the record stays as it is and the result
    // is empty.
    if (!*extracted) return Out();
    cover = std::move(**extracted);
    source = "EMBEDDED";
  }
  auto relative = relative_to_data_root(state.data_root, cover);
  if (!relative) return relative.error();
  if (auto updated = update_publication_cover(state, publication_id, *relative, source, false); !updated)
    return updated.error();
  return Out(cover.string());
}

}  // namespace

LibraryResult<std::optional<std::string>> refresh_publication_cover(const AppState& state,
                                                                    std::string_view publication_id,
                                                                    std::string_view format,
                                                                    const fs::path& managed_path) {
  return refresh_cover(state, nullptr, publication_id, format, managed_path);
}

// Returns how many covers were made. One book's failure does not end the pass, and a stop request
// takes effect between two books, not in the middle of one.
std::uint64_t refresh_missing_covers(const AppState& state, std::stop_token stop) {
  auto candidates = list_cover_refresh_candidates(state);
  if (!candidates) return 0;
  // One connection for the pass; should it not open, each candidate tries its own as a single refresh does.
  auto db = open_connection(state);
  // Points into db, so db must live as long as the loop. A null pointer makes refresh_cover open a
  // connection of its own.
  LibraryDatabase* shared = db ? &*db : nullptr;
  std::uint64_t refreshed = 0;
  for (const auto& c : *candidates) {
    if (stop.stop_requested()) break;
    // Books whose recorded cover file exists are skipped here, before the cost of a claim and a
    // record lookup. A record that names a vanished file goes on to the refresh.
    if (c.cover_relative_path) {
      auto existing = join_data_root(state.data_root, *c.cover_relative_path);
      if (is_regular_file(existing)) continue;
    }
    auto managed = join_data_root(state.data_root, c.managed_relative_path);
    if (!managed) continue;
    auto r = refresh_cover(state, shared, c.publication_id, c.format, *managed);
    // Counts a cover only when one was really made: r is false on failure, and *r is empty when
    // there was nothing to do.
    if (r && *r) ++refreshed;
  }
  return refreshed;
}

// Takes its own copy of the state but only a reference to the events, which must outlive the call.
// With a count of 0 nothing is emitted, so an unchanged library causes no refresh in the
// listeners.
void refresh_covers_at_startup(HostEvents& events, AppState state, std::stop_token stop) {
  if (refresh_missing_covers(state, stop) > 0) events.emit("reader-sync-changed", "null");
}

}  // namespace brelm
