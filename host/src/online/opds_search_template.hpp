// OPDS search templates: an OpenSearch template ("{searchTerms}", optional parameters "{name?}") or an RFC 6570
// URI template of an OPDS 2 feed ("{?query}", "{query}"), made absolute against the catalogue and filled with
// a search term; and the resolution against the catalogue that its links share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace brelm {

// A reference resolved against the catalogue's address when the result is one the catalogue's own requests can
// follow (http or https, with a host); none for anything else (no URL at all, "file:", "mailto:").
std::optional<boost::urls::url> resolve_catalogue_reference(const boost::urls::url_view& base,
                                                            std::string_view reference);

// A search template made absolute against `base` (a feed's own search link is often relative), its template
// expressions kept as written; none when it names no http or https address.
std::optional<std::string> resolve_search_template(const boost::urls::url_view& base, std::string_view text);

// True when the text holds a template expression a search term fills ("{searchTerms}" or an RFC 6570 "query").
bool has_search_placeholder(std::string_view text);

// The template with every expression expanded: the term for "searchTerms" (form-encoded, as OpenSearch servers
// read it) and for "query" (percent-encoded, RFC 6570, with "?query=" or "&query=" for the "?" and "&" forms);
// every other parameter left out.
std::string fill_search_template(std::string_view text, std::string_view term);

}  // namespace brelm
