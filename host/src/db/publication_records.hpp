// The library record of a publication as the web interface knows it (`PublicationSummary`): one shared SELECT and one
// row mapping serve both the single-publication read and the whole library in display order. Also the small lookups
// around a publication's stored file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/library_error.hpp"
#include "app/records/library_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

LibraryResult<std::optional<PublicationSummary>> get_publication_summary(const AppState& state,
                                                                         std::string_view publication_id);
// The same read on a connection the caller already holds (inside its transaction, for the import writes).
LibraryResult<std::optional<PublicationSummary>> get_publication_summary(LibraryDatabase& db,
                                                                         const std::filesystem::path& data_root,
                                                                         std::string_view publication_id);

// Most recently read first, never-read last, then newest created, then id; two statements whatever the size.
LibraryResult<std::vector<PublicationSummary>> list_publication_summaries(const AppState& state);

// The whole-library SELECT in display order, as `list_publication_summaries` runs it (for query-plan checks).
std::string_view library_listing_sql();

// The data root joined with the stored file's relative path; an unknown id is the "no rows" database error.
LibraryResult<std::filesystem::path> get_managed_source_path(const AppState& state, std::string_view publication_id);

LibraryResult<std::optional<std::string>> find_local_publication_for_cloud(const AppState& state,
                                                                           std::string_view account_id,
                                                                           std::string_view cloud_publication_id);

// The file name shown for a publication without a stored one: the trimmed title (trailing dots and blanks removed)
// plus the format's extension (none for "DIR" and unknown formats).
std::string fallback_source_file_name(std::string_view title, std::string_view format);


}  // namespace brelm
