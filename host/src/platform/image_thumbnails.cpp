// Reducing pictures for the asset protocol's boxes, and the cache of the latest results.
#include "platform/image_thumbnails.hpp"

#include <charconv>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/files.hpp"

namespace brelm {
namespace {

constexpr std::uint32_t MAX_BOX_SIDE = 4096;
constexpr std::uint64_t MAX_PICTURE_BYTES = 64u * 1024 * 1024;
// Larger pictures are left to the web view as they are.
constexpr std::uint64_t MAX_PICTURE_PIXELS = 40'000'000;
// A hundred or more covers at the grid's box: the rows a scrolled grid comes back to.
constexpr std::size_t CACHE_BYTES = 16u * 1024 * 1024;

std::optional<std::uint32_t> side(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.starts_with('+')) return std::nullopt;
  if (value < 1 || value > MAX_BOX_SIDE) return std::nullopt;
  return value;
}

// The latest reduced pictures by file, its size and time of change, and box; the oldest go first.
class ThumbnailCache {
 public:
  std::optional<Thumbnail> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void keep(const std::string& key, const Thumbnail& thumbnail) {
    if (thumbnail.bytes.size() > CACHE_BYTES / 4) return;
    std::lock_guard lock(mutex_);
    if (index_.contains(key)) return;
    order_.emplace_front(key, thumbnail);
    index_[key] = order_.begin();
    bytes_ += thumbnail.bytes.size();
    while (bytes_ > CACHE_BYTES) {
      bytes_ -= order_.back().second.bytes.size();
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  using Entry = std::pair<std::string, Thumbnail>;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

// Never destroyed: a reduction may still be running on the pool while the process exits.
ThumbnailCache& cache() {
  static auto* instance = new ThumbnailCache;
  return *instance;
}

std::optional<std::string> cache_key(const std::filesystem::path& path, ThumbnailBox box) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto changed = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return path.string() + '\n' + std::to_string(size) + '\n' + std::to_string(changed.time_since_epoch().count()) +
         '\n' + std::to_string(box.width) + 'x' + std::to_string(box.height);
}

// A GIF may move; the web view shows it as it is.
bool still_format(ImageFormat format) { return format != ImageFormat::Gif; }

std::optional<Thumbnail> reduce(const std::filesystem::path& path, ThumbnailBox box) {
  auto read = read_file_nofollow(path, MAX_PICTURE_BYTES);
  if (!read || read->kind != NoFollowRead::Kind::Read) return std::nullopt;
  const std::string_view bytes = read->bytes;
  const auto format = sniff_image_format(bytes.substr(0, 64));
  if (!format || !still_format(*format)) return std::nullopt;
  auto probed = probe_image_size(bytes, *format);
  if (!probed) return std::nullopt;
  const auto size = thumbnail_size(*probed, box);
  if (!size) return std::nullopt;
  auto image = decode_image(bytes, *format, DecodeLimits{MAX_PICTURE_PIXELS, 4 * MAX_PICTURE_PIXELS + (64u << 20)});
  if (!image || image->width != probed->width || image->height != probed->height) return std::nullopt;
  const Image reduced = scale_image(*image, size->width, size->height);
  if (reduced.channels == 3) return Thumbnail{encode_bmp(reduced), "image/bmp"};
  auto png = encode_png(reduced, PngEffort::Fast);
  if (!png) return std::nullopt;
  return Thumbnail{std::move(*png), "image/png"};
}

}  // namespace

std::optional<ThumbnailBox> parse_thumbnail_box(std::string_view query) {
  if (!query.starts_with("box=")) return std::nullopt;
  query.remove_prefix(4);
  const auto x = query.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = side(query.substr(0, x));
  const auto height = side(query.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return ThumbnailBox{*width, *height};
}

std::optional<ImageSize> thumbnail_size(ImageSize picture, ThumbnailBox box) {
  if (picture.width == 0 || picture.height == 0 || box.width == 0 || box.height == 0) return std::nullopt;
  // The side that reaches its box's side last sets the scale; compared without rounding.
  const bool width_binds = std::uint64_t{box.width} * picture.height >= std::uint64_t{box.height} * picture.width;
  ImageSize out;
  if (width_binds) {
    out.width = box.width;
    out.height = static_cast<std::uint32_t>(
        (std::uint64_t{picture.height} * box.width + picture.width / 2) / picture.width);
    out.height = std::max(out.height, box.height);
  } else {
    out.height = box.height;
    out.width = static_cast<std::uint32_t>(
        (std::uint64_t{picture.width} * box.height + picture.height / 2) / picture.height);
    out.width = std::max(out.width, box.width);
  }
  // Only a reduction: no side longer than the picture's, and one shorter.
  const bool smaller = out.width <= picture.width && out.height <= picture.height &&
                       (out.width < picture.width || out.height < picture.height);
  return smaller ? std::optional(out) : std::nullopt;
}

std::optional<Thumbnail> thumbnail_for(const std::filesystem::path& path, ThumbnailBox box) {
  const auto key = cache_key(path, box);
  if (!key) return std::nullopt;
  if (auto hit = cache().find(*key)) return hit;
  auto thumbnail = reduce(path, box);
  if (thumbnail) cache().keep(*key, *thumbnail);
  return thumbnail;
}

}  // namespace brelm
