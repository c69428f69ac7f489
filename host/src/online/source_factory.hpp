// Opening a configured source: the stored row's kind picks the builder, and the browse entry of the browse
// command runs the opened source's search (a query with text in it) or browse.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <boost/json/value.hpp>

#include "online/online_source.hpp"

namespace brelm {

// ONLINE_SOURCE_NOT_FOUND for a kind that opens no source ("URL", a lower-case kind, anything unknown) and, for
// now, for "S3" and "ONEDRIVE", whose sources are not built into this host yet.
LibraryResult<std::unique_ptr<OnlineSource>> open_online_source(const std::filesystem::path& database_path,
                                                                const OnlineImportSourceRecord& record,
                                                                const std::optional<boost::json::value>& credential);

LibraryResult<OnlineBrowsePage> browse_online_source(const std::filesystem::path& database_path,
                                                     const OnlineImportSourceRecord& record,
                                                     const std::optional<boost::json::value>& credential,
                                                     const BrowseRequest& request);

}  // namespace brelm
