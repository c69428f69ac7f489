// The PNG writer of display-page crops: a reader waits for these, and a 3000 x 4500 page is 40 MB of pixels. The rows
// of the cut are read straight from the decoded page, filtered and deflated in bands on several threads, and the
// bands joined into one zlib stream, so the file is a plain PNG that any decoder reads to the same pixels.
#pragma once

#include <filesystem>
#include <string>

#include "core/library_error.hpp"
#include "formats/comic_display.hpp"
#include "platform/images.hpp"

namespace brelm {

// The PNG bytes of `region` of an RGB or RGBA image; `Io` for an empty region, one outside the image, or an image
// whose pixel buffer does not match its size.
LibraryResult<std::string> encode_crop_png(const Image& image, const ContentRect& region);
// The whole image.
LibraryResult<std::string> encode_crop_png(const Image& image);
// The same bytes written to `path` (created or truncated).
LibraryResult<void> encode_crop_png_file(const Image& image, const ContentRect& region,
                                         const std::filesystem::path& path);
LibraryResult<void> encode_crop_png_file(const Image& image, const std::filesystem::path& path);

}  // namespace brelm
