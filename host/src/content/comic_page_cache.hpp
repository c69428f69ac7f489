// The comic page cache: the reader names every page of a stored comic by a page handle
// ("comic:<publication id>:<volume index>:<page index in the volume>"), and the host turns a handle into a page file
// extracted once from its volume package, checked against the manifest's digest and size, and kept in the one
// shared folder "library/.comic-page-cache" under the page's content address. Also the page and volume lists with
// their handles that the reader window receives for a comic.
//
// Invariants:
//  1. A file appears under its final name only by the rename of a verified temporary file ("<uuid>.part"), so a
//     reader never sees a partial page.
//  2. One process-wide lock covers a whole resolution (check, extraction, verification, rename, trim); it is never
//     held together with another lock (the crop lock is taken only after it was released).
//  3. The folder is trimmed to COMIC_PAGE_CACHE_LIMIT_BYTES, oldest first, after each new page; the new page stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/content_records.hpp"
#include "formats/comic_display.hpp"

namespace brelm {

inline constexpr std::uint64_t COMIC_PAGE_CACHE_LIMIT_BYTES = 536'870'912;  // 512 MiB
inline constexpr std::string_view COMIC_PAGE_CACHE_FOLDER = ".comic-page-cache";

inline constexpr const char* COMIC_PAGE_HANDLE_INVALID = "漫画页面句柄无效";
inline constexpr const char* COMIC_PAGE_CACHE_BUSY = "漫画缓存忙";
inline constexpr const char* COMIC_PAGE_VERIFY_FAILED = "漫画页面校验失败";

// data_root / "library" / ".comic-page-cache", whether or not it exists.
std::filesystem::path comic_page_cache_dir(const AppState& state);

// "comic:" + id + ":" + volume + ":" + page.
std::string comic_page_handle(std::string_view publication_id, std::uint64_t volume_index, std::uint64_t page_index);

struct ComicContent {
  std::vector<ComicPageDto> pages;
  std::vector<ComicVolumeDto> volumes;
};

// The page and volume lists of the comic whose manifest lies at `manifest_path`, pages numbered over all volumes.
// Reads the manifest (its errors are returned unchanged); writes nothing.
LibraryResult<ComicContent> comic_content_from_manifest(std::string_view publication_id,
                                                        const std::filesystem::path& manifest_path);

// The absolute path of the verified cached file of the page that `handle` names, extracting it when needed.
// Blocking: run it on the blocking pool.
LibraryResult<std::filesystem::path> resolve_comic_page_file(const AppState& state, std::string_view handle);

// Deletes the oldest entries of the cache folder (by last-write time; entries without one first) until the folder
// holds at most `limit_bytes`, never `keep`. A failed delete is skipped and still counted. Called with the page
// cache lock held; exposed for the tests.
LibraryResult<void> trim_comic_page_cache(const std::filesystem::path& cache_dir, const std::filesystem::path& keep,
                                          std::uint64_t limit_bytes = COMIC_PAGE_CACHE_LIMIT_BYTES);

// Body of the command "resolve_comic_page": the publication's file must be complete on this device
// ("DOWNLOAD_INCOMPLETE" otherwise, also for an unknown publication); then `resolve_comic_page_file`.
LibraryResult<std::filesystem::path> resolve_comic_page(const AppState& state, std::string_view handle);

// What the display-page crop needs, backed by the library database and this cache.
ComicPageLookup comic_page_lookup(const AppState& state);

// Body of the command "resolve_comic_display_page".
LibraryResult<ComicDisplayPage> resolve_comic_display_page(const AppState& state, std::string_view handle);

}  // namespace brelm
