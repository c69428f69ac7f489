// The library record of one publication as the web interface knows it (`PublicationSummary`; the whole library is in
// db/library_listing.hpp), and the small lookups around a publication's stored file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

LibraryResult<std::optional<PublicationSummary>> get_publication_summary(const AppState& state,
                                                                         std::string_view publication_id);
// The same read on a connection the caller already holds (inside its transaction, for the import writes).
LibraryResult<std::optional<PublicationSummary>> get_publication_summary(LibraryDatabase& db,
                                                                         const std::filesystem::path& data_root,
                                                                         std::string_view publication_id);

// The data root joined with the stored file's relative path; an unknown id is the "no rows" database error.
LibraryResult<std::filesystem::path> get_managed_source_path(const AppState& state, std::string_view publication_id);

LibraryResult<std::optional<std::string>> find_local_publication_for_cloud(const AppState& state,
                                                                           std::string_view account_id,
                                                                           std::string_view cloud_publication_id);

}  // namespace brelm
