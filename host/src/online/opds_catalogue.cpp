// OPDS 1 (Atom, through the XML reader) and OPDS 2 (JSON) catalogue documents.
#include "online/opds_catalogue.hpp"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/utf8.hpp"
#include "online/opds_search_template.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "platform/text.hpp"
#include "platform/xml_reader.hpp"

namespace brelm {
namespace {

// An entry without a title is listed without a name, which the interface gives in its own language (the file's
// name at import is the importer's fallback).
constexpr std::string_view SHELF_RELATION = "http://opds-spec.org/shelf";

// A link the catalogue's own requests can follow, resolved against the document's address and normalised.
std::optional<std::string> resolve_link(std::string_view href, const boost::urls::url_view& base) {
  auto target = resolve_catalogue_reference(base, href);
  if (!target) return std::nullopt;
  // The result becomes the remote id of a folder, so different spellings of one address should end
  // up equal: normalising removes dot segments and lower-cases the scheme and host.
  target->normalize();
  return std::string(target->buffer());
}

// The last path segment of an absolute link, percent-decoded, when it is valid UTF-8 text without controls.
std::optional<std::string> file_name_of_link(const std::string& link) {
  auto url = boost::urls::parse_uri(link);
  if (!url) return std::nullopt;
  const auto segments = url->segments();
  if (segments.empty()) return std::nullopt;
  // The segment arrives decoded: a path ending in "My%20Book.epub" gives "My Book.epub". A path
  // ending in a slash has an empty last segment and so gives no name.
  std::string name = segments.back();
  // Tested before trimming, so a control character at either end also rejects the name instead of
  // being trimmed away.
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  name = trim_unicode_space(name);
  if (name.empty() || !plain || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool has_token(std::string_view text, std::string_view token) {
  std::string current;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // The index runs one past the end so that the end of the text closes the last token like a space
  // would. "start next" yields "start" and "next"; "nextpage" does not match "next" because whole
  // tokens are compared.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || space(text[i])) {
      if (current == token) return true;
      current.clear();
    } else {
      current.push_back(text[i]);
    }
  }
  return false;
}

// A plain substring search after folding ASCII capitals, so the letters also count inside a longer
// word or an address.
bool contains_drm(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("drm") != std::string::npos;
}

OnlineRemoteItem publication(std::string name, std::string href, bool drm, std::optional<std::string> offered_format,
                             std::optional<std::uint64_t> size) {
  OnlineRemoteItem item;
  // A format read from the name wins; the one the link offers fills in only when the name gives
  // none. If both are missing the item has no format, and cut_browse_page drops such files.
  item.format = book_format_from_file_name(name);
  if (!item.format) item.format = std::move(offered_format);
  item.size_bytes = size;
  item.item_kind = "file";
  // Has to follow the choice of format and precede the move of `name` below, since the reference
  // is built from both.
  item.remote_id = opds_remote_ref(drm, item.format, href, name, size);
  item.display_name = std::move(name);
  return item;
}

OnlineRemoteItem catalogue(std::string url, std::string title) {
  OnlineRemoteItem item;
  // A folder's remote id is its resolved address itself, unlike a publication's, which
  // opds_remote_ref builds from several values.
  item.remote_id = std::move(url);
  item.display_name = std::move(title);
  item.item_kind = "directory";
  return item;
}

// Walks the tree in document order, the starting element included, and compares local names only,
// so the namespace or prefix does not matter. The pointers lead into the tree, which must outlive
// `out`.
void collect_elements(const XmlElement& element, std::string_view local, std::vector<const XmlElement*>& out) {
  if (element.local == local) out.push_back(&element);
  for (const XmlElement* child : element.child_elements()) collect_elements(*child, local, out);
}

const std::string* plain_attribute(const XmlElement& element, std::string_view name) {
  return element.attribute(name, {});
}

// The text of an element's first child when that child is text.
std::optional<std::string> first_child_text(const XmlElement& element) {
  if (element.children.empty()) return std::nullopt;
  // Only leading text counts: a title that opens with a nested element gives nothing, and one with
  // text before such an element gives just that text.
  if (const auto* text = std::get_if<std::string>(&element.children.front())) return *text;
  return std::nullopt;
}

// The book format an acquisition link offers, by its media type or else by the file name its address ends in.
std::optional<std::string> link_format(const XmlElement& link) {
  const std::string* type = plain_attribute(link, "type");
  if (auto format = book_format_from_media_type(type ? std::optional<std::string_view>(*type) : std::nullopt)) {
    return format;
  }
  const std::string* href = plain_attribute(link, "href");
  if (!href) return std::nullopt;
  // Cuts the query and fragment off first, since either may contain a slash or a dot.
  // "/get/book.epub?from=a/b" becomes "/get/book.epub" and then "book.epub"; an address without a
  // slash is taken whole.
  std::string_view path = std::string_view(*href).substr(0, href->find_first_of("?#"));
  return book_format_from_file_name(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
}

// A media type of an OPDS catalogue document: Atom with the OPDS catalogue profile or of the feed kind, or OPDS 2.
bool is_catalogue_type(std::string_view type) {
  const std::string lower = lower_ascii(type);
  // rfind with position 0 tests for a prefix, so parameters such as a charset may follow the type.
  if (lower.rfind("application/opds+json", 0) == 0) return true;
  if (lower.rfind("application/atom+xml", 0) != 0) return false;
  // Atom alone is not enough: "application/atom+xml;type=entry" describes a single entry and is
  // refused, while "application/atom+xml;type=feed" is taken.
  return lower.find("profile=opds-catalog") != std::string::npos || lower.find("type=feed") != std::string::npos;
}

// An entry's link to a sub-catalogue that carries no relation (or the default one). Links with the relations the
// feed-wide scan takes are left to it, so that no folder is listed twice.
bool is_navigation_link(const XmlElement& link) {
  const std::string* rel = plain_attribute(link, "rel");
  const std::string* type = plain_attribute(link, "type");
  if (!type || !plain_attribute(link, "href") || !is_catalogue_type(*type)) return false;
  return !rel || rel->empty() || *rel == "alternate";
}

}  // namespace

LibraryResult<CatalogueDocument> parse_opds_atom(std::string_view body, const boost::urls::url_view& base) {
  if (!is_valid_utf8(body)) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  XmlParseOptions options;
  // The bytes have just been checked as UTF-8, so the reader is told to use that encoding.
  options.forced_encoding = "UTF-8";
  auto root = parse_xml(body, options);
  if (!root) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  CatalogueDocument document;

  std::vector<const XmlElement*> entries;
  // Entries are found at any depth, and the pointers stay valid because `root` lives until the
  // function returns.
  collect_elements(*root, "entry", entries);
  for (const XmlElement* entry : entries) {
    std::string name;
    for (const XmlElement* child : entry->child_elements()) {
      if (child->local != "title") continue;
      if (auto text = first_child_text(*child)) name = *text;
      name = trim_unicode_space(name);
      // The first title decides even when it has no usable text; the entry then keeps an empty
      // name and is still listed.
      break;
    }
    // Of the acquisition links the first in a format we read (catalogues list formats in any order), else the
    // first one.
    const XmlElement* link = nullptr;
    // With links offering an unknown type, then EPUB, then PDF, `first_acquisition` is the unknown
    // one and `link` the EPUB one. The fallback is used only if no link has a format.
    const XmlElement* first_acquisition = nullptr;
    const XmlElement* navigation = nullptr;
    for (const XmlElement* child : entry->child_elements()) {
      if (child->local != "link") continue;
      const std::string* rel = plain_attribute(*child, "rel");
      // A substring test, because the relation is usually an address with a suffix for the kind of
      // acquisition, such as buying or borrowing.
      if (rel && rel->find("acquisition") != std::string::npos) {
        if (!first_acquisition) first_acquisition = child;
        if (!link && link_format(*child)) link = child;
      } else if (!navigation && is_navigation_link(*child)) {
        navigation = child;
      }
    }
    if (!link) link = first_acquisition;
    // Acquisition wins: an entry with both kinds of link is listed as a book and its navigation
    // link is left out.
    if (!link && navigation) {
      // A navigation entry: its link is a sub-catalogue, named by the entry.
      const std::string* href = plain_attribute(*navigation, "href");
      if (!href) continue;
      auto resolved = resolve_link(*href, base);
      if (!resolved) continue;  // one entry that leads nowhere hides none of the others
      document.entries.push_back(catalogue(std::move(*resolved), name));
      continue;
    }
    if (!link) continue;
    const std::string* href = plain_attribute(*link, "href");
    if (!href) continue;
    auto resolved = resolve_link(*href, base);
    if (!resolved) continue;
    const std::string* length = plain_attribute(*link, "length");
    // The relation can be dereferenced without a test because a link was chosen above only if it
    // had one. A missing length leaves the size unknown.
    document.entries.push_back(publication(std::move(name), std::move(*resolved),
                                           contains_drm(*plain_attribute(*link, "rel")), link_format(*link),
                                           length ? parse_decimal_size(*length) : std::nullopt));
  }

  std::vector<const XmlElement*> links;
  // The scan covers the whole tree, links inside entries included, and its folders come after
  // everything the entries gave. The relations are compared whole, and a folder is named by the
  // link's own title attribute or left without a name.
  collect_elements(*root, "link", links);
  for (const XmlElement* link : links) {
    const std::string* rel = plain_attribute(*link, "rel");
    const std::string* href = plain_attribute(*link, "href");
    if (!rel || !href || (*rel != "subsection" && *rel != "collection" && *rel != SHELF_RELATION)) continue;
    auto resolved = resolve_link(*href, base);
    if (!resolved) continue;
    const std::string* title = plain_attribute(*link, "title");
    document.entries.push_back(catalogue(std::move(*resolved), title ? *title : std::string()));
  }

  // Only direct children of the root are looked at here and for the next page, as a link inside an
  // entry speaks for that entry and not for the feed. A search link that cannot be resolved leaves
  // `search` empty, so a later one gets its turn.
  for (const XmlElement* child : root->child_elements()) {
    if (child->local != "link" || document.search) continue;
    const std::string* rel = plain_attribute(*child, "rel");
    const std::string* href = plain_attribute(*child, "href");
    if (rel && href && has_token(*rel, "search")) document.search = resolve_search_template(base, *href);
  }
  for (const XmlElement* child : root->child_elements()) {
    if (child->local != "link") continue;
    const std::string* rel = plain_attribute(*child, "rel");
    // The first link with this relation settles the matter: the loop ends after it even when it
    // has no address, and the listing then counts as the last page.
    if (!rel || !has_token(*rel, "next")) continue;
    if (const std::string* href = plain_attribute(*child, "href")) {
      // Without its next page the listing would end in the middle without saying so.
      auto resolved = resolve_link(*href, base);
      if (!resolved) return source_error(ONLINE_SOURCE_CATALOGUE_MALFORMED);
      document.next = std::move(*resolved);
    }
    break;
  }
  return document;
}

namespace {

// Accepts a relation given as one string or as an array of strings, where one matching item is
// enough. A missing relation, or one of another type, does not match.
bool rel_matches(const boost::json::value* rel, auto&& test) {
  if (!rel) return false;
  if (rel->is_string()) return test(std::string_view(rel->get_string()));
  if (rel->is_array()) {
    for (const auto& item : rel->get_array()) {
      if (item.is_string() && test(std::string_view(item.get_string()))) return true;
    }
  }
  return false;
}

}  // namespace

LibraryResult<CatalogueDocument> parse_opds_json(std::string_view body, const boost::urls::url_view& base) {
  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(body, ec);
  if (ec) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  CatalogueDocument document;
  // Valid JSON of another shape, such as an array, gives an empty catalogue rather than an error;
  // only text that does not parse is a mismatch.
  if (!root.is_object()) return document;
  const auto& top = root.get_object();

  if (const auto* navigation = top.if_contains("navigation"); navigation && navigation->is_array()) {
    for (const auto& element : navigation->get_array()) {
      if (!element.is_object()) continue;
      const auto* href = element.get_object().if_contains("href");
      if (!href || !href->is_string()) continue;
      auto resolved = resolve_link(href->get_string(), base);
      // An element that cannot be used is skipped by itself, here and among the publications, so
      // the rest of the catalogue is still listed.
      if (!resolved) continue;
      const auto* title = element.get_object().if_contains("title");
      std::string name = title && title->is_string() ? std::string(title->get_string()) : std::string();
      document.entries.push_back(catalogue(std::move(*resolved), std::move(name)));
    }
  }

  if (const auto* publications = top.if_contains("publications"); publications && publications->is_array()) {
    for (const auto& element : publications->get_array()) {
      if (!element.is_object()) continue;
      const auto& pub = element.get_object();
      std::string name;
      if (const auto* metadata = pub.if_contains("metadata"); metadata && metadata->is_object()) {
        if (const auto* title = metadata->get_object().if_contains("title"); title && title->is_string()) {
          name = std::string(title->get_string());
        }
      }
      const auto* links = pub.if_contains("links");
      if (!links || !links->is_array() || links->get_array().empty()) continue;
      const boost::json::object* link = nullptr;
      const boost::json::object* first_acquisition = nullptr;
      for (const auto& candidate : links->get_array()) {
        if (!candidate.is_object()) continue;
        if (!rel_matches(candidate.get_object().if_contains("rel"),
                         [](std::string_view r) { return r.find("acquisition") != std::string_view::npos; })) {
          continue;
        }
        if (!first_acquisition) first_acquisition = &candidate.get_object();
        const auto* t = candidate.get_object().if_contains("type");
        // Only the media type is consulted here, not the ending of the address as link_format does
        // for Atom. The search stops at the first readable link; otherwise the first acquisition
        // link is used.
        if (t && t->is_string() && book_format_from_media_type(std::string_view(t->get_string()))) {
          link = &candidate.get_object();
          break;
        }
      }
      if (!link) link = first_acquisition;
      if (!link) continue;
      const auto* href = link->if_contains("href");
      if (!href || !href->is_string()) continue;
      auto resolved = resolve_link(href->get_string(), base);
      if (!resolved) continue;
      // An untitled publication is named by the file its acquisition link names, as a file list would show it.
      if (trim_unicode_space(name).empty()) {
        // This name can also supply the format: an untitled publication whose link has no type but
        // ends in "Guide.epub" is named so, and publication() then reads the format from that
        // name.
        if (auto file = file_name_of_link(*resolved)) name = std::move(*file);
      }
      // The chosen link matched on its relation, so at() finds the member. Serialising it lets one
      // search cover both a single string and an array of relations.
      const bool drm = contains_drm(boost::json::serialize(link->at("rel")));
      std::optional<std::string_view> type;
      if (const auto* t = link->if_contains("type"); t && t->is_string()) type = std::string_view(t->get_string());
      std::optional<std::uint64_t> size;
      if (const auto* length = link->if_contains("length")) {
        // The parser stores a whole number as signed when it fits and as unsigned only above that
        // range, so both kinds are read. A negative number, a fraction or a string leaves the size
        // unknown.
        if (length->is_uint64()) size = length->get_uint64();
        if (length->is_int64() && length->get_int64() >= 0) size = static_cast<std::uint64_t>(length->get_int64());
      }
      document.entries.push_back(publication(std::move(name), std::move(*resolved), drm, book_format_from_media_type(type), size));
    }
  }

  if (const auto* links = top.if_contains("links"); links && links->is_array()) {
    for (const auto& candidate : links->get_array()) {
      if (!candidate.is_object() || document.search) continue;
      const auto* href = candidate.get_object().if_contains("href");
      if (href && href->is_string() &&
          rel_matches(candidate.get_object().if_contains("rel"), [](std::string_view r) { return r == "search"; }))
        document.search = resolve_search_template(base, href->get_string());
    }
    for (const auto& candidate : links->get_array()) {
      if (!candidate.is_object()) continue;
      if (!rel_matches(candidate.get_object().if_contains("rel"),
                       [](std::string_view r) { return has_token(r, "next"); })) {
        continue;
      }
      const auto* href = candidate.get_object().if_contains("href");
      if (href && href->is_string()) {
        auto resolved = resolve_link(href->get_string(), base);
        // As with Atom, a next link that leads nowhere fails the whole document, while a broken
        // entry is merely skipped.
        if (!resolved) return source_error(ONLINE_SOURCE_CATALOGUE_MALFORMED);
        document.next = std::move(*resolved);
      }
      break;
    }
  }
  return document;
}

std::optional<std::string> opensearch_template(std::string_view body) {
  if (!is_valid_utf8(body)) return std::nullopt;
  XmlParseOptions options;
  options.forced_encoding = "UTF-8";
  auto root = parse_xml(body, options);
  if (!root || root->local != "OpenSearchDescription") return std::nullopt;
  std::optional<std::string> fallback;
  for (const XmlElement* url : root->child_elements()) {
    if (url->local != "Url") continue;
    const std::string* type = plain_attribute(*url, "type");
    const std::string* template_text = plain_attribute(*url, "template");
    if (!template_text) continue;
    // An Atom address is returned at once, wherever it stands in the list. Otherwise the first
    // template of another type with the search placeholder is used: after an HTML address and then
    // an Atom one, the Atom one is the answer.
    if (type && lower_ascii(*type).find("atom") != std::string::npos) return *template_text;
    if (!fallback && template_text->find("{searchTerms}") != std::string::npos) fallback = *template_text;
  }
  return fallback;
}

}  // namespace brelm
