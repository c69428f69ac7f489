// The OneDrive source: the signed-in user's files through Microsoft Graph v1.0 with a bearer access token. A listing
// follows "@odata.nextLink" pages (each kept under the Graph base), gathers at most 10,000 items and cuts out the
// requested page; files are downloaded from their content address, whose redirect to the download host never
// carries the token (credentials stay on the Graph origin).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "online/online_source.hpp"

namespace brelm {

inline constexpr std::string_view ONEDRIVE_UNNAMED_ITEM = "Remote item";
inline constexpr int GRAPH_PAGE_ITEMS = 200;

class OneDriveSource : public OnlineSource {
 public:
  explicit OneDriveSource(std::string access_token) : access_token_(std::move(access_token)) {}

  LibraryResult<void> test_connection() override;
  LibraryResult<OnlineBrowsePage> browse(const BrowseRequest& request) override;
  LibraryResult<OnlineBrowsePage> search(const BrowseRequest& request) override;
  LibraryResult<RemoteContent> open_remote(const RemoteOpenRequest& request,
                                           const RemoteContentReader& reader) override;

  // Every page from `first_url` on, then the pager (sorted when `sort_entries`).
  LibraryResult<OnlineBrowsePage> graph_list_all(const std::string& first_url, const BrowseRequest& request,
                                                 bool sort_entries);

 private:
  SourceRequest graph_request(std::string url) const;

  std::string access_token_;
};

// One element of a Graph "value" array as a listing entry; none for an element without a string "id".
std::optional<OnlineRemoteItem> graph_item(const boost::json::value& element);

}  // namespace brelm
