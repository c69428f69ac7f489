// The signed-in account's cloud publications as the library shows them: every binding of a local book or comic
// joined with its cloud catalogue row, and every cloud-only publication whose file is ready in the cloud. Read from
// the local catalogue that sync keeps; nothing here talks to the server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/cloud_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The cache file name of a cover blob: the id read as an unsigned 64-bit decimal number (one leading "+" allowed,
// leading zeros dropped) followed by ".jpg"; none for any other text.
std::optional<std::string> cloud_cover_file_name(std::string_view cover_blob_id);
std::optional<std::uint64_t> cloud_cover_blob_number(std::string_view cover_blob_id);
// "cloud-covers/<account>" under the data root.
std::filesystem::path cloud_cover_folder(const std::filesystem::path& data_root, std::string_view account_id);

// The local cover when its file exists under the data root; else the cached cloud cover
// "cloud-covers/<account>/<blob id>.jpg" when the blob id is all decimal digits and that file exists; else none.
std::optional<std::filesystem::path> projection_cover_path(const std::filesystem::path& data_root,
                                                           const std::optional<std::string>& stored_cover_path,
                                                           std::string_view account_id,
                                                           const std::optional<std::string>& cover_blob_id);

// False for a cloud-only entry and while the file is still to come from the cloud; else whether the managed file
// is present.
bool projection_local_ready(bool cloud_only, std::string_view file_resolution, bool managed_file_present);

// The stored shelf names, joined by U+001F, split with empty pieces dropped.
std::vector<std::string> split_shelf_names(std::string_view joined);

// The entries of `account_id`, ordered by cloud publication id. A file-system failure other than "not found" while
// checking a managed file fails the listing.
LibraryResult<std::vector<CloudPublicationProjectionDto>> list_publication_bindings(
    LibraryDatabase& db, const std::filesystem::path& data_root, std::string_view account_id);

// The entries of the active account; empty when nobody is signed in.
LibraryResult<std::vector<CloudPublicationProjectionDto>> list_cloud_publication_projections(const AppState& state);

}  // namespace brelm
