// Graph listing, search and download of the OneDrive source.
#include "online/onedrive_source.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "online/onedrive_endpoints.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

// Turns browse, search and download calls into Graph requests and Graph items into listing
// entries. Browse and search build a first URL and hand it to one shared loop, which fetches page
// after page, converts the elements and lets the pager cut out the requested part. Each entry's
// remote id is a small JSON object holding the drive and item ids; browse parses it again when
// that entry is opened as a folder, and a download reads the same members. Requests are built in
// one place, so they carry the same token, credential origin and cancel flag.
constexpr std::string_view LIST_SELECT = "id,name,size,folder,parentReference";

// Appends "?" without looking for an existing query, so the URL passed in must have none. `top` is
// for listings; a single item takes no page size.
std::string with_query(const boost::urls::url& url, std::string_view select, bool top) {
  std::string text(url.buffer());
  text += "?" + form_url_encode("$select") + "=" + form_url_encode(select);
  if (top) text += "&" + form_url_encode("$top") + "=" + std::to_string(GRAPH_PAGE_ITEMS);
  return text;
}

LibraryResult<std::string> listing_url(const std::vector<std::string>& segments) {
  auto url = graph_url(segments);
  if (!url) return url.error();
  return with_query(*url, LIST_SELECT, true);
}

// A size written as a fraction or with an exponent parses as a double and counts as unknown, as
// does a negative one.
std::optional<std::uint64_t> non_negative_integer(const boost::json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

// The item's drive id and item id from a RemoteRef text or object.
struct ItemAddress {
  std::string item_id;
  std::optional<std::string> drive_id;
};

// With a drive id the path is drives/{drive}/items/{item}/{last}; without one the item is looked
// up in the signed-in user's own drive.
std::vector<std::string> item_segments(const ItemAddress& address, std::string_view last) {
  if (address.drive_id) return {"drives", *address.drive_id, "items", address.item_id, std::string(last)};
  return {"me", "drive", "items", address.item_id, std::string(last)};
}

}  // namespace

std::optional<OnlineRemoteItem> graph_item(const boost::json::value& element) {
  if (!element.is_object()) return std::nullopt;
  const auto& object = element.get_object();
  auto id = json_string_member(object, "id");
  if (!id) return std::nullopt;
  const std::string name = json_string_member(object, "name").value_or(std::string(ONEDRIVE_UNNAMED_ITEM));
  std::optional<std::string> drive_id;
  if (const auto* parent = object.if_contains("parentReference"); parent && parent->is_object()) {
    drive_id = json_string_member(parent->get_object(), "driveId");
  }
  // The mere presence of "folder" marks a directory; its contents are not looked at.
  const bool directory = object.contains("folder");
  const auto size = non_negative_integer(object.if_contains("size"));

  // Unknown values are written as null instead of being left out, so the remote id has the same
  // five members for every item.
  boost::json::object ref;  // members in byte order of their names
  ref["directory"] = directory;
  if (drive_id) {
    ref["driveId"] = *drive_id;
  } else {
    ref["driveId"] = nullptr;
  }
  ref["itemId"] = *id;
  ref["name"] = name;
  if (size) {
    ref["size"] = *size;
  } else {
    ref["size"] = nullptr;
  }
  OnlineRemoteItem item;
  item.remote_id = boost::json::serialize(ref);
  item.display_name = name;
  item.item_kind = directory ? "directory" : "file";
  item.size_bytes = size;
  // A folder named like a book, such as "x.epub", gets no format.
  if (!directory) item.format = book_format_from_file_name(name);
  return item;
}

// The token is tied to the Graph origin through credential_origin, so a redirect to another host
// goes without it. The cancel flag comes from the base class.
SourceRequest OneDriveSource::graph_request(std::string url) const {
  SourceRequest request;
  request.url = std::move(url);
  request.credential_origin = graph_base_url();
  request.auth = SourceAuth::bearer(access_token_);
  request.allow_insecure_http = false;
  request.cancelled = cancelled_;
  return request;
}

// Gathers the whole listing before cutting out a page, because sorting and page numbers apply to
// all entries and not to Graph's own pages. An error on a later page discards what was gathered
// before it.
LibraryResult<OnlineBrowsePage> OneDriveSource::graph_list_all(const std::string& first_url,
                                                               const BrowseRequest& request, bool sort_entries) {
  const std::string base_text = graph_base_url();  // the view below points into it
  auto base = boost::urls::parse_absolute_uri(base_text);
  if (!base) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  std::vector<OnlineRemoteItem> entries;
  std::string current = first_url;
  for (;;) {
    auto current_url = boost::urls::parse_absolute_uri(current);
    if (!current_url) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
    // The check covers the first URL as well as each next link, and it comes before the request
    // that attaches the token.
    if (auto kept = check_graph_next_link(*current_url, *base); !kept) return kept.error();
    SourceRequest fetch = graph_request(current);
    std::string body;
    // Each page is read under the listing document cap: a server cannot make the host hold an unbounded page.
    read_capped_document(fetch, body);
    if (auto head = online_source_request(fetch); !head) return head.error();
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(body, ec);
    if (ec) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
    if (document.is_object()) {
      const auto& object = document.get_object();
      if (const auto* value = object.if_contains("value"); value && value->is_array()) {
        // Elements without a string "id" are skipped, so they count neither as entries nor towards
        // the limit.
        for (const auto& element : value->get_array()) {
          if (auto item = graph_item(element)) entries.push_back(std::move(*item));
        }
      }
      // Tested after each page, so a listing of exactly the limit is accepted and one entry more
      // fails the call instead of cutting the list short.
      if (entries.size() > SOURCE_LISTING_MAX_ENTRIES) return source_error(ONLINE_SOURCE_WEBDAV_ENTRY_LIMIT_EXCEEDED);
      if (auto next = json_string_member(object, "@odata.nextLink")) {
        current = *next;
        continue;
      }
    }
    break;
  }
  return paginate_listing(std::move(entries), request.page_num, request.page_size, sort_entries);
}

// Asks for just the root's id. The body is not examined; the outcome is that of the request
// itself.
LibraryResult<void> OneDriveSource::test_connection() {
  auto url = graph_url({"me", "drive", "root"});
  if (!url) return url.error();
  auto head = online_source_request(graph_request(with_query(*url, "id", false)));
  if (!head) return head.error();
  return {};
}

LibraryResult<OnlineBrowsePage> OneDriveSource::browse(const BrowseRequest& request) {
  std::vector<std::string> segments = {"me", "drive", "root", "children"};
  // The parent is an earlier entry's remote id. If it is not a JSON object with a string "itemId",
  // the segments stay as they are and the root is listed.
  if (request.parent_id) {
    boost::system::error_code ec;
    boost::json::value parent = boost::json::parse(*request.parent_id, ec);
    if (!ec && parent.is_object()) {
      if (auto item_id = json_string_member(parent.get_object(), "itemId")) {
        segments = item_segments({*item_id, json_string_member(parent.get_object(), "driveId")}, "children");
      }
    }
  }
  auto url = listing_url(segments);
  if (!url) return url.error();
  return graph_list_all(*url, request, true);
}

LibraryResult<OnlineBrowsePage> OneDriveSource::search(const BrowseRequest& request) {
  const std::string query = trim_unicode_space(request.query.value_or(""));
  // A blank query behaves as a plain browse, including its parent folder and sorting. A real
  // search starts at the drive's root and ignores the parent.
  if (query.empty()) return browse(request);
  std::string escaped;
  for (char c : query) {
    escaped.push_back(c);
    // OData writes a quote inside a string literal as two: O'Neil becomes O''Neil. A single one
    // would end the literal early.
    if (c == '\'') escaped.push_back('\'');
  }
  auto url = listing_url({"me", "drive", "root", "search(q='" + escaped + "')"});
  if (!url) return url.error();
  // Unsorted, so the hits stay in the order Graph returned them.
  return graph_list_all(*url, request, false);
}

LibraryResult<RemoteContent> OneDriveSource::open_remote(const RemoteOpenRequest& request,
                                                         const RemoteContentReader& reader) {
  auto item_id = json_string_member(request.remote, "itemId");
  // Unlike browse there is no fallback: without an item id there is no file to fetch, and an empty
  // one would leave a gap in the path.
  if (!item_id || item_id->empty()) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  auto url = graph_url(item_segments({*item_id, json_string_member(request.remote, "driveId")}, "content"));
  if (!url) return url.error();
  SourceRequest get = graph_request(std::string(url->buffer()));
  // Resume headers must be in place before the request is moved into the fetch.
  if (auto added = add_resume_headers(request, true, get.headers); !added) return added.error();
  return fetch_remote_content(std::move(get), reader);
}

}  // namespace brelm
