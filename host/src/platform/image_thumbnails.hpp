// Pictures reduced to the box a page shows them in. A grid of covers drawn from pictures larger than their boxes is
// scaled again on every frame it scrolls, and each picture is decoded whole first; a picture already at the box's
// size is drawn as it is. Asked for with the asset URL's query "box=<width>x<height>" in device pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "platform/images.hpp"

namespace brelm {

struct ThumbnailBox {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The box named by an asset URL's query ("box=308x432", each side 1 to 4096); none for any other query.
std::optional<ThumbnailBox> parse_thumbnail_box(std::string_view query);

// The size the picture is reduced to so that it still covers the box, one side exactly at the box's and the other
// at least as long (a page fitting it to cover the box then draws it unscaled); none when it is not larger.
std::optional<ImageSize> thumbnail_size(ImageSize picture, ThumbnailBox box);

struct Thumbnail {
  std::string bytes;
  const char* content_type = "";  // "image/bmp" for an opaque picture (nothing to decode), else "image/png"
};

// The picture at `path` reduced for the box, from a small cache of recent ones (a grid scrolled back asks again);
// none when the file is best served as it is: not larger than the box, not a picture this module decodes, an
// animation, or too large to decode. Safe to call from any thread.
std::optional<Thumbnail> thumbnail_for(const std::filesystem::path& path, ThumbnailBox box);

}  // namespace brelm
