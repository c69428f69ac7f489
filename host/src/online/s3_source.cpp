// The S3 source: configuration and credential, ListObjectsV2 paging, GetObject and the error map.
#include "online/s3_source.hpp"

#include <set>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "online/source_credentials.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "platform/text.hpp"
#include "platform/xml_reader.hpp"

namespace brelm {
namespace {

// Lists, searches and opens the objects of one bucket below a key prefix. `build_s3_client` checks
// the configuration and credential without a request; afterwards both listings and file reads get
// their request from `signed_request`. Listings run page by page through `list_objects` and
// `parse_list_objects` until no continuation token is left, and the collected entries then go to
// `paginate_listing`. Each item carries a JSON `remote_id` naming its prefix or key. A prefix or
// key arriving in a later request is compared with `prefix_` again before it is used.
constexpr int LIST_MAX_KEYS = 1000;
// A search reads the keys below the open folder a thousand at a time; past this many it stops and says it was cut.
constexpr std::size_t SEARCH_MAX_SCANNED_KEYS = 100'000;

// A region goes into the standard endpoint's host name and into the signing scope.
bool is_valid_region(std::string_view region) {
  // Both ends count: 64 characters pass, 65 do not. Upper case is refused rather than folded, so
  // "us-east-1" passes and "US-East-1" does not.
  if (region.empty() || region.size() > 64) return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A bucket placed in a host name must not be able to change which host that is.
bool is_host_safe_bucket(std::string_view bucket) {
  // The bucket is joined to the authority with a dot, so a leading or trailing dot of its own
  // would leave an empty label in the host name, as "b." would give "b..host".
  if (bucket.empty() || bucket.size() > 255 || bucket.front() == '.' || bucket.back() == '.') return false;
  for (char c : bucket) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Returns the first direct child of that local name, or null. Comparing `local` leaves any
// namespace prefix out of the match.
const XmlElement* child(const XmlElement& parent, std::string_view local) {
  for (const XmlElement* c : parent.child_elements()) {
    if (c->local == local) return c;
  }
  return nullptr;
}

// "a/b" gives "b", but "a/" gives an empty text, so callers strip the closing slash or skip such
// keys first. The result is a view into `text` and must not outlive it.
std::string_view last_segment(std::string_view text) {
  auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// The id is JSON so that quotes and other special characters in a prefix survive the round trip;
// `requested_folder` reads the same "prefix" member back.
std::string folder_ref(const std::string& prefix) {
  return boost::json::serialize(boost::json::object{{"prefix", prefix}});
}

// Writes the "key" member that `open_remote` looks for. An unknown size is written as null, so the
// member is present either way and differs from a size of 0.
std::string file_ref(const std::string& key, std::string_view name, std::optional<std::uint64_t> size) {
  boost::json::object ref;
  ref["key"] = key;
  ref["name"] = name;
  if (size) {
    ref["size"] = *size;
  } else {
    ref["size"] = nullptr;
  }
  return boost::json::serialize(ref);
}

// An empty prefix matches any text, which is how a source without a configured prefix spans the
// whole bucket.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A request that timed out never got the store's answer: like every failure without an answer it counts as
// unreachable (and so may be retried). Policy refusals, a cancel and the reader's own errors keep their keys.
LibraryError map_transport_key(const LibraryError& error) {
  if (error.detail() == ONLINE_SOURCE_TIMEOUT) return source_error(ONLINE_SOURCE_UNREACHABLE);
  return error;
}

}  // namespace

LibraryResult<std::string> required_config_string(const boost::json::object& config, std::string_view name) {
  auto text = json_string_member(config, name);
  if (!text) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  std::string trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  return trimmed;
}

std::string_view map_s3_error(std::optional<std::string_view> code, std::optional<std::uint16_t> status) {
  // A missing code or status matches nothing, so a call with neither ends at the last return.
  auto is = [&](std::string_view c) { return code && *code == c; };
  auto has = [&](std::uint16_t s) { return status && *status == s; };
  // `open_remote` sends If-Match for a resumed file; a 412 means the object no longer matches that
  // validator, so the partial download cannot be continued.
  if (is("PreconditionFailed") || has(412)) return ONLINE_IMPORT_RESUME_INVALID;
  if (is("AccessDenied") || has(403)) return ONLINE_SOURCE_PERMISSION_DENIED;
  if (is("InvalidAccessKeyId") || is("SignatureDoesNotMatch") || has(401)) return ONLINE_SOURCE_AUTH_FAILED;
  // The code matters here because a throttling answer may come with another status: 503 with
  // "SlowDown" is rate limited, 503 without it ends as unreachable.
  if (is("SlowDown") || has(429)) return ONLINE_SOURCE_RATE_LIMITED;
  return ONLINE_SOURCE_UNREACHABLE;
}

std::optional<std::string> parse_s3_error_code(std::string_view body) {
  if (body.empty()) return std::nullopt;
  auto document = parse_xml(body);
  // Error bodies can be anything, such as a page from a gateway. Without an "Error" root there is
  // no code, and `map_s3_error` is left with the status alone.
  if (!document || document->local != "Error") return std::nullopt;
  const XmlElement* code = child(*document, "Code");
  if (!code) return std::nullopt;
  return trim_unicode_space(code->text_content());
}

LibraryResult<S3ListPage> parse_list_objects(std::string_view body) {
  auto document = parse_xml(body);
  // A successful status does not prove that the answer is a listing, so the root element is
  // checked before anything is read from it.
  if (!document || document->local != "ListBucketResult") return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  S3ListPage page;
  bool truncated = false;
  for (const XmlElement* element : document->child_elements()) {
    if (element->local == "CommonPrefixes") {
      if (const XmlElement* prefix = child(*element, "Prefix")) page.common_prefixes.push_back(prefix->text_content());
    } else if (element->local == "Contents") {
      const XmlElement* key = child(*element, "Key");
      // An entry without a key could not be opened later, so it is left out rather than failing
      // the page.
      if (!key) continue;
      S3ListPage::Object object;
      object.key = key->text_content();
      // Without a Size element the size stays empty, and `file_ref` then writes null for it.
      if (const XmlElement* size = child(*element, "Size")) object.size = parse_decimal_size(trim_unicode_space(size->text_content()));
      page.objects.push_back(std::move(object));
    } else if (element->local == "IsTruncated") {
      truncated = trim_unicode_space(element->text_content()) == "true";
    } else if (element->local == "NextContinuationToken") {
      std::string token = element->text_content();
      if (!token.empty()) page.next_continuation_token = std::move(token);
    }
  }
  // Applied after the loop so that the order of IsTruncated and NextContinuationToken does not
  // matter. A token in an answer not marked as truncated is dropped, which ends the callers'
  // loops.
  if (!truncated) page.next_continuation_token.reset();
  return page;
}

S3Source::S3Source(S3Endpoint endpoint, std::string region, std::string bucket, std::string prefix,
                   S3Credentials credentials, bool allow_insecure_http)
    : endpoint_(std::move(endpoint)), region_(std::move(region)), bucket_(std::move(bucket)),
      prefix_(std::move(prefix)), credentials_(std::move(credentials)), allow_insecure_http_(allow_insecure_http) {}

// Configuration is checked first, then the credential, then the endpoint and addressing, and the
// first failure decides the error returned.
LibraryResult<std::unique_ptr<S3Source>> build_s3_client(const OnlineImportSourceRecord& record,
                                                         const std::optional<boost::json::value>& credential) {
  boost::system::error_code ec;
  boost::json::value config = boost::json::parse(record.config_json, ec);
  if (ec || !config.is_object()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  const auto& object = config.get_object();
  auto region = required_config_string(object, "region");
  if (!region) return region.error();
  auto bucket = required_config_string(object, "bucket");
  if (!bucket) return bucket.error();
  std::string prefix = json_string_member(object, "prefix").value_or("");
  // Keys are compared without a leading slash, so "/books/" becomes "books/". A prefix made only
  // of slashes becomes empty, meaning the whole bucket.
  prefix.erase(0, prefix.find_first_not_of('/') == std::string::npos ? prefix.size() : prefix.find_first_not_of('/'));

  if (!credential || !credential->is_object()) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  S3Credentials keys;
  auto access = json_string_member(credential->get_object(), "accessKeyId");
  auto secret = json_string_member(credential->get_object(), "secretAccessKey");
  // Both parts are needed to sign; with either one absent the credential counts as missing.
  if (!access || !secret) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  keys.access_key_id = *access;
  keys.secret_access_key = *secret;
  // The dialog sends an empty text when no session credential was typed: that is none.
  if (auto token = json_string_member(credential->get_object(), "sessionCredential")) {
    std::string trimmed = trim_unicode_space(*token);
    if (!trimmed.empty()) keys.session_token = std::move(trimmed);
  }

  S3Endpoint endpoint;
  const boost::json::value* path_style = object.if_contains("pathStyle");
  // Anything but a JSON true, including a missing member or the text "true", leaves the bucket in
  // the host name.
  endpoint.path_style = path_style && path_style->is_bool() && path_style->get_bool();
  auto configured = json_string_member(object, "endpoint");
  if (configured && !configured->empty()) {
    auto parsed = boost::urls::parse_absolute_uri(*configured);
    if (!parsed || parsed->encoded_host().empty()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
    // The endpoint is held to the source's address policy here, so a refused one fails while the
    // source is built and not at its first request.
    if (auto checked = check_source_url(*parsed, record.allow_insecure_http); !checked) return checked.error();
    endpoint.scheme = std::string(parsed->scheme());
    for (char& c : endpoint.scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // The port stays with the host because this text also becomes the signed Host header, which
    // must equal the one sent.
    endpoint.authority = std::string(parsed->encoded_host_and_port());
    // Closing slashes are removed because `signed_request` adds its own: "/s3/" is kept as "/s3"
    // and a bare "/" as nothing.
    endpoint.base_path = std::string(parsed->encoded_path());
    while (!endpoint.base_path.empty() && endpoint.base_path.back() == '/') endpoint.base_path.pop_back();
  } else {
    // Checked in this branch because the region is about to become part of the host name.
    if (!is_valid_region(*region)) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
    endpoint.scheme = "https";
    endpoint.authority = "s3." + *region + ".amazonaws.com";
  }
  // With path addressing the bucket is percent-encoded into the path, so "a/b" turns into "a%2Fb"
  // and needs no such check. Otherwise it becomes part of the host name and must pass.
  if (!endpoint.path_style && !is_host_safe_bucket(*bucket)) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  return std::make_unique<S3Source>(std::move(endpoint), std::move(*region), std::move(*bucket), std::move(prefix),
                                    std::move(keys), record.allow_insecure_http);
}

// Signs and addresses one request from the same pieces, so that URL and signature agree. The time
// is taken on each call, so a request should be built shortly before it is sent, as `list_objects`
// does for each page.
SourceRequest S3Source::signed_request(const std::optional<std::string>& key, std::vector<S3QueryParameter> query,
                                       std::vector<HttpHeader> extra_headers) const {
  S3SigningInput input;
  // This one value serves as the signed Host header and as the authority of the URL below;
  // changing only one of them would break the signature.
  input.host = endpoint_.path_style ? endpoint_.authority : bucket_ + "." + endpoint_.authority;
  input.encoded_path = endpoint_.base_path + "/";
  if (endpoint_.path_style) input.encoded_path += s3_uri_encode(bucket_, false) + (key ? "/" : "/");
  if (key) input.encoded_path += s3_encode_key_path(*key);
  input.query = std::move(query);
  input.headers = std::move(extra_headers);
  // These requests have no body, and the method stays at the GET default of `S3SigningInput`, so
  // the digest of empty content is the right one.
  input.payload_sha256 = std::string(S3_EMPTY_PAYLOAD_SHA256);
  input.amz_date = s3_amz_date_now();
  input.region = region_;
  S3SignedRequest signed_request = sign_s3_request(input, credentials_);

  SourceRequest request;
  request.url = endpoint_.scheme + "://" + input.host + input.encoded_path;
  // The signer's own query text is reused, as encoding or ordering the parameters again could give
  // a different text from the one signed.
  if (!signed_request.canonical_query.empty()) request.url += "?" + signed_request.canonical_query;
  request.headers = std::move(signed_request.headers);
  request.allow_insecure_http = allow_insecure_http_;
  request.follow_redirects = false;
  // The signature covers the path as written, and `s3_encode_key_path` keeps "." and ".."
  // segments. Tidying "a/../b" into "b" would ask for another object and no longer match the
  // signature.
  request.path_as_is = true;
  request.cancelled = cancelled_;
  // Captures nothing, so the handler does not depend on this source still existing when an answer
  // arrives. `code` owns the text that the view passed to `map_s3_error` points into.
  request.on_error_answer = [](std::uint16_t status, std::string_view body) {
    auto code = parse_s3_error_code(body);
    return source_error(map_s3_error(code ? std::optional<std::string_view>(*code) : std::nullopt, status));
  };
  return request;
}

LibraryResult<S3ListPage> S3Source::list_objects(const std::string& prefix, bool delimited, int max_keys,
                                                 const std::optional<std::string>& continuation_token) {
  // The values stay unencoded here because the signer encodes them; encoding them twice would turn
  // a "/" into "%252F".
  std::vector<S3QueryParameter> query = {{"list-type", "2"}, {"max-keys", std::to_string(max_keys)},
                                         {"prefix", prefix}};
  if (delimited) query.push_back({"delimiter", "/"});
  if (continuation_token) query.push_back({"continuation-token", *continuation_token});
  SourceRequest request = signed_request(std::nullopt, std::move(query), {});
  std::string body;
  // `body` is parsed only once the request has succeeded; a failure returns before that and its
  // error is mapped instead.
  read_capped_document(request, body);
  auto head = online_source_request(request);
  if (!head) return map_transport_key(head.error());
  return parse_list_objects(body);
}

// Reads the folder from its start on each call and cuts out the wanted page afterwards. Nothing is
// kept between calls, so asking for page 2 lists the folder again.
LibraryResult<OnlineBrowsePage> S3Source::list_s3_prefix(const std::string& prefix, const BrowseRequest& request) {
  std::vector<OnlineRemoteItem> entries;
  std::optional<std::string> token;
  bool truncated = false;
  do {
    // Checked before each request, so a cancel takes effect between pages even in a very large
    // folder.
    if (is_cancelled(cancelled_)) return source_error(ONLINE_IMPORT_CANCELED);
    auto page = list_objects(prefix, true, LIST_MAX_KEYS, token);
    if (!page) return page.error();
    for (const auto& common : page->common_prefixes) {
      // Common prefixes end in the delimiter: "books/shelf/" must lose it before `last_segment`
      // can give "shelf".
      std::string_view trimmed = common;
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
      OnlineRemoteItem item;
      item.display_name = std::string(last_segment(trimmed));
      item.item_kind = "directory";
      // The id keeps the closing slash. Listing "books/shelf" without it would return
      // "books/shelf/" as a subfolder instead of the folder's contents.
      item.remote_id = folder_ref(common);
      entries.push_back(std::move(item));
    }
    for (const auto& object : page->objects) {
      // Some tools create empty objects ending in "/" to stand for folders. These and the open
      // folder's own key are not files and would show up with an empty name.
      if (object.key.empty() || object.key == prefix || object.key.back() == '/') continue;
      OnlineRemoteItem item;
      item.display_name = std::string(last_segment(object.key));
      item.item_kind = "file";
      item.format = book_format_from_file_name(item.display_name);
      item.size_bytes = object.size;
      item.remote_id = file_ref(object.key, item.display_name, object.size);
      entries.push_back(std::move(item));
    }
    // A folder past the listing's bound shows its first keys (the store lists them in key order) and says that it
    // was cut; the search box reaches the rest by any part of their names.
    if (entries.size() > SOURCE_LISTING_MAX_ENTRIES) {
      entries.resize(SOURCE_LISTING_MAX_ENTRIES);
      truncated = true;
      break;
    }
    // An empty token ends the loop; otherwise the next request goes on where this page stopped.
    token = page->next_continuation_token;
  } while (token);
  OnlineBrowsePage listing = paginate_listing(std::move(entries), request.page_num, request.page_size, true);
  listing.truncated = truncated;
  return listing;
}

LibraryResult<void> S3Source::test_connection() {
  // One key is enough to exercise the address, signature and right to list. An empty folder also
  // passes, since only a failed or unreadable answer is an error.
  auto page = list_objects(prefix_, false, 1, std::nullopt);
  if (!page) return page.error();
  return {};
}

LibraryResult<std::string> S3Source::requested_folder(const BrowseRequest& request) const {
  // A request without a parent, or with one that is not a JSON object holding a "prefix", falls
  // back to the source's own prefix instead of failing.
  std::string target = prefix_;
  if (request.parent_id) {
    boost::system::error_code ec;
    boost::json::value parent = boost::json::parse(*request.parent_id, ec);
    if (!ec && parent.is_object()) {
      if (auto named = json_string_member(parent.get_object(), "prefix")) target = *named;
    }
  }
  // The prefix comes from the request, so it is compared again here; `browse` and `search` both
  // rely on this check.
  if (!starts_with(target, prefix_)) return source_error(ONLINE_SOURCE_PERMISSION_DENIED);
  return target;
}

LibraryResult<OnlineBrowsePage> S3Source::browse(const BrowseRequest& request) {
  auto target = requested_folder(request);
  if (!target) return target.error();
  return list_s3_prefix(*target, request);
}

// The store only matches keys by their beginning, so a search reads every key below the open folder (without the
// delimiter) and keeps the files and subfolders whose names hold the query anywhere, case aside. A query with a "/"
// is matched against the path below the open folder instead, so "shelf/key-1" finds keys of that subfolder.
LibraryResult<OnlineBrowsePage> S3Source::search(const BrowseRequest& request) {
  auto folder = requested_folder(request);
  if (!folder) return folder.error();
  // The query is trimmed and lower-cased once, and `matches` lower-cases each name in the same
  // way. A blank query gives an empty needle, which is found in every name.
  const std::string needle = unicode_lower(trim_unicode_space(request.query.value_or("")));
  const bool by_path = needle.find('/') != std::string::npos;
  auto matches = [&](std::string_view path) {
    return unicode_lower(by_path ? path : last_segment(path)).find(needle) != std::string::npos;
  };

  std::vector<OnlineRemoteItem> entries;
  std::set<std::string> listed_folders;
  std::optional<std::string> token;
  std::size_t scanned = 0;
  bool truncated = false;
  do {
    if (is_cancelled(cancelled_)) return source_error(ONLINE_IMPORT_CANCELED);
    auto page = list_objects(*folder, false, LIST_MAX_KEYS, token);
    if (!page) return page.error();
    for (const auto& object : page->objects) {
      // Besides keeping to the folder, this ensures that `below` has at least one character, which
      // the call to `back()` further down needs.
      if (!starts_with(object.key, *folder) || object.key.size() == folder->size()) continue;
      const std::string_view below = std::string_view(object.key).substr(folder->size());
      // Each folder on the way to the key, once, as the listing shows it.
      for (auto slash = below.find('/'); slash != std::string_view::npos; slash = below.find('/', slash + 1)) {
        // With the folder "books/" and the key "books/shelf/new/key-1", the loop visits "shelf"
        // and then "shelf/new", with the prefixes "books/shelf/" and "books/shelf/new/".
        const std::string_view path = below.substr(0, slash);
        // A doubled slash, as in "a//b", gives the path "a/", whose last segment is empty; it has
        // no name to show and is passed over.
        if (path.empty() || path.back() == '/' || !matches(path)) continue;
        std::string prefix = *folder + std::string(below.substr(0, slash + 1));
        // The set lives outside the paging loop because the keys of one folder can spread over
        // several pages; a folder is added only at its first key.
        if (!listed_folders.insert(prefix).second) continue;
        OnlineRemoteItem item;
        item.display_name = std::string(last_segment(path));
        item.item_kind = "directory";
        item.remote_id = folder_ref(prefix);
        entries.push_back(std::move(item));
      }
      // A key ending in "/" stands for a folder, which the loop above has already dealt with.
      if (below.back() == '/' || !matches(below)) continue;
      OnlineRemoteItem item;
      item.display_name = std::string(last_segment(below));
      item.item_kind = "file";
      item.format = book_format_from_file_name(item.display_name);
      item.size_bytes = object.size;
      item.remote_id = file_ref(object.key, item.display_name, object.size);
      entries.push_back(std::move(item));
    }
    // Counts the keys read, not the matches, since a rare query could otherwise walk through an
    // entire bucket.
    scanned += page->objects.size();
    token = page->next_continuation_token;
    if (entries.size() > SOURCE_LISTING_MAX_ENTRIES) {
      entries.resize(SOURCE_LISTING_MAX_ENTRIES);
      truncated = true;
      break;
    }
    // The token is part of the test because reaching the limit on the last page cuts nothing off.
    // With full pages of 1000 keys the limit is reached after 100 requests.
    if (token && scanned >= SEARCH_MAX_SCANNED_KEYS) {
      truncated = true;
      break;
    }
  } while (token);
  OnlineBrowsePage listing = paginate_listing(std::move(entries), request.page_num, request.page_size, true);
  listing.truncated = truncated;
  return listing;
}

LibraryResult<RemoteContent> S3Source::open_remote(const RemoteOpenRequest& request,
                                                   const RemoteContentReader& reader) {
  auto key = json_string_member(request.remote, "key");
  // The remote reference comes with the request, so the key's presence and its place below the
  // source prefix are checked before anything is signed.
  if (!key || key->empty()) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  if (!starts_with(*key, prefix_)) return source_error(ONLINE_SOURCE_PERMISSION_DENIED);
  std::vector<HttpHeader> headers;
  // Offsets are zero-based: with 500 bytes already held, "bytes=500-" asks for byte 501 onwards.
  // Zero or no offset asks for the whole object without a Range header.
  if (request.resume_offset && *request.resume_offset > 0) {
    headers.push_back({"Range", "bytes=" + std::to_string(*request.resume_offset) + "-"});
  }
  if (request.validator) {
    // The validator is put into a header line, so text that fails the check is not sent. It gets
    // the same error as a 412 answer, as the resume fails either way.
    if (!is_visible_ascii(*request.validator)) return source_error(ONLINE_IMPORT_RESUME_INVALID);
    headers.push_back({"If-Match", *request.validator});
  }
  auto content = fetch_remote_content(signed_request(*key, {}, std::move(headers)), reader);
  if (!content) return map_transport_key(content.error());
  return content;
}

}  // namespace brelm
