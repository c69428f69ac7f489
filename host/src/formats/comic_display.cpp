// Display pages: border detection, the crop files beside the cached page and the reuse of their record.
//
// Crop lock: one process-wide lock around reuse checks, decoding, detection and file writes, taken only after the
// page cache lock was released (never both at once). Invariants:
//  1. A crop PNG appears under its final name only by the rename of a complete temporary file.
//  2. The JSON record is written after its PNG, so a record that names a crop is trusted only when the PNG is there
//     and its header has the recorded size; anything else is computed afresh.
//  3. A record's `path` is never read back: it is worked out again from the page's own path.
#include "formats/comic_display.hpp"

#include <boost/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/guarded.hpp"
#include "core/json/json_text.hpp"
#include "formats/comic_crop_png.hpp"
#include "platform/cores.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr int BACKGROUND_TOLERANCE = 10;
constexpr std::uintmax_t MAX_RECORD_BYTES = 65536;

Guarded<int>& crop_lock() {
  static Guarded<int> lock;
  return lock;
}


std::optional<std::string> read_small_file(const fs::path& path, std::uintmax_t max_bytes) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

// The page's bytes, or none when it is larger than `max_bytes` (such a page is shown as it is).
LibraryResult<std::optional<std::string>> read_page_file(const fs::path& path, std::uintmax_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (!in || ec) return LibraryError::io(ec ? ec : std::make_error_code(std::errc::io_error));
  if (size > max_bytes) return std::optional<std::string>();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (in.bad()) return LibraryError::io("read failed");
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return std::optional<std::string>(std::move(bytes));
}

std::optional<std::uint32_t> as_u32(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64() && v->get_uint64() <= UINT32_MAX) return static_cast<std::uint32_t>(v->get_uint64());
  if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= UINT32_MAX)
    return static_cast<std::uint32_t>(v->get_int64());
  return std::nullopt;
}

std::optional<double> as_double(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

// The reuse check against the cached page's header size (W, H).
bool record_fits(const ComicDisplayPage& r, std::uint32_t W, std::uint32_t H, const fs::path& png_path) {
  if (r.width < 1 || r.width > W || r.height < 1 || r.height > H) return false;
  if (!std::isfinite(r.top_ratio) || r.top_ratio < 0) return false;
  if (!std::isfinite(r.height_ratio) || r.height_ratio <= 0) return false;
  if (r.top_ratio + r.height_ratio > 1.000001) return false;
  if (r.width == W && r.height == H) return true;
  // A crash between the PNG's rename and the disk catching up can leave an empty file under the final name; its
  // header tells.
  auto size = probe_image_file_size(png_path, ImageFormat::Png);
  return size && size->width == r.width && size->height == r.height;
}

LibraryResult<void> write_record(const fs::path& json_path, const ComicDisplayPage& record) {
  std::string text;
  try {
    text = comic_display_page_json(record);
  } catch (const std::exception&) {
    return LibraryError::other(COMIC_CROP_FAILED);
  }
  return write_file_atomic(json_path, text);
}

struct CropPaths {
  fs::path page;
  fs::path png;
  fs::path json;
};

// The stored record when it still fits the page, with its path worked out again.
std::optional<ComicDisplayPage> reuse_record(const CropPaths& paths, ImageSize size, const ComicDisplayPage& uncropped) {
  std::error_code ec;
  if (!fs::exists(paths.json, ec)) return std::nullopt;
  auto text = read_small_file(paths.json, MAX_RECORD_BYTES);
  if (!text) return std::nullopt;
  auto record = parse_comic_display_page(*text);
  if (!record || !record_fits(*record, size.width, size.height, paths.png)) return std::nullopt;
  bool whole = record->width == size.width && record->height == size.height;
  record->path = whole ? uncropped.path : path_text(paths.png);
  return record;
}

// Encodes the cut image to a temporary file of the cache folder and moves it over the crop PNG.
LibraryResult<void> write_crop_png(const Image& page, const ContentRect& rect, const fs::path& png) {
  fs::path part = png.parent_path() / (new_uuid_v4() + ".part");
  std::error_code ec;
  if (!encode_crop_png_file(page, rect, part)) {
    fs::remove(part, ec);
    return LibraryError::other(COMIC_CROP_FAILED);
  }
  if (fs::exists(png, ec) && !fs::remove(png, ec) && ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return LibraryError::io(ec);
  }
  return commit_temporary_file(part, png);
}

// Steps under the crop lock, from reuse to the written files.
LibraryResult<ComicDisplayPage> crop_locked(const CropPaths& paths, ImageSize size, const ComicDisplayPage& uncropped) {
  if (auto reused = reuse_record(paths, size, uncropped)) return *reused;

  auto read = read_page_file(paths.page, COMIC_CROP_DECODE_LIMIT_BYTES);
  if (!read) return read.error();
  // A page that cannot be decoded within the limit is shown as it is; nothing is written for it.
  if (!*read) return uncropped;
  std::string& bytes = **read;
  std::optional<ImageFormat> format = sniff_image_format(std::string_view(bytes).substr(0, 64));
  if (!format) format = image_format_from_extension(paths.page.extension().string());
  if (!format) return LibraryError::io("unknown image format");

  // A reader waits for this page: with a core to spare, a large JPEG decodes in two parts at once.
  auto decoded =
      decode_image(bytes, *format, DecodeLimits{0, COMIC_CROP_DECODE_LIMIT_BYTES}, usable_cores() > 1 ? 2 : 1);
  std::string().swap(bytes);  // the file's bytes are not needed past decoding
  if (!decoded || decoded->width != size.width || decoded->height != size.height) return uncropped;

  ContentRect rect = detect_page_borders(decoded->pixels, decoded->width, decoded->height, decoded->channels);
  if (rect.width == decoded->width && rect.height == decoded->height) {
    if (auto written = write_record(paths.json, uncropped); !written) return written.error();
    return uncropped;
  }

  // The cut is encoded straight from the decoded page, in the page's own channel layout.
  if (auto written = write_crop_png(*decoded, rect, paths.png); !written) return written.error();
  ComicDisplayPage record{path_text(paths.png), rect.width, rect.height,
                          static_cast<double>(rect.top) / static_cast<double>(size.height),
                          static_cast<double>(rect.height) / static_cast<double>(size.height)};
  if (auto written = write_record(paths.json, record); !written) return written.error();
  return record;
}

}  // namespace

ContentRect detect_page_borders(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                std::uint32_t bytes_per_pixel) {
  const ContentRect whole{0, 0, width, height};
  if (width < 32 || height < 32 || bytes_per_pixel < 3) return whole;
  if (pixels.size() < std::size_t{width} * height * bytes_per_pixel) return whole;
  const std::uint8_t* base = pixels.data();
  const std::size_t row_bytes = std::size_t{width} * bytes_per_pixel;
  const std::uint8_t r0 = base[0], g0 = base[1], b0 = base[2];
  auto differs = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = base + y * row_bytes + std::size_t{x} * bytes_per_pixel;
    return std::abs(p[0] - r0) > BACKGROUND_TOLERANCE || std::abs(p[1] - g0) > BACKGROUND_TOLERANCE ||
           std::abs(p[2] - b0) > BACKGROUND_TOLERANCE;
  };
  if (differs(width - 1, 0) || differs(0, height - 1) || differs(width - 1, height - 1)) return whole;

  auto row_differs = [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < width; ++x)
      if (differs(x, y)) return true;
    return false;
  };
  // The margin in front of the first differing line at distance `first` from the edge, or 0 when none was found
  // within `limit` lines.
  auto margin = [](std::uint32_t first, std::uint32_t limit) -> std::uint32_t {
    if (first >= limit) return 0;
    return first < 2 ? 0 : first - 2;
  };

  const std::uint32_t row_limit = height / 5;
  std::uint32_t top_first = row_limit, bottom_first = row_limit;
  for (std::uint32_t r = 0; r < row_limit; ++r)
    if (row_differs(r)) {
      top_first = r;
      break;
    }
  for (std::uint32_t k = 0; k < row_limit; ++k)
    if (row_differs(height - 1 - k)) {
      bottom_first = k;
      break;
    }

  // Columns are tested over every row. Going row by row and keeping the nearest differing column so far gives the
  // same answer as testing column by column, while reading memory in order.
  const std::uint32_t col_limit = width / 5;
  std::uint32_t left_first = col_limit, right_first = col_limit;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < left_first; ++x)
      if (differs(x, y)) {
        left_first = x;
        break;
      }
    for (std::uint32_t k = 0; k < right_first; ++k)
      if (differs(width - 1 - k, y)) {
        right_first = k;
        break;
      }
  }

  const std::uint32_t top = margin(top_first, row_limit), bottom = margin(bottom_first, row_limit);
  const std::uint32_t left = margin(left_first, col_limit), right = margin(right_first, col_limit);
  return ContentRect{left, top, width - left - right, height - top - bottom};
}

std::string comic_display_page_json(const ComicDisplayPage& page) {
  json::object obj;
  obj["path"] = page.path;
  obj["width"] = page.width;
  obj["height"] = page.height;
  obj["topRatio"] = page.top_ratio;
  obj["heightRatio"] = page.height_ratio;
  return json::serialize(obj);
}

std::optional<ComicDisplayPage> parse_comic_display_page(std::string_view text) {
  std::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const json::object& obj = value.get_object();
  const json::value* path = obj.if_contains("path");
  auto width = as_u32(obj.if_contains("width"));
  auto height = as_u32(obj.if_contains("height"));
  auto top = as_double(obj.if_contains("topRatio"));
  auto share = as_double(obj.if_contains("heightRatio"));
  if (!path || !path->is_string() || !width || !height || !top || !share) return std::nullopt;
  return ComicDisplayPage{std::string(path->get_string()), *width, *height, *top, *share};
}

LibraryResult<ComicDisplayPage> crop_cached_comic_page(const fs::path& page_file) {
  std::optional<ImageFormat> format = image_format_from_extension(page_file.extension().string());
  if (!format) return LibraryError::other(COMIC_IMAGE_INVALID);
  auto size = probe_image_file_size(page_file, *format);
  if (!size) return LibraryError::other(COMIC_IMAGE_INVALID);

  const ComicDisplayPage uncropped{path_text(page_file), size->width, size->height, 0.0, 1.0};
  if (std::uint64_t{size->width} * size->height > COMIC_CROP_MAX_PIXELS) return uncropped;

  fs::path folder = page_file.parent_path();
  std::string stem = page_file.stem().string();
  if (folder.empty() || stem.empty()) return LibraryError::missing_file();
  CropPaths paths{page_file, folder / (stem + "-crop-v1.png"), folder / (stem + "-crop-v1.json")};

  // The lock never poisons (a failed holder releases it), so COMIC_CACHE_BUSY, the answer for an unusable lock,
  // does not arise here.
  auto lock = crop_lock().lock();
  try {
    return crop_locked(paths, *size, uncropped);
  } catch (const std::bad_alloc&) {
    // Out of memory past every gate: show the plain page.
    return uncropped;
  }
}

LibraryResult<ComicDisplayPage> crop_comic_page(const std::string& handle, const ComicPageLookup& lookup) {
  std::size_t first = handle.find(':');
  if (first == std::string::npos) return LibraryError::missing_file();
  std::size_t second = handle.find(':', first + 1);
  std::string publication_id = handle.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  auto ready = lookup.publication_file_ready(publication_id);
  if (!ready) return ready.error();
  if (!*ready) return LibraryError::other(DOWNLOAD_INCOMPLETE);
  auto page = lookup.resolve_page_file(handle);
  if (!page) return page.error();
  return crop_cached_comic_page(*page);
}

}  // namespace brelm
