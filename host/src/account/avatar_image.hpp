// The avatar picture on its way to the server: the picked file checked, decoded, turned upright by its EXIF
// orientation, reduced to fit 2048 x 2048 by area averaging and re-encoded as JPEG for the crop dialog; and the
// check of the 512 x 512 JPEG the dialog hands back before it is uploaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "core/records/account_records.hpp"
#include "platform/images.hpp"

namespace brelm {

inline constexpr std::uintmax_t AVATAR_SOURCE_MAX_BYTES = 8'388'608;
inline constexpr std::uint64_t AVATAR_SOURCE_MAX_PIXELS = 64'000'000;
inline constexpr std::uint32_t AVATAR_PREPARED_MAX_SIDE = 2048;
inline constexpr int AVATAR_JPEG_QUALITY = 90;
inline constexpr std::size_t AVATAR_UPLOAD_MAX_BYTES = 2'097'152;
inline constexpr std::uint32_t AVATAR_UPLOAD_SIDE = 512;

// The EXIF orientation (1 to 8) found in a JPEG, PNG or WebP file; 1 when there is none or it cannot be read.
int read_image_orientation(std::string_view bytes, ImageFormat format);
// The image as it should be seen for an EXIF orientation value.
Image apply_orientation(Image image, int orientation);
// Fits the image within max_side x max_side keeping its aspect ratio; never enlarges.
Image reduce_to_fit(const Image& image, std::uint32_t max_side);
// Three-component JPEG of the red, green and blue channels (alpha dropped unblended); no EXIF, no profile.
LibraryResult<std::string> encode_jpeg(const Image& image, int quality);

LibraryResult<PreparedImage> prepare_avatar_image(const std::filesystem::path& path);
LibraryResult<void> validate_avatar_upload(const std::vector<std::uint8_t>& bytes, std::string_view mime_type);

}  // namespace brelm
