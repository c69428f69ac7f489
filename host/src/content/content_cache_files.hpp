// The content cache as a whole: the in-memory entries and the per-book cache files on disk (the content index and
// the engine's parse cache beside each managed book file, the parse cache's temporaries that a crash left, and
// every file of the comic page cache), all under one byte limit. Listing, measuring, clearing and enforcing the
// limit, and changing it. Every cache file can be rebuilt by its owner, so the limit deletes the oldest freely; the
// memory side gets what the files leave of it. No lock covers the files; the content-cache lock is held only for
// the memory steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"

namespace brelm {

inline constexpr std::string_view CONTENT_INDEX_FILE_NAME = ".brelm-content-index-v1.json";
inline constexpr std::string_view PARSE_CACHE_FILE_NAME = ".brelm-narvok-parse-v1.json";
inline constexpr const char* CACHE_LIMIT_OUT_OF_RANGE = "缓存上限必须在 16 MB 到 2048 MB 之间";

struct CacheFileEntry {
  std::filesystem::path path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_seconds = 0;  // whole seconds since 1970; 0 before
};

// data_root / "library".
std::filesystem::path library_folder(const AppState& state);

// The per-book cache files that exist (regular files only, links and folders left out), in no particular order.
LibraryResult<std::vector<CacheFileEntry>> collect_content_cache_paths(const AppState& state);

// Body of "get_cache_info".
LibraryResult<CacheInfo> measure_content_cache(const AppState& state);
// Body of "clear_content_cache": the memory side, then every cache file; a file that cannot be deleted stops it.
LibraryResult<CacheInfo> purge_content_cache(const AppState& state);
// Deletes the oldest cache files until they fit the limit, then evicts memory entries to what they leave of it.
// Also a start-up step (its outcome is ignored there).
LibraryResult<void> enforce_content_cache_limit(const AppState& state);

// What one enforcement left: the bytes of the cache files still on disk (0 when they could not be listed), and
// its failure, if any. The content loader takes its memory budget from it instead of listing the files again.
struct CacheEnforcement {
  std::uint64_t disk_bytes = 0;
  LibraryResult<void> outcome;
};
CacheEnforcement enforce_content_cache_limit_measured(const AppState& state);

// The memory budget that `disk_bytes` of cache files leave of the limit (0 when they exceed it).
std::uint64_t memory_budget(const AppState& state, std::uint64_t disk_bytes);

// Body of "set_content_cache_max_mb": 16 to 2048 MiB, stored, enforced, then measured.
LibraryResult<CacheInfo> set_content_cache_max_mb(const AppState& state, std::uint64_t max_mb);

}  // namespace brelm
