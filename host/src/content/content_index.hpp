// The content index file ".brelm-content-index-v1.json" beside a managed book file in the library: the detected TXT
// chapters and the comic page and volume lists, stamped with the book file's modification second and size, so that
// a later load (also after a restart) skips chapter detection and the manifest read. `load_text_content` builds a
// publication's content on a miss of the in-memory cache, reusing or rewriting the index, then applies the cache
// limit and stores the content in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content_cache.hpp"
#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/content_records.hpp"

namespace brelm {

// The most a TXT book read for the reader may hold: the ceiling of the managed-file access.
inline constexpr std::uint64_t TXT_READ_MAX_BYTES = 536'870'912;
inline constexpr const char* TXT_TOO_LARGE = "TXT 文件超过 512MB，无法安全载入";

struct PersistedContentIndex {
  std::uint8_t version = 1;
  std::uint64_t modified_seconds = 0;
  std::uint64_t size_bytes = 0;
  std::vector<TxtChapterDto> text_chapters;
  std::vector<ComicPageDto> comic_pages;
  std::vector<ComicVolumeDto> comic_volumes;
};
BRELM_DECLARE_RECORD(PersistedContentIndex);

// The index path for a book file whose folder lies in the library folder; none elsewhere.
std::optional<std::filesystem::path> content_index_path(const AppState& state, const std::filesystem::path& book_file);

// The index at `path` when it can be read, parses strictly, has version 1 and carries this stamp; none otherwise.
std::optional<PersistedContentIndex> read_usable_content_index(const std::filesystem::path& path,
                                                               std::uint64_t modified_seconds,
                                                               std::uint64_t size_bytes);

// A built content, and whether the in-memory cache keeps it. Content the cache does not keep (it is larger than the
// memory budget) has no other owner: the caller may move its text out.
struct BuiltContent {
  std::shared_ptr<LoadedContent> content;
  bool cached = false;
};

// Builds the content of one publication (kind "ebook"/"comic", format as stored), stores it in the in-memory cache
// within the budget and returns it. Failures of the index write and of the limit do not fail the load.
LibraryResult<BuiltContent> load_text_content(const AppState& state, const std::string& publication_id,
                                               std::string_view kind, std::string_view format,
                                               const std::filesystem::path& book_file,
                                               std::uint64_t modified_seconds, std::uint64_t size_bytes);

}  // namespace brelm
