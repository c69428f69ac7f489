// Page handles, the page and volume lists of a stored comic, and the shared page cache folder with its trim.
#include "content/comic_page_cache.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>

#include "db/publication_records.hpp"
#include "db/source_assets.hpp"
#include "formats/comic_manifest.hpp"
#include "formats/comic_names.hpp"
#include "platform/archive_reader.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

// Guards every resolution as a whole; see invariant 2 of the header. A std::mutex is never left "broken" by a
// holder that failed, so COMIC_PAGE_CACHE_BUSY is never answered here.
std::mutex& page_cache_lock() {
  // Created on the first call, which the language makes thread-safe, and shared by the whole
  // process, so resolutions for different comics also wait for each other.
  static std::mutex lock;
  return lock;
}

// Empty pieces are kept, so "comic:a:0:3" gives four pieces, "comic::0" gives three with an empty
// middle, and text without a colon gives one. The pieces are views into `handle` and must not
// outlive it.
std::vector<std::string_view> split_handle(std::string_view handle) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto colon = handle.find(':', start);
    // At the last piece the count is npos, which makes substr take the rest of the text.
    pieces.push_back(handle.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return pieces;
    start = colon + 1;
  }
}

// Decimal digits only: no sign, no blanks.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // For an unsigned type from_chars accepts no sign, and a number above 64 bits sets `ec` rather
  // than wrapping.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit, so the end pointer has to be checked as well: "3x"
  // parses as 3 but is refused here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Changes only A to Z and ignores the locale, so a hex digest comes out the same on every system.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether the cached file at `target` is the page; a damaged one is removed so that it is extracted again.
LibraryResult<bool> reuse_cached_page(const fs::path& target, const ComicPage& page) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present. A status that
  // cannot be read counts as absent, and the page is then extracted anew.
  if (!fs::exists(fs::symlink_status(target, ec))) return false;
  // The whole file is hashed at every reuse, not just when it was extracted, so damage on disk
  // since then is noticed.
  auto digest = sha256_file_digest(target);
  if (!digest) return digest.error();
  // Manifests from other devices may write their digests in upper case; the hash is the same.
  if (digest->hex == ascii_lower(page.sha256) && digest->size_bytes == page.size_bytes) return true;
  (void)fs::symlink_status(target, ec);
  // remove returns false both when the file is already gone and when the deletion failed. Only the
  // second sets `ec`, and only that is reported.
  if (!ec && !fs::remove(target, ec) && ec) return LibraryError::io(ec);
  return false;
}

// Copies the page's entry out of its package into `temporary` and checks it against the manifest.
LibraryResult<void> extract_page(const fs::path& package, const ComicPage& page, const fs::path& temporary) {
  // On failure this function may leave a partial `temporary` behind; the caller deletes it.
  auto reader = ArchiveReader::open(package, ArchiveFormat::Zip);
  if (!reader) return reader.error();
  auto entry = reader->find_entry(page.entry);
  if (!entry) return entry.error();
  // Two layers are checked: the lookup itself may fail, or it may succeed and find no such entry.
  if (!*entry) return LibraryError::zip(std::string(ARCHIVE_ENTRY_NOT_FOUND));

  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return LibraryError::io(std::error_code(errno, std::generic_category()));
  // The copy stops one byte past the recorded size (at most 256 MiB), so a longer entry fails the check without
  // being copied in full.
  auto copied = reader->read_data(
      [&](std::string_view chunk) -> LibraryResult<void> {
        // A short count means the write failed, for example on a full disk.
        if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size())
          return LibraryError::io(std::error_code(errno, std::generic_category()));
        return {};
      },
      page.size_bytes, LibraryError::other(COMIC_PAGE_VERIFY_FAILED));
  // Closed before any result is looked at, so the handle is released on each path. Closing also
  // flushes the last buffered bytes, so a write error may show up only here, and the digest below
  // reads the complete file.
  const bool closed = std::fclose(out) == 0;
  if (!copied) return copied.error();
  if (!closed) return LibraryError::io(std::error_code(errno, std::generic_category()));
  // The copy limit deals with an entry that is too long; this catches one that ended early.
  if (*copied != page.size_bytes) return LibraryError::other(COMIC_PAGE_VERIFY_FAILED);
  // Hashes what was written to disk rather than the chunks in memory, so a faulty write is caught
  // too.
  auto digest = sha256_file_digest(temporary);
  if (!digest) return digest.error();
  if (digest->hex != ascii_lower(page.sha256)) return LibraryError::other(COMIC_PAGE_VERIFY_FAILED);
  return {};
}

// Holds a copy of the page, because the manifest it came from is gone once locate_page returns.
struct ResolvedPage {
  ComicPage page;
  fs::path package;
};

// Turns "comic:abc:1:4" into the fifth page of the second package of publication "abc". A handle
// of the wrong shape gives COMIC_PAGE_HANDLE_INVALID, while an unknown publication or an index
// that does not parse or is out of range counts as a missing file.
LibraryResult<ResolvedPage> locate_page(const AppState& state, std::string_view handle) {
  auto pieces = split_handle(handle);
  if (pieces.size() != 4 || pieces[0] != "comic") return LibraryError::other(COMIC_PAGE_HANDLE_INVALID);
  auto summary = get_publication_summary(state, pieces[1]);
  if (!summary) return summary.error();
  if (!*summary) return LibraryError::missing_file();
  // For a comic the stored source path is its manifest; the packages are found relative to it.
  const fs::path& manifest_path = (*summary)->source_path;
  auto manifest = read_comic_manifest(manifest_path);
  if (!manifest) return manifest.error();
  auto volume = parse_index(pieces[2]);
  // Indexes start at zero, so with three packages 0 to 2 pass and 3 is refused. The parse is
  // tested first, since an empty optional must not be dereferenced.
  if (!volume || *volume >= manifest->packages.size()) return LibraryError::missing_file();
  const ComicPackage& package = manifest->packages[*volume];
  auto page = parse_index(pieces[3]);
  if (!page || *page >= package.pages.size()) return LibraryError::missing_file();
  // Without a parent folder the package path would become relative to the process's working
  // directory.
  if (!manifest_path.has_parent_path()) return LibraryError::missing_file();
  return ResolvedPage{package.pages[*page], manifest_path.parent_path() / "volumes" / (package.sha256 + ".cbz")};
}

}  // namespace

fs::path comic_page_cache_dir(const AppState& state) {
  return state.data_root / "library" / std::string(COMIC_PAGE_CACHE_FOLDER);
}

// The counterpart of locate_page, which expects exactly four pieces: a colon inside the id would
// make the handle unreadable there.
std::string comic_page_handle(std::string_view publication_id, std::uint64_t volume_index, std::uint64_t page_index) {
  return "comic:" + std::string(publication_id) + ":" + std::to_string(volume_index) + ":" +
         std::to_string(page_index);
}

LibraryResult<ComicContent> comic_content_from_manifest(std::string_view publication_id,
                                                        const fs::path& manifest_path) {
  auto manifest = read_comic_manifest(manifest_path);
  if (!manifest) return manifest.error();
  ComicContent out;
  out.volumes.reserve(manifest->packages.size());
  // Runs on across volumes, while the handle uses the index within the volume. With volumes of 10
  // and 5 pages, the third page of the second volume has number 12 and a handle ending in ":1:2".
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < manifest->packages.size(); ++i) {
    const auto& package = manifest->packages[i];
    // Taken before the volume's pages are counted, so `counter` is still the number of its first
    // page. A volume without pages has the same start as the one after it.
    out.volumes.push_back({package.sha256, package.title, i, counter, package.pages.size()});
    for (std::size_t j = 0; j < package.pages.size(); ++j) {
      const auto& page = package.pages[j];
      out.pages.push_back({counter, comic_page_handle(publication_id, i, j), page.width, page.height});
      ++counter;
    }
  }
  return out;
}

// The manifest is read and the folder created before the lock is taken; from the cache check to
// the trim, everything runs under it.
LibraryResult<std::filesystem::path> resolve_comic_page_file(const AppState& state, std::string_view handle) {
  auto located = locate_page(state, handle);
  if (!located) return located.error();
  const ComicPage& page = located->page;

  const fs::path cache_dir = comic_page_cache_dir(state);
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(cache_dir, ec);
  if (ec) return LibraryError::io(ec);
  auto ext = comic_image_extension(fs::path(page.entry));
  if (!ext) return LibraryError::empty_comic();
  // Named by content, so two comics that share a page share one file; lower case keeps one name per page.
  const fs::path target = cache_dir / (ascii_lower(page.sha256) + "." + std::string(*ext));

  // Must be held before the check: a second request for the same page waits here and then finds
  // the file the first one made, instead of extracting it again.
  std::lock_guard guard(page_cache_lock());
  auto reused = reuse_cached_page(target, page);
  if (!reused) return reused.error();
  if (*reused) return target;

  // In the same folder as the target, so the rename stays within one file system. The random name
  // keeps it apart from remains of earlier runs.
  const fs::path temporary = cache_dir / (new_uuid_v4() + ".part");
  if (auto extracted = extract_page(located->package, page, temporary); !extracted) {
    // The outcome of this clean-up is ignored so that the extraction's own error reaches the
    // caller.
    fs::remove(temporary, ec);
    return extracted.error();
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    // A separate code, because the clean-up would otherwise overwrite the rename error returned
    // below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return LibraryError::io(ec);
  }
  // A failed trim fails this call although the page is already in place under its final name.
  if (auto trimmed = trim_comic_page_cache(cache_dir, target); !trimmed) return trimmed.error();
  return target;
}

LibraryResult<void> trim_comic_page_cache(const fs::path& cache_dir, const fs::path& keep, std::uint64_t limit_bytes) {
  struct Listed {
    fs::path path;
    std::uint64_t size = 0;
    std::optional<fs::file_time_type> time;
  };
  std::vector<Listed> listed;
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return LibraryError::io(ec);
  // When increment fails, the iterator becomes the end iterator. The loop then stops quietly, and
  // the check after it reports the error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code entry_ec;
    auto status = entry.symlink_status(entry_ec);
    if (entry_ec) continue;  // unreadable entries are skipped
    Listed item{entry.path()};
    // Folders, links and other special entries stay at size 0, so removing one does not bring the
    // total closer to the limit.
    if (fs::is_regular_file(status)) {
      auto size = entry.file_size(entry_ec);
      if (!entry_ec) item.size = size;
    }
    auto time = entry.last_write_time(entry_ec);
    if (!entry_ec) item.time = time;
    listed.push_back(std::move(item));
  }
  if (ec) return LibraryError::io(ec);

  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    // Entries without a time sort before those with one, and two without are equal, which keeps
    // the ordering consistent as the sort requires.
    if (!a.time || !b.time) return !a.time && b.time;
    return *a.time < *b.time;
  });
  std::uint64_t total = 0;
  // Stops at the largest value instead of wrapping to a small total that would seem to fit the
  // limit.
  for (const auto& item : listed) total = item.size > UINT64_MAX - total ? UINT64_MAX : total + item.size;
  for (const auto& item : listed) {
    // With files of 300, 200 and 100 MiB from oldest to newest and a limit of 512 MiB, the total
    // of 600 drops to 300 after the first removal and the loop ends.
    if (total <= limit_bytes) break;
    // The kept file still counts towards the total, so if it alone exceeds the limit, the loop
    // tries to remove everything else.
    if (item.path == keep) continue;
    std::error_code remove_ec;
    // remove_all does not follow links, and removes a stray sub-folder with what it holds.
    fs::remove_all(item.path, remove_ec);
    if (!remove_ec) total = item.size > total ? 0 : total - item.size;
  }
  return {};
}

LibraryResult<std::filesystem::path> resolve_comic_page(const AppState& state, std::string_view handle) {
  auto pieces = split_handle(handle);
  if (pieces.size() < 2) return LibraryError::missing_file();
  // Readiness is asked before the rest of the handle is checked, so a malformed handle with an
  // incomplete publication reports the download, not the handle.
  auto ready = resolve_publication_file(state, pieces[1]);
  if (!ready) return ready.error();
  if (!*ready) return LibraryError::other(DOWNLOAD_INCOMPLETE);
  return resolve_comic_page_file(state, handle);
}

// Each callback captures its own copy of the state, so the lookup does not depend on the caller's
// reference staying alive.
ComicPageLookup comic_page_lookup(const AppState& state) {
  return {
      [state](const std::string& id) { return resolve_publication_file(state, id); },
      [state](const std::string& handle) { return resolve_comic_page_file(state, handle); },
  };
}

LibraryResult<ComicDisplayPage> resolve_comic_display_page(const AppState& state, std::string_view handle) {
  // The page callback releases the page lock before it returns its path, so the lock is not held
  // while the crop works on that file.
  return crop_comic_page(std::string(handle), comic_page_lookup(state));
}

}  // namespace brelm
