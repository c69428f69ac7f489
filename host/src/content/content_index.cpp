// Reusing, rebuilding and writing the per-book content index, and the content build behind it.
#include "content/content_index.hpp"

#include "content/comic_page_cache.hpp"
#include "content/content_cache_files.hpp"
#include "core/process_stop.hpp"
#include "content/managed_file.hpp"
#include "core/json/record_codec.hpp"
#include "formats/capped_read.hpp"
#include "formats/epub_spine_summary.hpp"
#include "formats/txt_chapters.hpp"
#include "formats/txt_file_decoding.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

constexpr auto PERSISTED_CONTENT_INDEX_FIELDS = std::tuple{
    field("version", &PersistedContentIndex::version),
    field("modifiedSeconds", &PersistedContentIndex::modified_seconds),
    field("sizeBytes", &PersistedContentIndex::size_bytes),
    field("textChapters", &PersistedContentIndex::text_chapters),
    field("comicPages", &PersistedContentIndex::comic_pages),
    field("comicVolumes", &PersistedContentIndex::comic_volumes),
};

// An index is a few KiB per thousand chapters or pages; anything far larger is not ours.
constexpr std::uint64_t INDEX_MAX_BYTES = 64ull * 1024 * 1024;

void write_content_index(const fs::path& path, std::uint64_t modified_seconds, std::uint64_t size_bytes,
                         const LoadedContent& content) {
  PersistedContentIndex index{1, modified_seconds, size_bytes, content.text_chapters, content.comic_pages,
                              content.comic_volumes};
  // Through a temporary sibling, so a reader never finds half an index; a failed write only costs a rebuild. Not
  // flushed to disk: it is written on the way to the reader's content answer, and an index a crash left torn is
  // refused on reading and built again.
  (void)write_file_atomic(path, write_record_text(index), WriteFlush::left_to_system);
}

// An EPUB's package summary for the reader page, stamped with the fingerprint of the file it was read from. Read on
// every build (it is not kept in the index): a package the host cannot read only costs the page its own read.
std::optional<EpubPackageSummary> epub_summary_of(const fs::path& book_file, std::uint64_t size_bytes) {
  std::error_code ec;
  const auto time = fs::last_write_time(book_file, ec);
  if (ec) return std::nullopt;
  auto summary = read_epub_package_summary(book_file);
  if (!summary || !*summary) return std::nullopt;
  (*summary)->file = ManagedFileFingerprint{modified_millis(time), size_bytes};
  return std::move(**summary);
}

LoadedContent content_of_index(PersistedContentIndex&& index) {
  LoadedContent content;
  content.text_chapters = std::move(index.text_chapters);
  content.comic_pages = std::move(index.comic_pages);
  content.comic_volumes = std::move(index.comic_volumes);
  return content;
}

}  // namespace

BRELM_DEFINE_RECORD(PersistedContentIndex, PERSISTED_CONTENT_INDEX_FIELDS)

std::optional<fs::path> content_index_path(const AppState& state, const fs::path& book_file) {
  const fs::path folder = book_file.parent_path();
  if (folder.empty() || !is_within_folder(folder, library_folder(state))) return std::nullopt;
  return folder / std::string(CONTENT_INDEX_FILE_NAME);
}

std::optional<PersistedContentIndex> read_usable_content_index(const fs::path& path, std::uint64_t modified_seconds,
                                                               std::uint64_t size_bytes) {
  auto text = read_capped(path, INDEX_MAX_BYTES, LibraryError::archive_limit({}));
  if (!text) return std::nullopt;
  auto index = read_record_text<PersistedContentIndex>(*text);
  if (!index || index->version != 1 || index->modified_seconds != modified_seconds ||
      index->size_bytes != size_bytes)
    return std::nullopt;
  return std::move(*index);
}

LibraryResult<BuiltContent> load_text_content(const AppState& state, const std::string& publication_id,
                                               std::string_view kind, std::string_view format,
                                               const fs::path& book_file, std::uint64_t modified_seconds,
                                               std::uint64_t size_bytes) {
  const auto index_path = content_index_path(state, book_file);
  std::optional<PersistedContentIndex> index;
  if (index_path) index = read_usable_content_index(*index_path, modified_seconds, size_bytes);
  const bool reused = index.has_value();

  LoadedContent content;
  if (format == "TXT") {
    // Decoded on every build: the index never holds the text, and a file that no longer decodes must fail.
    auto text = decode_txt_file(book_file, TXT_READ_MAX_BYTES, LibraryError::archive_limit(TXT_TOO_LARGE));
    if (!text) return text.error();
    if (index) {
      content = content_of_index(std::move(*index));
    } else {
      content.text_chapters = detect_txt_chapters(*text);
      // Cut short by the quit: nothing of it may be kept as the book's chapters.
      if (process_stop_requested()) return LibraryError::other(PROCESS_STOPPING);
    }
    content.text_content = std::move(*text);
  } else if (index) {
    content = content_of_index(std::move(*index));
  } else if (kind == "comic" && format == "DIR") {
    auto comic = comic_content_from_manifest(publication_id, book_file);
    if (!comic) return comic.error();
    content.comic_pages = std::move(comic->pages);
    content.comic_volumes = std::move(comic->volumes);
  }
  if (!reused && index_path) write_content_index(*index_path, modified_seconds, size_bytes, content);
  if (format == "EPUB") content.epub_package = epub_summary_of(book_file, size_bytes);

  auto built = std::make_shared<LoadedContent>(std::move(content));
  // One listing of the cache files serves both the limit and the memory budget, and none happens under the lock.
  const CacheEnforcement enforced = enforce_content_cache_limit_measured(state);
  const std::uint64_t budget = memory_budget(state, enforced.disk_bytes);
  const std::uint64_t bytes = loaded_content_bytes(*built);
  auto cache = state.content_cache->lock();
  if (bytes > budget) {
    // Stored, it would be evicted at once together with everything before it; kept out, it has no other owner and
    // the caller may take its text instead of copying it.
    evict_cached_content(*cache, 0);
    return BuiltContent{std::move(built), false};
  }
  store_cached_content(*cache, publication_id, modified_seconds, size_bytes, built, budget);
  return BuiltContent{std::move(built), true};
}

}  // namespace brelm
