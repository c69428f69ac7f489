// The re-encoding every private image of the signed-in account (cloud covers, note images) goes through before it
// leaves the device: decoded and written again as a baseline JPEG of at most 2560 x 2560 pixels and 8 MiB, so the
// server sees one format within its limits and nothing else the source file carried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* ANNOTATION_ATTACHMENT_INVALID = "ANNOTATION_ATTACHMENT_INVALID";
inline constexpr std::uint64_t UPLOAD_IMAGE_MAX_PIXELS = 100'000'000;
inline constexpr std::uint32_t UPLOAD_IMAGE_MAX_SIDE = 2560;
inline constexpr int UPLOAD_IMAGE_JPEG_QUALITY = 88;
inline constexpr std::size_t UPLOAD_IMAGE_MAX_BYTES = 8'388'608;
// A source file larger than this is not read into memory: no image of the accepted pixel count needs more.
inline constexpr std::uintmax_t UPLOAD_IMAGE_SOURCE_MAX_BYTES = std::uintmax_t{256} << 20;

// The JPEG bytes; every failure (empty, unreadable header, a zero side, more than 100,000,000 declared pixels,
// undecodable content, a JPEG past 8 MiB) is ANNOTATION_ATTACHMENT_INVALID. The declared size is checked before
// anything is decoded.
LibraryResult<std::string> normalize_upload_image(std::string_view bytes);

}  // namespace brelm
