// Graph and identity-platform addresses, the Graph URL builder and the next-link rule.
#include "online/onedrive_endpoints.hpp"

#include <boost/url/parse.hpp>

#include "online/source_errors.hpp"
#include "online/source_policy.hpp"

#ifdef BRELM_TEST_SEAMS
#include "online/source_network_test_seams.hpp"
#endif

namespace brelm {
namespace {

// Builds the addresses of Graph and the identity platform and decides which listing links may be
// followed. The base and origin functions return the constants below, or a replacement in builds
// with test seams, and the rest of the code goes through them rather than the constants. Request
// URLs are made by escaping each segment, joining it to the base path and parsing the result, so a
// malformed address comes back as an error. The link check compares a URL with that same base.
constexpr std::string_view GRAPH_BASE = "https://graph.microsoft.com/v1.0/";
constexpr std::string_view IDENTITY_ORIGIN = "https://login.microsoftonline.com";

std::string identity_origin() {
#ifdef BRELM_TEST_SEAMS
  if (auto seam = source_network_seam(); seam && seam->identity_origin) return *seam->identity_origin;
#endif
  return std::string(IDENTITY_ORIGIN);
}

}  // namespace

std::string graph_base_url() {
#ifdef BRELM_TEST_SEAMS
  if (auto seam = source_network_seam(); seam && seam->graph_base) return *seam->graph_base;
#endif
  return std::string(GRAPH_BASE);
}

LibraryResult<OneDriveOAuthClient> build_onedrive_oauth_client(const std::string& client_id) {
  OneDriveOAuthClient client;
  client.client_id = client_id;
  const std::string origin = identity_origin();
  client.authorization_endpoint = origin + "/common/oauth2/v2.0/authorize";
  client.token_endpoint = origin + "/common/oauth2/v2.0/token";
  client.device_authorization_endpoint = origin + "/common/oauth2/v2.0/devicecode";
  // All three addresses are parsed here, so a bad origin shows up as a configuration error before
  // any request is made.
  for (const auto* url : {&client.authorization_endpoint, &client.token_endpoint,
                          &client.device_authorization_endpoint}) {
    if (!boost::urls::parse_absolute_uri(*url)) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  }
  return client;
}

// "%" is escaped too, so text that already looks encoded is taken literally: "50% a" becomes
// "50%25%20a". Quotes ('), parentheses and "=" pass unchanged, which lets a search(q='...') call
// travel as one segment.
std::string graph_path_segment(std::string_view segment) {
  std::string out;
  for (unsigned char c : segment) {
    const bool escaped = c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                         c == '`' || c == '{' || c == '}' || c == '/' || c == '\\' || c == '%';
    if (escaped) {
      append_percent_escaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

LibraryResult<boost::urls::url> graph_url(const std::vector<std::string>& segments) {
  const std::string base_text = graph_base_url();  // the view below points into it
  auto base = boost::urls::parse_absolute_uri(base_text);
  if (!base || base->encoded_host().empty()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  // Trailing slashes go because each segment brings its own: "/v1.0/" with "me" and "drive" gives
  // "/v1.0/me/drive", not "/v1.0//me/drive".
  std::string path(base->encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (const auto& segment : segments) {
    // A dot segment would be resolved as a step within the path and could lead out of the base.
    if (segment == "." || segment == "..") continue;
    path += "/" + graph_path_segment(segment);
  }
  std::string text = std::string(base->scheme()) + "://" + std::string(base->encoded_authority()) + path;
  auto built = boost::urls::parse_absolute_uri(text);
  if (!built) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  // The parse result only views `text`, a local; the url object copies it and can be returned.
  return boost::urls::url(*built);
}

LibraryResult<void> check_graph_next_link(const boost::urls::url_view& link, const boost::urls::url_view& base) {
  const SourceOrigin origin = source_origin(base);
  if (origin.opaque || !same_origin(link, origin)) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
  const std::string_view base_path = base.encoded_path();
  const std::string_view link_path = link.encoded_path();
  // The base path ends in "/", so the prefix stops at a segment boundary: "/v1.0/me" passes, while
  // "/v1.0x/me" and "/beta/me" are refused.
  if (link_path.substr(0, base_path.size()) != base_path) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
  return {};
}

}  // namespace brelm
