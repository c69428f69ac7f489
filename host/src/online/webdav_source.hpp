// The WebDAV source: one folder listed at a time with PROPFIND (depth 1), one file opened with GET. It keeps to its
// base folder: every folder listed, entry reported and file opened lies on the base URL's origin and under the
// base path; a path that hides a dot, slash or backslash behind percent-encoding counts as outside.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/url/url.hpp>

#include "online/online_source.hpp"

namespace brelm {

class WebDavSource : public OnlineSource {
 public:
  WebDavSource(boost::urls::url base, std::optional<SourceAuth> auth, bool allow_insecure_http);

  LibraryResult<void> test_connection() override;
  LibraryResult<OnlineBrowsePage> browse(const BrowseRequest& request) override;
  LibraryResult<OnlineBrowsePage> search(const BrowseRequest& request) override;
  LibraryResult<RemoteContent> open_remote(const RemoteOpenRequest& request,
                                           const RemoteContentReader& reader) override;

  const boost::urls::url& base() const { return base_; }
  LibraryResult<boost::urls::url> resolve_remote_href(std::string_view href) const;
  LibraryResult<OnlineBrowsePage> propfind(const boost::urls::url& folder, std::uint32_t page_num,
                                           std::uint32_t page_size) const;

 private:
  boost::urls::url base_;
  std::optional<SourceAuth> auth_;
  bool allow_insecure_http_ = false;
};

// `credential` is the stored credential value (an object with "username" and "password"), when there is one.
LibraryResult<std::unique_ptr<WebDavSource>> build_webdav_source(const OnlineImportSourceRecord& record,
                                                                 const std::optional<boost::json::value>& credential);

bool is_within_source_base(const boost::urls::url_view& base, const boost::urls::url_view& target);

// The entries of a multistatus answer, their hrefs as written (trimmed); the listing's entry bound is the caller's,
// once the entries are resolved.
LibraryResult<std::vector<OnlineRemoteItem>> parse_multistatus(std::string_view body);

// The entries with absolute hrefs, left out when outside the base, the listed folder itself or repeated.
LibraryResult<std::vector<OnlineRemoteItem>> resolve_href(std::vector<OnlineRemoteItem> entries,
                                                          const boost::urls::url_view& folder,
                                                          const boost::urls::url_view& base);

inline constexpr std::string_view PROPFIND_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname/>"
    "<d:resourcetype/><d:getcontentlength/><d:getetag/></d:prop></d:propfind>";

}  // namespace brelm
