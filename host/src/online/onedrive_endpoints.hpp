// The addresses OneDrive sources talk to: the Microsoft Graph v1.0 base, the identity platform's common-tenant
// OAuth 2.0 endpoints of the application's public client, the Graph URL builder that keeps every identifier and
// search text inside one path segment, and the rule a listing's next link must keep.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr std::string_view ONEDRIVE_SCOPES = "offline_access Files.Read";

// The OAuth 2.0 public client of a client id (no secret).
struct OneDriveOAuthClient {
  std::string client_id;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string device_authorization_endpoint;
};

// "https://graph.microsoft.com/v1.0/" (a loopback stand-in in tests).
std::string graph_base_url();

// ONLINE_SOURCE_CONFIG_INVALID when an endpoint URL does not parse.
LibraryResult<OneDriveOAuthClient> build_onedrive_oauth_client(const std::string& client_id);

// The Graph base with `segments` appended, each one percent-encoded as a single path segment; "." and ".." skipped.
LibraryResult<boost::urls::url> graph_url(const std::vector<std::string>& segments);

// One path segment: the URL Standard's path percent-encode set plus "/", "\" and "%", UTF-8 bytes above 0x7E.
std::string graph_path_segment(std::string_view segment);

// ONLINE_SOURCE_REDIRECT_BLOCKED unless `link` has the Graph base's origin and a path under the base's path.
LibraryResult<void> check_graph_next_link(const boost::urls::url_view& link, const boost::urls::url_view& base);

}  // namespace brelm
