// Private images of the signed-in account (cloud covers and note images): every image is decoded and written again
// as a baseline JPEG of at most 2560 x 2560 pixels and 8 MiB before it leaves the device, so the server sees one
// format within its limits and nothing else the source file carried. Also the guarded path of a note's image, and
// the body of "upload_reader_private_image", which uploads one local image as a private blob and keeps nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/private_image_encoding.hpp"
#include "cloud/transfer_runs.hpp"
#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/cloud_records.hpp"

namespace brelm {

inline constexpr const char* PRIVATE_IMAGE_PATH_NOT_GRANTED = "PRIVATE_IMAGE_PATH_NOT_GRANTED";

// The canonical path of a note image stored relative to the data root; it must lie inside the canonical
// "reader-notes/images" folder (a link pointing elsewhere is ANNOTATION_ATTACHMENT_INVALID).
LibraryResult<std::filesystem::path> resolve_note_image_path(const std::filesystem::path& data_root,
                                                             std::string_view relative_path);

// Gate, read, re-encode, upload. `source_path` has already passed the caller's check that the user handed it over
// (or that it lies in the data root).
LibraryResult<PrivateBlobResponse> upload_reader_private_image(const AppState& state, const TransferServices& services,
                                                               const std::string& blob_type,
                                                               const std::optional<std::string>& cloud_publication_id,
                                                               const std::filesystem::path& source_path);

}  // namespace brelm
