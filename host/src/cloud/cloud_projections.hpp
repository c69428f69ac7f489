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

#include "app/app_state.hpp"
#include "app/library_error.hpp"
#include "app/records/cloud_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The cache file name of a cover blob: the id read as an unsigned 64-bit decimal number (one leading "+" allowed,
// leading zeros dropped) followed by ".jpg"; none for any other text.
std::optional<std::string> cloud_cover_file_name(std::string_view cover_blob_id);
std::optional<std::uint64_t> cloud_cover_blob_number(std::string_view cover_blob_id);
// "cloud-covers/<account>" under the data root.
std::filesystem::path cloud_cover_folder(const std::filesystem::path& data_root, std::string_view account_id);

// The entries of `account_id`, ordered by cloud publication id. A file-system failure other than "not found" while
// checking a managed file fails the listing.
LibraryResult<std::vector<CloudPublicationProjectionDto>> list_publication_bindings(
    LibraryDatabase& db, const std::filesystem::path& data_root, std::string_view account_id);

// The entries of the active account; empty when nobody is signed in.
LibraryResult<std::vector<CloudPublicationProjectionDto>> list_cloud_publication_projections(const AppState& state);

}  // namespace brelm
