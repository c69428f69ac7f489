// The OPDS catalogue parsers: an OPDS 1 Atom feed or an OPDS 2 JSON document turned into the same entries
// (publications with their acquisition reference, sub-catalogues by URL) and the address of the next page.
// No input or output here: bytes and the address they came from in, a document or an error key out (an entry whose
// link leads nowhere is skipped; a next link that leads nowhere makes the document malformed).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url_view.hpp>

#include "core/library_error.hpp"
#include "core/records/online_records.hpp"

namespace brelm {

struct CatalogueDocument {
  std::vector<OnlineRemoteItem> entries;
  std::optional<std::string> next;  // absolute URL of the next page
  // The search link the document names: an OpenSearch description, an OpenSearch template or an OPDS 2
  // templated link, absolute, its template expressions as written.
  std::optional<std::string> search;
};

LibraryResult<CatalogueDocument> parse_opds_atom(std::string_view body, const boost::urls::url_view& base);
LibraryResult<CatalogueDocument> parse_opds_json(std::string_view body, const boost::urls::url_view& base);

// The search template of an OpenSearch description (the root element "OpenSearchDescription"): its first Url
// for Atom results, else its first Url whose template holds "{searchTerms}"; none for any other document.
std::optional<std::string> opensearch_template(std::string_view body);

}  // namespace brelm
