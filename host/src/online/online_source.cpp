// The listing order and pager shared by the sources, the capped reading of listing documents and the common
// steps of opening a remote file.
#include "online/online_source.hpp"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "online/source_errors.hpp"
#include "online/source_policy.hpp"

namespace brelm {

std::string unicode_lower(std::string_view text) {
  std::string out;
  // The root locale keeps the result the same on every machine: under a Turkish locale "I" would
  // become a dotless i, and names would sort and match differently. Bytes that are not valid UTF-8
  // come out as U+FFFD.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool compare_listing_entries(const OnlineRemoteItem& a, const OnlineRemoteItem& b) {
  const bool a_dir = a.item_kind == "directory";
  const bool b_dir = b.item_kind == "directory";
  if (a_dir != b_dir) return a_dir;
  const std::string la = unicode_lower(a.display_name);
  const std::string lb = unicode_lower(b.display_name);
  // The strings compare as unsigned UTF-8 bytes, so "z" sorts before "é".
  if (la != lb) return la < lb;
  // Equal names still need a fixed order, or entries could change places between two page requests
  // and show up twice or not at all.
  return a.remote_id < b.remote_id;
}

OnlineBrowsePage cut_browse_page(std::vector<OnlineRemoteItem> entries, bool sort_entries, std::uint32_t page_num,
                                 std::uint32_t page_size) {
  std::erase_if(entries, [](const OnlineRemoteItem& e) { return e.item_kind == "file" && !e.format; });
  if (sort_entries) {
    // Each name is lower-cased once here rather than in every comparison. The pointers lead into
    // `entries`, which must not grow, shrink or be replaced until the items have been moved out.
    struct Keyed {
      bool file;
      std::string lower_name;
      OnlineRemoteItem* item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& e : entries) keyed.push_back({e.item_kind != "directory", unicode_lower(e.display_name), &e});
    // The same order as compare_listing_entries, on the prepared keys; a change to one has to be
    // made in the other.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.file != b.file) return !a.file;
      if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
      return a.item->remote_id < b.item->remote_id;
    });
    std::vector<OnlineRemoteItem> sorted;
    sorted.reserve(entries.size());
    for (auto& k : keyed) sorted.push_back(std::move(*k.item));
    entries = std::move(sorted);
  }
  OnlineBrowsePage page;
  page.page_size = std::min(std::max<std::uint32_t>(page_size, 1), MAX_BROWSE_PAGE_SIZE);
  page.page_num = std::max<std::uint32_t>(page_num, 1);
  page.total = entries.size();
  // Widened to 64 bits because a high page number times 10000 does not fit in 32. With 120 entries
  // and size 50, page 3 runs from 100 to 120; page 4 would start at 150 and stays empty, while
  // `total` still says 120.
  const std::uint64_t start = static_cast<std::uint64_t>(page.page_num - 1) * page.page_size;
  if (start < entries.size()) {
    const std::uint64_t end = std::min<std::uint64_t>(start + page.page_size, entries.size());
    page.records.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(start)),
                        std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return page;
}

OnlineBrowsePage paginate_listing(std::vector<OnlineRemoteItem> entries, std::uint32_t page_num,
                                  std::uint32_t page_size, bool sort_entries) {
  // Only directories and files with a format are listed, whatever the kind text of an odd entry says.
  std::erase_if(entries, [](const OnlineRemoteItem& e) { return e.item_kind != "directory" && !e.format; });
  return cut_browse_page(std::move(entries), sort_entries, page_num, page_size);
}

void read_capped_document(SourceRequest& request, std::string& body,
                          std::function<LibraryResult<void>(const SourceResponseHead&)> check_head) {
  request.on_head = [check_head = std::move(check_head)](const SourceResponseHead& head) -> LibraryResult<void> {
    if (check_head) {
      if (auto checked = check_head(head); !checked) return checked.error();
    }
    // Refuses a body by its announced length before any of it is gathered; an answer that
    // announces none is caught by the count below.
    if (auto length = head.content_length(); length && *length > SOURCE_DOCUMENT_MAX_BYTES) {
      return source_error(ONLINE_SOURCE_WEBDAV_RESPONSE_TOO_LARGE);
    }
    return {};
  };
  // `body` is held by reference and has to outlive the request. What it already contains counts
  // towards the cap: with 8388600 bytes gathered a chunk of 8 still fits, while one of 9 fails and
  // none of it is appended.
  request.on_body_chunk = [&body](std::string_view chunk) -> LibraryResult<void> {
    if (body.size() + chunk.size() > SOURCE_DOCUMENT_MAX_BYTES) {
      return source_error(ONLINE_SOURCE_WEBDAV_RESPONSE_TOO_LARGE);
    }
    body.append(chunk);
    return {};
  };
}

LibraryResult<void> add_resume_headers(const RemoteOpenRequest& request, bool validator_needs_offset,
                                       std::vector<HttpHeader>& headers) {
  const bool resuming = request.resume_offset && *request.resume_offset > 0;
  // An offset of 1048576 gives "bytes=1048576-", from that byte to the end; an offset of 0 is a
  // fresh download and sends no Range.
  if (resuming) headers.push_back({"Range", "bytes=" + std::to_string(*request.resume_offset) + "-"});
  if (request.validator && (resuming || !validator_needs_offset)) {
    // A line break in the value would end the header early. Range may already have been added when
    // this fails, so the caller cannot count on `headers` being unchanged.
    for (unsigned char c : *request.validator) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return source_error(ONLINE_IMPORT_RESUME_INVALID);
    }
    headers.push_back({"If-Range", *request.validator});
  }
  return {};
}

LibraryResult<RemoteContent> fetch_remote_content(SourceRequest request, const RemoteContentReader& reader) {
  RemoteContent content;
  request.long_download = true;
  // Both hooks refer to `content` and `reader`, so they must not run after this call has returned.
  // The status is passed on unjudged: after a Range request the reader has to tell 206, the rest
  // of the file, from 200, the whole file.
  request.on_head = [&](const SourceResponseHead& head) -> LibraryResult<void> {
    content.status = head.status;
    content.headers = head.headers;
    content.content_length = head.content_length();
    if (auto etag = head.header("ETag"); etag && is_visible_ascii(*etag)) content.entity_tag = *etag;
    if (reader.on_open) return reader.on_open(content);
    return {};
  };
  request.on_body_chunk = [&](std::string_view chunk) -> LibraryResult<void> {
    if (reader.on_chunk) return reader.on_chunk(chunk);
    return {};
  };
  auto answer = online_source_request(request);
  if (!answer) return answer.error();
  return content;
}

std::optional<std::string> json_string_member(const boost::json::object& object, std::string_view name) {
  const boost::json::value* value = object.if_contains(name);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

namespace {

// Whether the stored configuration records that the source signs in with Digest.
bool stored_digest_login(const boost::json::object& config) {
  return json_string_member(config, SOURCE_LOGIN_CONFIG_MEMBER) == std::string(SOURCE_LOGIN_DIGEST);
}

}  // namespace

std::optional<SourceAuth> source_password_login(const OnlineImportSourceRecord& record,
                                                const boost::json::object& config,
                                                const std::optional<boost::json::value>& credential) {
  if (!credential || !credential->is_object()) return std::nullopt;
  auto user = json_string_member(credential->get_object(), "username");
  auto password = json_string_member(credential->get_object(), "password");
  if (!user || !password) return std::nullopt;
  SourceAuth auth = SourceAuth::basic(*user, *password);
  // A record without an id has no remembered login to look up and keeps what SourceAuth::basic
  // set.
  if (!record.source_id.empty()) auth.login = source_login_of(record.source_id, stored_digest_login(config));
  return auth;
}

void keep_source_login_with(const std::filesystem::path& database_path, const OnlineImportSourceRecord& record) {
  boost::system::error_code ec;
  boost::json::value config = boost::json::parse(record.config_json, ec);
  // Without a readable configuration, an id and a database there is nowhere to keep the login, and
  // the caller is not told.
  if (ec || !config.is_object() || record.source_id.empty() || database_path.empty()) return;
  const bool stored = stored_digest_login(config.get_object());
  source_login_of(record.source_id, stored)->keep_with(database_path, stored);
}

}  // namespace brelm
