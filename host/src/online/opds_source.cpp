// The OPDS source: building from the stored row, the catalogue reading loop, search and acquisition.
#include "online/opds_source.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "online/opds_catalogue.hpp"
#include "online/opds_search_template.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

// One form for addresses that name the same page: normalised (case of scheme and host, percent escapes, dot
// segments), the scheme's own port dropped, an empty path as "/", no fragment, and the query's parameters in order.
std::string page_key(const boost::urls::url_view& address) {
  boost::urls::url url(address);
  url.normalize();
  url.remove_fragment();
  const std::string scheme(url.scheme());
  if ((scheme == "http" && url.port() == "80") || (scheme == "https" && url.port() == "443")) url.remove_port();
  if (url.encoded_path().empty()) url.set_encoded_path("/");
  std::vector<std::string> parameters;
  for (auto p : url.encoded_params()) {
    parameters.push_back(std::string(p.key) + (p.has_value ? "=" + std::string(p.value) : std::string()));
  }
  std::sort(parameters.begin(), parameters.end());
  std::string query;
  for (const auto& p : parameters) query += (query.empty() ? "" : "&") + p;
  if (query.empty()) {
    url.remove_query();
  } else {
    url.set_encoded_query(query);
  }
  return std::string(url.buffer());
}

}  // namespace

OpdsSource::OpdsSource(boost::urls::url endpoint, std::optional<std::string> search_url,
                       std::optional<SourceAuth> auth, bool allow_insecure_http)
    : endpoint_(std::move(endpoint)),
      search_url_(std::move(search_url)),
      auth_(std::move(auth)),
      allow_insecure_http_(allow_insecure_http) {}

LibraryResult<std::unique_ptr<OpdsSource>> build_opds_source(const OnlineImportSourceRecord& record,
                                                             const std::optional<boost::json::value>& credential) {
  boost::system::error_code ec;
  boost::json::value config = boost::json::parse(record.config_json, ec);
  if (ec || !config.is_object()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  auto endpoint = json_string_member(config.get_object(), "endpoint");
  if (!endpoint) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  auto parsed = boost::urls::parse_uri(*endpoint);
  if (!parsed) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  if (auto checked = check_source_url(*parsed, record.allow_insecure_http); !checked) return checked.error();
  std::optional<SourceAuth> auth = source_password_login(record, config.get_object(), credential);
  if (!http_client_available()) return source_error(ONLINE_SOURCE_UNREACHABLE);
  return std::make_unique<OpdsSource>(boost::urls::url(*parsed), json_string_member(config.get_object(), "searchUrl"),
                                      std::move(auth), record.allow_insecure_http);
}

SourceRequest OpdsSource::base_request(std::string url) const {
  SourceRequest request;
  request.url = std::move(url);
  request.credential_origin = std::string(endpoint_.buffer());
  request.auth = auth_;
  request.allow_insecure_http = allow_insecure_http_;
  request.cancelled = cancelled_;
  return request;
}

LibraryResult<CatalogueDocument> OpdsSource::read_document(const std::string& address) const {
  SourceRequest fetch = base_request(address);
  std::string content_type;
  std::string body;
  read_capped_document(fetch, body, [&content_type](const SourceResponseHead& head) -> LibraryResult<void> {
    auto type = head.header("Content-Type");
    content_type = type && is_visible_ascii(*type) ? lower_ascii(*type) : std::string();
    if (content_type.find("text/html") != std::string::npos) return source_error(ONLINE_SOURCE_FORMAT_UNSUPPORTED);
    return {};
  });
  auto head = online_source_request(fetch);
  if (!head) return head.error();
  auto base = boost::urls::parse_uri(head->final_url);
  if (!base) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  const bool json = content_type.find("json") != std::string::npos || (!body.empty() && body.front() == '{');
  return json ? parse_opds_json(body, *base) : parse_opds_atom(body, *base);
}

LibraryResult<OnlineBrowsePage> OpdsSource::fetch_catalogue(const boost::urls::url& start,
                                                            const BrowseRequest& request,
                                                            bool missing_is_empty) const {
  std::set<std::string> visited;
  std::set<std::string> listed;  // remote ids of the pages read
  std::vector<OnlineRemoteItem> entries;
  bool truncated = false;
  std::string current(start.buffer());
  for (;;) {
    // A next link back to a page of this read (servers that point the last page at itself, or at the first page
    // under another spelling) leads to nothing new: every page of the circle is read, so the read ends there.
    auto address = boost::urls::parse_uri(current);
    if (!address) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
    if (!visited.insert(page_key(*address)).second) break;
    if (visited.size() > OPDS_MAX_DOCUMENTS) {
      // A catalogue longer than a listing may read keeps the pages read so far, and says that it was cut.
      truncated = true;
      break;
    }
    auto document = read_document(current);
    if (!document) {
      const std::string key = document.error().detail();
      if (missing_is_empty && visited.size() == 1 && key == ONLINE_SOURCE_NOT_FOUND) break;
      if (!entries.empty() && key == ONLINE_IMPORT_CANCELED && is_cancelled(cancelled_)) {
        // The listing's time limit passed in the middle of a chain: the pages read are kept, and said to be cut.
        truncated = true;
        break;
      }
      return document.error();
    }
    if (visited.size() == 1) first_search_link_ = document->search;
    // A page that only repeats what earlier pages listed is one of them under another address: the read ends.
    const bool repeated = !document->entries.empty() && std::all_of(document->entries.begin(), document->entries.end(),
                                                                      [&](const OnlineRemoteItem& e) {
                                                                        return listed.count(e.remote_id) > 0;
                                                                      });
    if (repeated) break;
    for (auto& entry : document->entries) {
      listed.insert(entry.remote_id);
      entries.push_back(std::move(entry));
    }
    if (entries.size() > SOURCE_LISTING_MAX_ENTRIES) return source_error(ONLINE_SOURCE_WEBDAV_ENTRY_LIMIT_EXCEEDED);
    if (!document->next) break;
    current = *document->next;
  }
  OnlineBrowsePage page = paginate_listing(std::move(entries), request.page_num, request.page_size, false);
  page.truncated = truncated;
  return page;
}

// A word no catalogue's book holds, for the search check's second question.
constexpr std::string_view UNFINDABLE_WORD = "qzxvkj7wq";

// The word a test searches for: the title of the first book the catalogue's first page lists, which a working
// template finds even on a server that answers a search without match 404; any word when the page lists none.
std::string search_probe_of(const OnlineBrowsePage& page) {
  for (const auto& record : page.records) {
    if (record.item_kind != "file") continue;
    std::string title = record.display_name.substr(0, record.display_name.rfind('.'));
    title = trim_unicode_space(title.substr(0, title.find(' ')));
    if (!title.empty()) return title;
  }
  return "a";
}

namespace {

// What the search check finds wrong with a template, as against a catalogue that could not be asked.
bool is_template_fault(const LibraryError& error) {
  return error.detail() == ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED ||
         error.detail() == ONLINE_SOURCE_SEARCH_TEMPLATE_NOT_FOUND;
}

}  // namespace

LibraryResult<void> OpdsSource::test_connection() {
  BrowseRequest request;
  request.page_num = 1;
  request.page_size = 1;
  auto page = fetch_catalogue(endpoint_, request);
  if (!page) return page.error();
  if (!search_url_ || trim_unicode_space(*search_url_).empty()) {
    // A catalogue that names its own search link gives the source its template, once that link is seen to search.
    if (first_search_link_ && check_search_template(*first_search_link_, *page)) {
      found_search_template_ = first_search_link_;
    }
    return {};
  }
  auto checked = check_search_template(*search_url_, *page);
  if (checked || !is_template_fault(checked.error())) return checked;
  // A template that does not search gives way to the catalogue's own link, once that is seen to search.
  if (first_search_link_ && *first_search_link_ != *search_url_ && check_search_template(*first_search_link_, *page)) {
    found_search_template_ = first_search_link_;
    replaced_search_template_ = search_url_;
    return {};
  }
  return checked;
}

std::optional<std::string> OpdsSource::working_catalogue_search_link() const {
  auto root = read_document(std::string(endpoint_.buffer()));
  if (!root || !root->search) return std::nullopt;
  const OnlineBrowsePage first = cut_browse_page(root->entries, false, 1, MAX_BROWSE_PAGE_SIZE);
  if (!check_search_template(*root->search, first)) return std::nullopt;
  return root->search;
}

LibraryResult<bool> OpdsSource::ignores_query(const std::string& template_text, std::string_view query) const {
  auto nonsense = probe_search(template_text, UNFINDABLE_WORD);
  if (!nonsense) return nonsense.error();
  if (!*nonsense || (*nonsense)->empty()) return false;
  auto found = probe_search(template_text, query);
  if (!found) return found.error();
  return *found && **found == **nonsense;
}

// The entries of the first document a search for `word` answers, or none when it answers 404.
LibraryResult<std::optional<std::vector<std::string>>> OpdsSource::probe_search(const std::string& template_text,
                                                                                std::string_view word) const {
  auto address = search_address_of(template_text, word);
  if (!address) return address.error();
  // The answer's first document is enough: a search with many pages of matches is not read through.
  SourceRequest probe = base_request(std::string(address->buffer()));
  std::string body;
  read_capped_document(probe, body);
  auto head = online_source_request(probe);
  if (!head && head.error().detail() == ONLINE_SOURCE_NOT_FOUND) return std::optional<std::vector<std::string>>();
  if (!head) return head.error();
  std::vector<std::string> ids;
  auto base = boost::urls::parse_uri(head->final_url);
  if (!base) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  const bool json = !body.empty() && body.front() == '{';
  auto document = json ? parse_opds_json(body, *base) : parse_opds_atom(body, *base);
  if (!document) return std::optional<std::vector<std::string>>(std::vector<std::string>{body});
  for (const auto& entry : document->entries) ids.push_back(entry.remote_id);
  return std::optional<std::vector<std::string>>(std::move(ids));
}

// A search reads a 404 as "nothing found", and a template whose parameter the server ignores answers every
// search with the same catalogue: the check asks for a book the catalogue lists (which a working template finds
// even on a server that answers a search without match 404) and for a word no book holds, and a template is
// refused when the first answers 404 or when both answer the very same entries.
LibraryResult<void> OpdsSource::check_search_template(const std::string& template_text,
                                                      const OnlineBrowsePage& first_page) const {
  auto found = probe_search(template_text, search_probe_of(first_page));
  if (!found) return found.error();
  if (!*found) return source_error(ONLINE_SOURCE_SEARCH_TEMPLATE_NOT_FOUND);
  auto nonsense = probe_search(template_text, UNFINDABLE_WORD);
  if (!nonsense) return nonsense.error();
  if (*nonsense && !(*found)->empty() && **found == **nonsense) return source_error(ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED);
  return {};
}

LibraryResult<OnlineBrowsePage> OpdsSource::browse(const BrowseRequest& request) {
  if (!request.parent_id) return fetch_catalogue(endpoint_, request);
  auto parent = boost::urls::parse_uri(*request.parent_id);
  if (!parent) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  return fetch_catalogue(boost::urls::url(*parent), request);
}

LibraryResult<OnlineBrowsePage> OpdsSource::search(const BrowseRequest& request) {
  std::string query = request.query ? trim_unicode_space(*request.query) : std::string();
  if (query.empty()) return browse(request);
  auto address = search_address(query);
  if (!address) return address.error();
  // A template the server ignores answers every search with the same entries, which must never be shown as what
  // the query found: the catalogue's own search link is taken instead when it searches, else the search is refused.
  auto ignored = ignores_query(*search_url_, query);
  if (!ignored) return ignored.error();
  if (*ignored) {
    auto own = working_catalogue_search_link();
    if (!own || *own == *search_url_) return source_error(ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED);
    address = search_address_of(*own, query);
    if (!address) return address.error();
    found_search_template_ = std::move(own);
    replaced_search_template_ = search_url_;
  }
  return fetch_catalogue(*address, request, true);
}

LibraryResult<boost::urls::url> OpdsSource::search_address(std::string_view query) const {
  if (!search_url_) return source_error(ONLINE_SOURCE_SEARCH_UNSUPPORTED);
  if (search_url_->empty()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  return search_address_of(*search_url_, query);
}

LibraryResult<boost::urls::url> OpdsSource::search_address_of(const std::string& template_text,
                                                              std::string_view query) const {
  // Sources saved before templates were resolved on save may still hold a relative one.
  auto resolved = resolve_search_template(endpoint_, template_text);
  if (!resolved) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  if (!has_search_placeholder(*resolved)) {
    // An address without the placeholder may be the catalogue's OpenSearch description, whose template is read
    // from it (relative to the description's address); any other document is the search's fixed answer.
    auto described = read_opensearch_template(*resolved);
    if (!described) return described.error();
    if (*described) resolved = std::move(*described);
  }
  const std::string filled = fill_search_template(*resolved, query);
  auto target = boost::urls::parse_uri(filled);
  if (!target) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  return boost::urls::url(*target);
}

LibraryResult<std::optional<std::string>> OpdsSource::read_opensearch_template(const std::string& address) const {
  SourceRequest fetch = base_request(address);
  std::string body;
  read_capped_document(fetch, body);
  auto head = online_source_request(fetch);
  // A fixed search address that answers 404 found nothing, which the search itself then says.
  if (!head && head.error().detail() == ONLINE_SOURCE_NOT_FOUND) return std::optional<std::string>();
  if (!head) return head.error();
  auto text = opensearch_template(body);
  if (!text) return std::optional<std::string>();
  auto base = boost::urls::parse_uri(head->final_url);
  if (!base) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  auto resolved = resolve_search_template(*base, *text);
  if (!resolved || !has_search_placeholder(*resolved)) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  return resolved;
}

LibraryResult<RemoteContent> OpdsSource::open_remote(const RemoteOpenRequest& request,
                                                     const RemoteContentReader& reader) {
  if (const auto* drm = request.remote.if_contains("drm"); drm && drm->is_bool() && drm->get_bool()) {
    return source_error(ONLINE_SOURCE_DRM_UNSUPPORTED);
  }
  auto href = json_string_member(request.remote, "href");
  if (!href || href->empty()) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  auto target = boost::urls::parse_uri(*href);
  if (!target) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  SourceRequest get = base_request(std::string(target->buffer()));
  if (auto added = add_resume_headers(request, true, get.headers); !added) return added.error();
  return fetch_remote_content(std::move(get), reader);
}

}  // namespace brelm
