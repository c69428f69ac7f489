// Opening a configured source: the stored row's kind picks the builder (S3, OPDS, WebDAV, OneDrive with its token
// refresh), and the browse entry of the browse command runs the opened source's search (a query with text in it)
// or browse. Nothing of an opened source is kept between uses.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/json/value.hpp>

#include "account/account_token_store.hpp"
#include "online/online_source.hpp"

namespace brelm {

// What an opening may need besides the row: the credential store (a OneDrive opening stores a rotated refresh
// token there) and the owner's cancel flag, which the source's every request carries.
struct SourceOpenContext {
  CredentialStore* credential_store = nullptr;
  std::shared_ptr<const std::atomic<bool>> cancelled;
};

// ONLINE_SOURCE_NOT_FOUND for a kind that opens no source ("URL", a lower-case kind, anything unknown); the
// builder's error otherwise.
LibraryResult<std::unique_ptr<OnlineSource>> open_online_source(const std::filesystem::path& database_path,
                                                                const OnlineImportSourceRecord& record,
                                                                const std::optional<boost::json::value>& credential,
                                                                const SourceOpenContext& context = {});

LibraryResult<OnlineBrowsePage> browse_online_source(const std::filesystem::path& database_path,
                                                     const OnlineImportSourceRecord& record,
                                                     const std::optional<boost::json::value>& credential,
                                                     const BrowseRequest& request,
                                                     const SourceOpenContext& context = {});

}  // namespace brelm
