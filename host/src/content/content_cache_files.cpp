// Listing, measuring, clearing and limiting the per-book cache files together with the in-memory entries.
#include "content/content_cache_files.hpp"

#include <algorithm>
#include <set>

#include "content/comic_page_cache.hpp"
#include "content/content_cache.hpp"
#include "content/managed_file.hpp"
#include "content/parse_cache_temporaries.hpp"
#include "db/app_settings.hpp"
#include "db/library_listing.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

// Tests against the room left before adding, so the sum itself cannot wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t disk_total(const std::vector<CacheFileEntry>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total = saturating_add(total, file.size_bytes);
  return total;
}

// A file that is already gone counts as deleted.
LibraryResult<void> delete_cache_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return LibraryError::io(ec);
  return {};
}

}  // namespace

fs::path library_folder(const AppState& state) { return state.data_root / "library"; }

LibraryResult<std::vector<CacheFileEntry>> collect_content_cache_paths(const AppState& state) {
  // A set, because several books may share a folder and each cache file must be counted once.
  std::set<fs::path> paths;
  const fs::path library = library_folder(state);
  std::error_code ec;
  // The library is walked a row at a time: nothing of it is held but the cache files found.
  auto walked = for_each_listed_source_path(state, [&](std::string_view source_path) {
    const fs::path folder = fs::path(source_path).parent_path();
    // Books whose files lie outside the library are passed over, so nothing beside them is counted
    // or deleted.
    if (folder.empty() || !is_within_folder(folder, library)) return;
    // One listing of the book's folder finds its cache files, and the temporary siblings of parse cache writes that
    // never finished (they take room until the next write sweeps them). Folders and links are dropped below.
    fs::directory_iterator it(folder, ec);
    if (ec) return;  // a folder that is gone or unreadable holds no cache we could count
    // A failure midway ends only this folder's listing; what was found up to then stays in the
    // set.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      if (name == CONTENT_INDEX_FILE_NAME || name == PARSE_CACHE_FILE_NAME || is_stale_parse_cache_temporary(path))
        paths.insert(path);
    }
  });
  if (!walked) return walked.error();

  const fs::path page_cache = comic_page_cache_dir(state);
  // A missing folder is simply skipped, and so is a link in its place. Unlike a book's folder, a
  // page cache folder that exists but cannot be listed fails the whole call.
  if (fs::is_directory(fs::symlink_status(page_cache, ec))) {
    fs::directory_iterator it(page_cache, ec);
    if (ec) return LibraryError::io(ec);
    // Taken without a name filter, so unfinished ".part" files count towards the limit too.
    for (; it != fs::directory_iterator(); it.increment(ec)) paths.insert(it->path());
    if (ec) return LibraryError::io(ec);
  }

  std::vector<CacheFileEntry> files;
  for (const auto& path : paths) {
    auto status = fs::symlink_status(path, ec);
    // Tested before `ec`, since a missing file may set the error code as well and is no failure
    // here.
    if (status.type() == fs::file_type::not_found) continue;
    if (ec) return LibraryError::io(ec);
    if (!fs::is_regular_file(status)) continue;
    auto size = fs::file_size(path, ec);
    // No lock covers the files, so one may vanish between two of these calls; it is then left out
    // instead of failing the listing.
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return LibraryError::io(ec);
    auto time = fs::last_write_time(path, ec);
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return LibraryError::io(ec);
    files.push_back({path, size, modified_seconds(time)});
  }
  return files;
}

LibraryResult<CacheInfo> measure_content_cache(const AppState& state) {
  std::uint64_t memory = 0;
  {
    // Locked in a block of its own, so the lock is free again before the slower walk over the
    // disk.
    auto cache = state.content_cache->lock();
    memory = cached_content_bytes(*cache);
  }
  auto files = collect_content_cache_paths(state);
  if (!files) return files.error();
  return make_cache_info(memory, disk_total(*files), files->size(), state.content_cache_limit_bytes->load());
}

LibraryResult<CacheInfo> purge_content_cache(const AppState& state) {
  {
    auto cache = state.content_cache->lock();
    cache->entries.clear();
    cache->recency_queue.clear();
  }
  auto files = collect_content_cache_paths(state);
  if (!files) return files.error();
  for (const auto& file : *files)
    if (auto deleted = delete_cache_file(file.path); !deleted) return deleted.error();
  // Measured afresh rather than reported as zero, since other threads may have stored content or
  // written files in the meantime.
  return measure_content_cache(state);
}

std::uint64_t memory_budget(const AppState& state, std::uint64_t disk_bytes) {
  const std::uint64_t limit = state.content_cache_limit_bytes->load();
  // The comparison comes first because the unsigned subtraction would wrap. With a limit of 64
  // MiB, 40 MiB of files leave 24 for memory, and 80 MiB leave 0.
  return disk_bytes > limit ? 0 : limit - disk_bytes;
}

CacheEnforcement enforce_content_cache_limit_measured(const AppState& state) {
  const std::uint64_t limit = state.content_cache_limit_bytes->load();
  auto files = collect_content_cache_paths(state);
  // Returns before the memory step, so a failed listing leaves the in-memory entries as they were.
  if (!files) return {0, files.error()};
  // Times are whole seconds, so ties are common; the stable sort keeps such files in the order of
  // the listing.
  std::stable_sort(files->begin(), files->end(), [](const CacheFileEntry& a, const CacheFileEntry& b) {
    return a.modified_seconds < b.modified_seconds;
  });
  std::uint64_t total = disk_total(*files);
  for (const auto& file : *files) {
    // With files of 60, 50 and 30 MiB from the oldest and a limit of 100, the total of 140 falls
    // to 80 after one deletion and the rest stay.
    if (total <= limit) break;
    // The file that could not be deleted is still in the returned total. The memory step is
    // skipped in this case too.
    if (auto deleted = delete_cache_file(file.path); !deleted) return {total, deleted.error()};
    total = file.size_bytes > total ? 0 : total - file.size_bytes;
  }
  {
    auto cache = state.content_cache->lock();
    // Comes after the deletions because the budget depends on what the files still take; evicting
    // earlier could drop entries that would have fitted.
    evict_cached_content(*cache, memory_budget(state, total));
  }
  return {total, {}};
}

LibraryResult<void> enforce_content_cache_limit(const AppState& state) {
  return enforce_content_cache_limit_measured(state).outcome;
}

LibraryResult<CacheInfo> set_content_cache_max_mb(const AppState& state, std::uint64_t max_mb) {
  // Both bounds are allowed values. The check comes before the store, so a refused value changes
  // nothing.
  if (max_mb < MIN_CONTENT_CACHE_MB || max_mb > MAX_CONTENT_CACHE_MB)
    return LibraryError::other(CACHE_LIMIT_OUT_OF_RANGE);
  if (auto stored = store_content_cache_limit(state, max_mb); !stored) return stored.error();
  // A failure here is returned without undoing the store, so the new limit remains set even though
  // the cache may still exceed it.
  if (auto enforced = enforce_content_cache_limit(state); !enforced) return enforced.error();
  return measure_content_cache(state);
}

}  // namespace brelm
