// Note images on their way to and from the account's blobs: whatever format the image came in, it travels and is
// cached as a JPEG. The decoder's pixel gate keeps an untrusted image from asking for unbounded memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/library_error.hpp"

namespace brelm {

inline constexpr const char* ANNOTATION_ATTACHMENT_INVALID = "ANNOTATION_ATTACHMENT_INVALID";
inline constexpr std::uint64_t UPLOAD_IMAGE_MAX_PIXELS = 100'000'000;

// The image re-encoded as JPEG, or "ANNOTATION_ATTACHMENT_INVALID" for bytes that are no image we decode.
LibraryResult<std::string> normalize_upload_image(std::string_view bytes);

}  // namespace brelm
