// Display pages of comics: a cached page with its plain borders cut off, kept beside the page in the page cache as
// "<sha256>-crop-v1.png" and "<sha256>-crop-v1.json", and the record that tells the reader which vertical slice of
// the full page the shown image covers (reading positions are kept in full-page terms).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

// The answer of "resolve_comic_display_page" and the content of the JSON crop file.
struct ComicDisplayPage {
  std::string path;          // absolute path of the image to show: the crop PNG, or the cached page itself
  std::uint32_t width = 0;   // pixels of the image at `path`
  std::uint32_t height = 0;
  double top_ratio = 0.0;    // top of the shown image in the full page, over the full page's height
  double height_ratio = 1.0; // shown height over the full page's height
  friend bool operator==(const ComicDisplayPage&, const ComicDisplayPage&) = default;
};

// The content rectangle found by `detect_page_borders`, in pixels of the analysed image.
struct ContentRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ContentRect&, const ContentRect&) = default;
};

// Pages above this many pixels are shown uncropped without being read.
inline constexpr std::uint64_t COMIC_CROP_MAX_PIXELS = 32'000'000;
// What decoding one page may allocate (128 MiB).
inline constexpr std::uint64_t COMIC_CROP_DECODE_LIMIT_BYTES = 134'217'728;

inline constexpr const char* COMIC_IMAGE_INVALID = "COMIC_IMAGE_INVALID";
inline constexpr const char* COMIC_CACHE_BUSY = "COMIC_CACHE_BUSY";
inline constexpr const char* COMIC_CROP_FAILED = "COMIC_CROP_FAILED";
inline constexpr const char* DOWNLOAD_INCOMPLETE = "DOWNLOAD_INCOMPLETE";

// The border around the content, as a rectangle of the page. The colour of the top-left pixel is the background
// when all four corners match it within 10 per channel; each side is cut up to 2 pixels before the first row or
// column that differs, looking no further than a fifth of the page. Pages under 32 pixels on a side are never cut.
// `pixels` is row-major, `bytes_per_pixel` 3 (RGB) or 4 (RGBA, alpha ignored).
ContentRect detect_page_borders(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                std::uint32_t bytes_per_pixel = 3);

// Compact JSON with the keys in the order path, width, height, topRatio, heightRatio: the crop file and the
// command's answer.
std::string comic_display_page_json(const ComicDisplayPage& page);
// The record back from its JSON; none unless all five keys are there with the right types.
std::optional<ComicDisplayPage> parse_comic_display_page(std::string_view json);

// The display page of a page already in the page cache (`page_file` is what the page cache resolved for a handle).
// The crop files are read and written beside it, in its folder, under the crop lock. Blocking: run it on the
// blocking pool, after the page cache lock has been released.
LibraryResult<ComicDisplayPage> crop_cached_comic_page(const std::filesystem::path& page_file);

// What the display page needs from the library and the page cache, so this module does not depend on them.
struct ComicPageLookup {
  // Whether the publication's file (its volume packages) is complete on this device.
  std::function<LibraryResult<bool>(const std::string& publication_id)> publication_file_ready;
  // The page cache: a page handle to its verified cached file.
  std::function<LibraryResult<std::filesystem::path>(const std::string& handle)> resolve_page_file;
};

// The body of "resolve_comic_display_page": checks the publication, resolves the handle, then
// `crop_cached_comic_page`.
LibraryResult<ComicDisplayPage> crop_comic_page(const std::string& handle, const ComicPageLookup& lookup);

}  // namespace brelm
