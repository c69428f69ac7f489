// The URL and address policy of online sources and the small shared maps (status, transport failure, formats).
#include "online/source_policy.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "online/source_errors.hpp"

namespace brelm {
namespace {

// Independent of the locale, and bytes above 0x7F stay as they are, so UTF-8 text survives.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size is compared first, since the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::uint16_t> effective_port(const boost::urls::url_view& url) {
  if (url.has_port() && !url.port().empty()) return url.port_number();
  std::string scheme = lower_ascii(url.scheme());
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

}  // namespace

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::optional<std::uint64_t> parse_decimal_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // 2^64 - 1 has 20 digits, so longer text is refused; leading zeros count towards the 20, and a
  // lone "+" is empty by now.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
    // A wrapped product no longer divides back to `value`: for 18446744073709551616 the last step
    // wraps to 0, and 0 / 10 differs from 1844674407370955161.
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

SourceOrigin source_origin(const boost::urls::url_view& url) {
  SourceOrigin origin;
  std::string scheme = lower_ascii(url.scheme());
  if ((scheme != "http" && scheme != "https") || !url.has_authority() || url.encoded_host().empty()) return origin;
  auto port = effective_port(url);
  if (!port) return origin;
  origin.scheme = scheme;
  origin.host = lower_ascii(url.encoded_host());
  origin.port = *port;
  origin.opaque = false;
  return origin;
}

bool same_origin(const boost::urls::url_view& url, const SourceOrigin& origin) {
  // Two opaque origins do not match either, so a credential origin that cannot be parsed means no
  // credentials are sent.
  if (origin.opaque) return false;
  SourceOrigin other = source_origin(url);
  return !other.opaque && other.scheme == origin.scheme && other.host == origin.host && other.port == origin.port;
}

bool is_public_ipv4(const std::array<unsigned char, 4>& a) {
  const unsigned b0 = a[0], b1 = a[1], b2 = a[2];
  if (b0 == 0 || b0 == 10 || b0 == 127) return false;
  // The mask keeps the top two bits of the second byte, which covers 100.64.x.x to 100.127.x.x.
  if (b0 == 100 && (b1 & 0xC0) == 64) return false;
  if (b0 == 169 && b1 == 254) return false;
  // Covers 172.16.x.x to 172.31.x.x: 31 & 0xF0 is 16, while 32 & 0xF0 is 32.
  if (b0 == 172 && (b1 & 0xF0) == 16) return false;
  if (b0 == 192 && b1 == 0 && (b2 == 0 || b2 == 2)) return false;
  if (b0 == 192 && b1 == 168) return false;
  // Dropping the lowest bit takes 198.18.x.x and 198.19.x.x together.
  if (b0 == 198 && (b1 & 0xFE) == 18) return false;
  if (b0 == 198 && b1 == 51 && b2 == 100) return false;
  if (b0 == 203 && b1 == 0 && b2 == 113) return false;
  // Multicast and everything above it, the broadcast address included.
  if (b0 >= 224) return false;
  return true;
}

bool is_public_ipv6(const std::array<unsigned char, 16>& a) {
  bool zero80 = true;
  for (int i = 0; i < 10; ++i) zero80 = zero80 && a[i] == 0;
  const bool zero96 = zero80 && a[10] == 0 && a[11] == 0;
  const bool mapped = zero80 && a[10] == 0xFF && a[11] == 0xFF;
  if (zero96 || mapped) return is_public_ipv4({a[12], a[13], a[14], a[15]});
  if (a[0] == 0xFF) return false;
  // Unique local addresses: the mask joins first bytes 0xFC and 0xFD.
  if ((a[0] & 0xFE) == 0xFC) return false;
  // Link-local addresses: second bytes 0x80 to 0xBF after 0xFE.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return false;
  return true;
}

// Runs on the first URL and again on each redirect target before it is requested. The order of the
// tests decides which error is reported when several apply.
LibraryResult<void> check_source_url(const boost::urls::url_view& url, bool allow_insecure_http) {
  if (url.has_userinfo()) return source_error(ONLINE_SOURCE_URL_USERINFO_FORBIDDEN);
  if (url.has_fragment()) return source_error(ONLINE_SOURCE_URL_FRAGMENT_FORBIDDEN);
  std::string scheme = lower_ascii(url.scheme());
  if (!url.has_authority() || url.encoded_host().empty() || (scheme != "http" && scheme != "https")) {
    return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  }
  if (scheme == "http" && !allow_insecure_http) return source_error(ONLINE_SOURCE_TLS_FAILED);
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      // A host written as an address must be tested here, because pin_host returns for it without
      // an address test.
      if (!is_public_ipv4(url.host_ipv4_address().to_bytes())) {
        return source_error(ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN);
      }
      return {};
    case boost::urls::host_type::ipv6:
      if (!is_public_ipv6(url.host_ipv6_address().to_bytes())) {
        return source_error(ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN);
      }
      return {};
    case boost::urls::host_type::name: {
      // Trailing dots are removed first, so "localhost." is caught like "localhost". The suffixes
      // include their dot, so "mylocal" passes while "printer.local" does not. What a name
      // resolves to is tested later, in pin_host.
      std::string name = lower_ascii(url.host_name());
      while (!name.empty() && name.back() == '.') name.pop_back();
      if (name == "localhost" || name == "local" || ends_with(name, ".localhost") || ends_with(name, ".local")) {
        return source_error(ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN);
      }
      return {};
    }
    default:
      return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  }
}

std::optional<std::string_view> source_status_error(std::uint16_t status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401) return ONLINE_SOURCE_AUTH_FAILED;
  if (status == 403) return ONLINE_SOURCE_PERMISSION_DENIED;
  if (status == 404) return ONLINE_SOURCE_NOT_FOUND;
  if (status == 408) return ONLINE_SOURCE_UNREACHABLE;
  // The server answered: it failed, it was reached.
  if (status >= 500 && status <= 599) return ONLINE_SOURCE_SERVER_FAILED;
  if (status == 429) return ONLINE_SOURCE_RATE_LIMITED;
  // The rest lands here: other 4xx answers, and a 3xx when the request does not follow redirects.
  return ONLINE_SOURCE_CONTENT_MISMATCH;
}

std::string_view map_source_transport_error(const HttpFailure& failure) {
  // The kind is looked at before the text, so a time-out whose detail mentions TLS is still a
  // time-out.
  if (failure.kind == HttpFailureKind::timeout) return ONLINE_SOURCE_TIMEOUT;
  std::string text = lower_ascii(failure.detail);
  // TLS failures are recognised only by words in the detail text, so this depends on how the HTTP
  // client phrases its messages.
  if (text.find("certificate") != std::string::npos || text.find("tls") != std::string::npos ||
      text.find("ssl") != std::string::npos) {
    return ONLINE_SOURCE_TLS_FAILED;
  }
  return ONLINE_SOURCE_UNREACHABLE;
}

std::optional<std::string> book_format_from_file_name(std::string_view name) {
  // No suffix here is the ending of another, so at most one entry can match and the order does not
  // matter. A new entry that breaks this, such as ".zip", has to come after the longer one.
  static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
      {".fb2.zip", "FB2"}, {".epub", "EPUB"}, {".txt", "TXT"}, {".pdf", "PDF"}, {".mobi", "MOBI"},
      {".azw3", "AZW3"},   {".azw", "AZW"},   {".fb2", "FB2"}, {".fbz", "FB2"},
  };
  std::string lower = lower_ascii(name);
  // The shortest suffixes have four characters, so nothing shorter can match.
  if (lower.size() < 4) return std::nullopt;
  for (const auto& [suffix, format] : TABLE) {
    if (ends_with(lower, suffix)) return std::string(format);
  }
  return std::nullopt;
}

std::optional<std::string> book_format_from_media_type(std::optional<std::string_view> media_type) {
  if (!media_type) return std::nullopt;
  // Parameters are cut off: "text/plain; charset=utf-8" leaves "text/plain". Without a semicolon,
  // find gives npos and the whole text is kept.
  std::string_view type = media_type->substr(0, media_type->find(';'));
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!type.empty() && space(type.front())) type.remove_prefix(1);
  while (!type.empty() && space(type.back())) type.remove_suffix(1);
  if (type == "text/plain") return "TXT";
  if (type == "application/pdf") return "PDF";
  if (type == "application/epub+zip") return "EPUB";
  if (type == "application/x-fictionbook+xml") return "FB2";
  if (type == "application/x-mobipocket-ebook") return "MOBI";
  if (type == "application/x-mobi8-ebook" || type == "application/vnd.amazon.mobi8-ebook") return "AZW3";
  return std::nullopt;
}

bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    // CR, LF and bytes above 0x7E fail; an empty text passes.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

namespace {

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// The byte has to be unsigned so that the shift gives an index from 0 to 15: 0xE9 becomes "%E9".
void append_percent_escaped(std::string& out, unsigned char c) {
  static constexpr char UPPER_HEX[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(UPPER_HEX[c >> 4]);
  out.push_back(UPPER_HEX[c & 0x0F]);
}

// "a b/c" becomes "a%20b/c" with `keep_slash` and "a%20b%2Fc" without. A "%" is escaped too, so
// text that is already encoded gets encoded twice ("%20" to "%2520").
std::string percent_encode_unreserved(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      append_percent_escaped(out, c);
    }
  }
  return out;
}

// Unlike percent_encode_unreserved, this keeps "*" and escapes "~". A literal "+" becomes "%2B",
// which keeps it apart from an encoded space.
std::string form_url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_percent_escaped(out, c);
    }
  }
  return out;
}

}  // namespace brelm
