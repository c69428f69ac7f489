// The WebDAV source: building from the stored row, the base-folder rule, PROPFIND listing and parsing, and GET.
#include "online/webdav_source.hpp"

#include <set>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "core/json/json_text.hpp"
#include "core/utf8.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "platform/text.hpp"
#include "platform/xml_reader.hpp"

namespace brelm {
namespace {

// Turns a stored source row into a client for one WebDAV folder tree and answers listings and
// downloads from it. A listing runs through propfind: the request, parse_multistatus on the body,
// resolve_href on the entries, then the cut into a page; browse and test_connection both end
// there. Each listed entry carries a reference, JSON text with an absolute href, which comes back
// as the parent id of browse or the remote object of open_remote. Hrefs handed in pass
// resolve_remote_href, hrefs from the server pass resolve_href, and both rely on
// is_within_source_base, so a change to that rule affects listing and opening alike.
constexpr std::string_view DAV_NS = "DAV:";

// The result is a view into the caller's text, so it lives no longer than that text. A path of
// slashes alone becomes empty.
std::string_view strip_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Matches on namespace and local name, so the prefix a server picks (d:, D: or none) does not
// matter. Only direct children count.
const XmlElement* first_dav_child(const XmlElement& parent, std::string_view local) {
  for (const XmlElement* child : parent.child_elements()) {
    if (child->ns == DAV_NS && child->local == local) return child;
  }
  return nullptr;
}

std::vector<const XmlElement*> dav_children(const XmlElement& parent, std::string_view local) {
  std::vector<const XmlElement*> out;
  for (const XmlElement* child : parent.child_elements()) {
    if (child->ns == DAV_NS && child->local == local) out.push_back(child);
  }
  return out;
}

// Returns -1 for a character that is no hex digit, which lets the caller tell a real escape from a
// stray percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes what it can and keeps the rest: "100%25" gives "100%", while "50%zz" stays as written.
// The escapes are turned into bytes first and the whole is made valid UTF-8 afterwards, because
// one character may be spread over several escapes, as in "%C3%A9".
std::string percent_decode_lossy(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return utf8_lossy(out);
}

// The last path segment, decoded: "/dav/My%20Book.epub?v=1" gives "My Book.epub". The query goes
// first so that a slash in it is not taken for a path separator, the trailing slashes next so that
// a folder "/dav/Sub/" gives "Sub", and decoding comes last so that an escaped slash cannot split
// the name.
std::string entry_name(std::string_view href) {
  href = href.substr(0, href.find_first_of("?#"));
  href = strip_trailing_slashes(href);
  auto slash = href.rfind('/');
  if (slash != std::string_view::npos) href = href.substr(slash + 1);
  return percent_decode_lossy(href);
}

// Reads the second word of the status line: "HTTP/1.1 200 OK" splits into three words and the
// middle one decides. A propstat without a status, or with fewer than two words, does not count as
// found.
bool status_is_ok(const XmlElement& propstat) {
  const XmlElement* status = first_dav_child(propstat, "status");
  if (!status) return false;
  std::string text = status->text_content();
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!word.empty()) words.push_back(std::move(word));
      // The string was moved from just above when it held text, so it is cleared to a known empty
      // state before the next word.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words.size() >= 2 && words[1] == "200";
}

// The URL with "/" appended to its path. (Setting the path in place writes "/./" for an empty one.)
boost::urls::url with_trailing_slash(const boost::urls::url_view& url) {
  // The encoded form is used throughout, so escapes in the path, query and fragment survive the
  // rebuilding unchanged.
  std::string path(url.encoded_path());
  if (!path.empty() && path.back() == '/') return boost::urls::url(url);
  std::string text = std::string(url.scheme()) + "://" + std::string(url.encoded_authority()) + path + "/";
  if (url.has_query()) text += "?" + std::string(url.encoded_query());
  if (url.has_fragment()) text += "#" + std::string(url.encoded_fragment());
  return boost::urls::url(text);
}

// True when the path of a reference hides a dot, slash or backslash behind percent-encoding. Checked on the text
// as written: resolving a reference decodes such escapes.
bool hides_separators(std::string_view reference) {
  std::string path = lower_ascii(reference.substr(0, reference.find_first_of("?#")));
  return path.find("%2e") != std::string::npos || path.find("%2f") != std::string::npos ||
         path.find("%5c") != std::string::npos;
}

// None when the reference is not a JSON object or yields no href.
std::optional<std::string> ref_href(const std::string& remote_id) {
  boost::system::error_code ec;
  boost::json::value ref = boost::json::parse(remote_id, ec);
  if (ec || !ref.is_object()) return std::nullopt;
  return json_string_member(ref.get_object(), "href");
}

}  // namespace

WebDavSource::WebDavSource(boost::urls::url base, std::optional<SourceAuth> auth, bool allow_insecure_http)
    : base_(std::move(base)), auth_(std::move(auth)), allow_insecure_http_(allow_insecure_http) {}

// A row whose config is not a JSON object, has no endpoint or has one that is not an absolute URL
// is a config error; a URL that check_source_url refuses returns that check's own error.
LibraryResult<std::unique_ptr<WebDavSource>> build_webdav_source(const OnlineImportSourceRecord& record,
                                                                 const std::optional<boost::json::value>& credential) {
  boost::system::error_code ec;
  boost::json::value config = boost::json::parse(record.config_json, ec);
  if (ec || !config.is_object()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  auto endpoint = json_string_member(config.get_object(), "endpoint");
  if (!endpoint) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  auto parsed = boost::urls::parse_uri(*endpoint);
  if (!parsed) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  if (auto checked = check_source_url(*parsed, record.allow_insecure_http); !checked) return checked.error();
  // The slash makes relative hrefs resolve below the base. Against "/dav/books" the reference
  // "a.epub" would become "/dav/a.epub"; against "/dav/books/" it becomes "/dav/books/a.epub".
  boost::urls::url base = with_trailing_slash(*parsed);
  return std::make_unique<WebDavSource>(std::move(base), source_password_login(record, config.get_object(), credential),
                                        record.allow_insecure_http);
}

// The path has to match whole segments and the origin has to be the same. The escape check comes
// first because a prefix match on encoded text cannot see a separator written as an escape.
bool is_within_source_base(const boost::urls::url_view& base, const boost::urls::url_view& target) {
  std::string lowered = lower_ascii(target.encoded_path());
  if (lowered.find("%2e") != std::string::npos || lowered.find("%2f") != std::string::npos ||
      lowered.find("%5c") != std::string::npos) {
    return false;
  }
  // Both paths end in exactly one slash before they are compared. With base "/dav", the target
  // "/dav" becomes "/dav/" and is inside, while "/dav2/x" becomes "/dav2/x/" and does not begin
  // with "/dav/".
  std::string base_prefix = std::string(strip_trailing_slashes(base.encoded_path())) + "/";
  std::string target_folder = std::string(strip_trailing_slashes(target.encoded_path())) + "/";
  if (!same_origin(target, source_origin(base))) return false;
  return target_folder.compare(0, base_prefix.size(), base_prefix) == 0;
}

// Accepts an absolute or relative href. Malformed text is a content mismatch, a target outside the
// base is a permission error, and only a URL that passed every check is returned.
LibraryResult<boost::urls::url> WebDavSource::resolve_remote_href(std::string_view href) const {
  auto reference = boost::urls::parse_uri_reference(href);
  if (!reference) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  boost::urls::url target;
  if (!boost::urls::resolve(base_, *reference, target)) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  // Looks at href and not at target, since the resolved URL may no longer show the escapes.
  if (hides_separators(href)) return source_error(ONLINE_SOURCE_PERMISSION_DENIED);
  if (auto checked = check_source_url(target, allow_insecure_http_); !checked) return checked.error();
  if (!is_within_source_base(base_, target)) return source_error(ONLINE_SOURCE_PERMISSION_DENIED);
  return target;
}

// Works on the body alone, without knowing the folder or base, so the listed folder itself is
// still among the entries.
LibraryResult<std::vector<OnlineRemoteItem>> parse_multistatus(std::string_view body) {
  if (!is_valid_utf8(body)) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  XmlParseOptions options;
  // The bytes were just checked as UTF-8, so an encoding declared in the document must not make
  // the parser read them differently.
  options.forced_encoding = "UTF-8";
  auto document = parse_xml(body, options);
  if (!document || document->ns != DAV_NS || document->local != "multistatus") {
    return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  }
  std::vector<OnlineRemoteItem> entries;
  for (const XmlElement* response : dav_children(*document, "response")) {
    const XmlElement* href_element = first_dav_child(*response, "href");
    if (!href_element) continue;
    std::string href = trim_unicode_space(href_element->text_content());
    if (href.empty()) continue;
    bool counted = false;
    bool directory = false;
    std::optional<std::string> display_name;
    std::optional<std::uint64_t> size;
    // A server may answer with several propstat blocks, say 200 for the name and 404 for the size.
    // Properties are taken from the 200 blocks only, and a response without such a block is left
    // out.
    for (const XmlElement* propstat : dav_children(*response, "propstat")) {
      if (!status_is_ok(*propstat)) continue;
      counted = true;
      const XmlElement* prop = first_dav_child(*propstat, "prop");
      if (!prop) continue;
      for (const XmlElement* property : prop->child_elements()) {
        if (property->ns != DAV_NS) continue;
        if (property->local == "displayname") {
          std::string text = property->text_content();
          if (!trim_unicode_space(text).empty()) display_name = std::move(text);
        } else if (property->local == "getcontentlength") {
          size = parse_decimal_size(trim_unicode_space(property->text_content()));
        } else if (property->local == "resourcetype") {
          directory = first_dav_child(*property, "collection") != nullptr;
        }
      }
    }
    if (!counted) continue;
    OnlineRemoteItem item;
    std::string name = entry_name(href);
    item.display_name = display_name ? *display_name : name;
    item.item_kind = directory ? "directory" : "file";
    // The file name from the href decides the format; the display name is asked only when that
    // gives none, as it may be a title without an extension.
    if (!directory) {
      item.format = book_format_from_file_name(name);
      if (!item.format) item.format = book_format_from_file_name(item.display_name);
    }
    item.size_bytes = size;
    item.remote_id = webdav_remote_ref(href, name, size);
    entries.push_back(std::move(item));
  }
  return entries;
}

// The folder must be the URL that answered, as relative hrefs are relative to it. A malformed href
// fails the whole listing, while an entry that is outside, the folder itself or a repeat is just
// dropped.
LibraryResult<std::vector<OnlineRemoteItem>> resolve_href(std::vector<OnlineRemoteItem> entries,
                                                          const boost::urls::url_view& folder,
                                                          const boost::urls::url_view& base) {
  boost::urls::url join_base = with_trailing_slash(folder);
  const std::string own_path(strip_trailing_slashes(join_base.encoded_path()));
  const bool base_https_default = lower_ascii(base.scheme()) == "https" && !base.has_port();
  std::set<std::string> taken;
  std::vector<OnlineRemoteItem> out;
  for (auto& entry : entries) {
    // A reference without an href becomes an empty one, which resolves to the folder itself and is
    // dropped below.
    std::string href = ref_href(entry.remote_id).value_or("");
    auto reference = boost::urls::parse_uri_reference(href);
    if (!reference) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
    boost::urls::url target;
    if (!boost::urls::resolve(join_base, *reference, target)) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
    if (base_https_default && lower_ascii(target.scheme()) == "http" && !target.has_port() &&
        !target.has_userinfo() && lower_ascii(target.encoded_host()) == lower_ascii(base.encoded_host())) {
      target.set_scheme("https");
    }
    if (hides_separators(href) || !is_within_source_base(base, target)) continue;
    if (strip_trailing_slashes(target.encoded_path()) == own_path) continue;
    std::string absolute(target.buffer());
    // Repeats are found by the absolute URL, so a relative and an absolute spelling of one entry
    // count once, and the first is kept.
    if (!taken.insert(absolute).second) continue;
    boost::system::error_code ec;
    // An href was read from this same text above, so it holds an object. The name is carried over
    // from it because the display name may differ.
    boost::json::value ref = boost::json::parse(entry.remote_id, ec);
    auto name = ec ? std::nullopt : json_string_member(ref.get_object(), "name");
    entry.remote_id = webdav_remote_ref(absolute, name.value_or(""), entry.size_bytes);
    out.push_back(std::move(entry));
  }
  return out;
}

// Fetches the whole folder on every call and cuts the page from it locally, so asking for page 2
// sends the request again.
LibraryResult<OnlineBrowsePage> WebDavSource::propfind(const boost::urls::url& folder, std::uint32_t page_num,
                                                       std::uint32_t page_size) const {
  SourceRequest request;
  request.method = "PROPFIND";
  request.url = std::string(folder.buffer());
  request.headers = {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}};
  request.body = std::string(PROPFIND_BODY);
  request.credential_origin = std::string(base_.buffer());
  request.auth = auth_;
  request.allow_insecure_http = allow_insecure_http_;
  request.cancelled = cancelled_;
  std::string body;
  // Only a redirect of the base itself can be reported as a move; a subfolder redirected outside
  // the base is refused.
  const bool root = folder == base_;
  // Sets the request up before it is sent: body and the check on the head are handed over here,
  // and body is read only after online_source_request has succeeded.
  read_capped_document(request, body, [this, root](const SourceResponseHead& head) -> LibraryResult<void> {
    auto final_url = boost::urls::parse_uri(head.final_url);
    if (final_url && root && !is_within_source_base(base_, *final_url)) {
      // The whole folder moved (a 301 to another path): the answer names where, for the user to save it.
      boost::urls::url moved(*final_url);
      moved.remove_query();
      moved.remove_fragment();
      return LibraryError::other(std::string(ONLINE_SOURCE_WEBDAV_MOVED) + ": " + std::string(moved.buffer()));
    }
    if (!final_url || !is_within_source_base(base_, *final_url)) return source_error(ONLINE_SOURCE_PERMISSION_DENIED);
    return {};
  });
  auto head = online_source_request(request);
  if (!head) return head.error();
  auto parsed = parse_multistatus(body);
  if (!parsed) return parsed.error();
  auto final_url = boost::urls::parse_uri(head->final_url);
  if (!final_url) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  // Resolved against the final URL and not against folder, since a redirect inside the base
  // changes what relative hrefs mean.
  auto resolved = resolve_href(std::move(*parsed), *final_url, base_);
  if (!resolved) return resolved.error();
  // The bound counts what the listing holds for the user: the folder's own entry, repeats and entries outside the
  // base are gone by now (the document cap above bounds the answer itself).
  if (resolved->size() > SOURCE_LISTING_MAX_ENTRIES) return source_error(ONLINE_SOURCE_WEBDAV_ENTRY_LIMIT_EXCEEDED);
  return paginate_listing(std::move(*resolved), page_num, page_size, true);
}

// Lists the base for one item, so login, redirects and the parsing of the answer are tried just as
// in a real listing.
LibraryResult<void> WebDavSource::test_connection() {
  auto page = propfind(base_, 1, 1);
  if (!page) return page.error();
  return {};
}

// A missing or blank parent means the base folder. Otherwise the parent is either a reference from
// an earlier listing or a bare href.
LibraryResult<OnlineBrowsePage> WebDavSource::browse(const BrowseRequest& request) {
  if (!request.parent_id || trim_unicode_space(*request.parent_id).empty()) {
    return propfind(base_, request.page_num, request.page_size);
  }
  std::string href;
  boost::system::error_code ec;
  boost::json::value parent = boost::json::parse(*request.parent_id, ec);
  // Text that is not JSON, such as "/dav/Sub/", is taken as the href itself. Valid JSON without an
  // href falls back to the base.
  if (ec) {
    href = *request.parent_id;
  } else {
    std::optional<std::string> member;
    if (parent.is_object()) member = json_string_member(parent.get_object(), "href");
    if (!member) return propfind(base_, request.page_num, request.page_size);
    href = *member;
  }
  auto folder = resolve_remote_href(href);
  if (!folder) return folder.error();
  return propfind(*folder, request.page_num, request.page_size);
}

LibraryResult<OnlineBrowsePage> WebDavSource::search(const BrowseRequest&) {
  return source_error(ONLINE_SOURCE_SEARCH_UNSUPPORTED);
}

// The href is resolved and checked against the base again, because the reference was stored
// outside this class since it was listed.
LibraryResult<RemoteContent> WebDavSource::open_remote(const RemoteOpenRequest& request,
                                                       const RemoteContentReader& reader) {
  auto href = json_string_member(request.remote, "href");
  if (!href || href->empty()) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  auto target = resolve_remote_href(*href);
  if (!target) return target.error();
  SourceRequest get;
  get.url = std::string(target->buffer());
  if (auto added = add_resume_headers(request, false, get.headers); !added) return added.error();
  get.credential_origin = std::string(base_.buffer());
  get.auth = auth_;
  get.allow_insecure_http = allow_insecure_http_;
  get.cancelled = cancelled_;
  return fetch_remote_content(std::move(get), reader);
}

}  // namespace brelm
