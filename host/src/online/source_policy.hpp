// The network policy of online sources: which URLs a source may name (https, or http where the user allowed it;
// no user information, no fragment, no local names) and which addresses it may reach (public ones only), the
// origin test that keeps credentials on the source's own origin, the maps from an HTTP status and a transport
// failure to error keys, and the book-format rules by file name and media type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "core/library_error.hpp"
#include "platform/http_client.hpp"

namespace brelm {

// Scheme, host (lower-cased) and port (the scheme's default when none is written). `opaque` matches nothing.
struct SourceOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool opaque = true;
};

SourceOrigin source_origin(const boost::urls::url_view& url);
bool same_origin(const boost::urls::url_view& url, const SourceOrigin& origin);

// The URL policy; looks at the URL only and resolves nothing.
LibraryResult<void> check_source_url(const boost::urls::url_view& url, bool allow_insecure_http);

bool is_public_ipv4(const std::array<unsigned char, 4>& address);
bool is_public_ipv6(const std::array<unsigned char, 16>& address);

// The key of a final status other than 2xx; none for 2xx.
std::optional<std::string_view> source_status_error(std::uint16_t status);
// Whether a failure of the HTTP client was a time-out, a TLS failure or anything else.
std::string_view map_source_transport_error(const HttpFailure& failure);

std::optional<std::string> book_format_from_file_name(std::string_view name);
std::optional<std::string> book_format_from_media_type(std::optional<std::string_view> media_type);

// Appends the byte as "%XX" in upper-case hex.
void append_percent_escaped(std::string& out, unsigned char c);
// RFC 3986 unreserved characters (A-Z a-z 0-9 - _ . ~) kept, every other byte as %XX in upper-case hex; "/"
// kept as well when `keep_slash`.
std::string percent_encode_unreserved(std::string_view text, bool keep_slash);
// The application/x-www-form-urlencoded serializer for one name or value: A-Z a-z 0-9 * - . _ kept, space as "+",
// every other byte as %XX.
std::string form_url_encode(std::string_view text);

// A-Z lower-cased, every other byte kept.
std::string lower_ascii(std::string_view text);
// A size written in decimal digits (a leading "+" allowed); none for anything else or past 2^64 - 1.
std::optional<std::uint64_t> parse_decimal_size(std::string_view text);

// True when every byte is a tab or visible ASCII (0x20 to 0x7E).
bool is_visible_ascii(std::string_view text);

}  // namespace brelm
