// OPDS search templates: resolution against the catalogue and expansion with a search term.
#include "online/opds_search_template.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <vector>

#include "online/source_policy.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

// A brace pair holding other characters, such as "-", "%" or a space, stays plain text. Since "-"
// is excluded, a kept expression can never contain a marker of resolve_search_template.
bool is_expression_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ',' || c == ':' || c == '?' || c == '*' || c == '&' || c == '+' || c == '#' || c == '/' || c == ';';
}

// The names of an expression's variables, without OpenSearch's "?" (optional) and RFC 6570's modifiers.
std::vector<std::string> variable_names(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Runs one step past the end so that the last name is closed like those before a comma:
  // "query,count?" gives "query" at 5 and "count" at 12.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] != ',') continue;
    std::string_view name = list.substr(start, i - start);
    name = name.substr(0, name.find(':'));
    while (!name.empty() && (name.back() == '?' || name.back() == '*')) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = i + 1;
  }
  return names;
}

// A leading operator decides the form: "?" and "&" write name=value pairs, the rest bare values
// joined by commas. With the term "dune", "?query" becomes "?query=dune" and "searchTerms" becomes
// "dune".
std::string expand(std::string_view expression, std::string_view term) {
  const char op = expression.empty() ? '\0' : expression.front();
  const bool named = op == '?' || op == '&';
  std::string_view list = (named || op == '+' || op == '#' || op == '/' || op == '.' || op == ';')
                              ? expression.substr(1)
                              : expression;
  std::string out;
  for (const auto& name : variable_names(list)) {
    std::string value;
    if (name == "searchTerms") {
      value = form_url_encode(term);
    } else if (name == "query") {
      value = percent_encode_unreserved(term, false);
    } else {
      // An expression with no known name expands to nothing, so "&page={startPage?}" leaves
      // "&page=".
      continue;  // a parameter we have no value for is left out, as both template forms allow
    }
    if (named) {
      // Testing the output rather than the position keeps the operator for the first value
      // written: "?page,query" still gives "?query=dune".
      out += out.empty() ? std::string(1, op) : std::string("&");
      out += name + "=" + value;
    } else {
      if (!out.empty()) out += ",";
      out += value;
    }
  }
  return out;
}

// Calls `each(expression)` for every "{...}" of template characters in `text`, and `plain(text)` for the rest.
template <class Plain, class Each>
void walk_expressions(std::string_view text, Plain&& plain, Each&& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find('{', at);
    if (open == std::string_view::npos) break;
    // The nearest closing brace ends the pair, so "{a{query}" is tested as "a{query", fails on the
    // inner brace and passes through whole as plain text.
    const auto close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    bool expression = !inner.empty();
    for (char c : inner) expression = expression && is_expression_char(c);
    plain(text.substr(at, open - at));
    if (expression) {
      each(inner);
    } else {
      plain(text.substr(open, close + 1 - open));
    }
    at = close + 1;
  }
  // Also takes the tail after an unclosed brace, so the pieces handed out cover the whole text in
  // order.
  plain(text.substr(at));
}

}  // namespace

// Splits names as expand does, operator removed first, so a true answer means fill_search_template
// has a place for the term.
bool has_search_placeholder(std::string_view text) {
  bool found = false;
  walk_expressions(text, [](std::string_view) {}, [&](std::string_view inner) {
    for (const auto& name : variable_names(inner.find_first_of("?&+#/.;") == 0 ? inner.substr(1) : inner))
      found = found || name == "searchTerms" || name == "query";
  });
  return found;
}

// Expanded text is not scanned again, so braces in a term cannot start another expression.
std::string fill_search_template(std::string_view text, std::string_view term) {
  std::string out;
  walk_expressions(text, [&](std::string_view plain) { out.append(plain); },
                   [&](std::string_view inner) { out += expand(inner, term); });
  return out;
}

std::optional<boost::urls::url> resolve_catalogue_reference(const boost::urls::url_view& base,
                                                            std::string_view reference) {
  auto parsed = boost::urls::parse_uri_reference(reference);
  if (!parsed) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(base, *parsed, target)) return std::nullopt;
  const std::string scheme = lower_ascii(target.scheme());
  // Checked after resolving, because a relative reference takes its scheme and host from the base.
  if ((scheme != "http" && scheme != "https") || target.encoded_host().empty()) return std::nullopt;
  return target;
}

std::optional<std::string> resolve_search_template(const boost::urls::url_view& base, std::string_view text) {
  if (trim_unicode_space(text).empty()) return std::nullopt;
  // Template expressions are no URL: each is set aside under a marker made of URL characters, the address is
  // resolved, and the expressions are put back.
  std::vector<std::string> expressions;
  std::string marked;
  walk_expressions(text, [&](std::string_view plain) { marked.append(plain); },
                   [&](std::string_view inner) {
                     // The number is the expression's index, taken before it is stored. The
                     // closing "-" keeps marker 1 from matching the start of marker 10.
                     marked += "brelm-expr-" + std::to_string(expressions.size()) + "-";
                     expressions.emplace_back(inner);
                   });
  // Braces left outside an expression are escaped, as a URL needs.
  std::string escaped;
  for (char c : marked) {
    if (c == '{') {
      escaped += "%7B";
    } else if (c == '}') {
      escaped += "%7D";
    } else {
      escaped.push_back(c);
    }
  }
  auto target = resolve_catalogue_reference(base, escaped);
  if (!target) return std::nullopt;
  std::string out(target->buffer());
  // The unsigned index is tested before it is lowered, so the loop ends after 0 and an empty list
  // skips it.
  for (std::size_t i = expressions.size(); i-- > 0;) {
    const std::string marker = "brelm-expr-" + std::to_string(i) + "-";
    const auto at = out.find(marker);
    // Resolving can drop a marker along with its path segment, as in "{query}/../x"; the template
    // then counts as unusable.
    if (at == std::string::npos) return std::nullopt;
    out.replace(at, marker.size(), "{" + expressions[i] + "}");
  }
  return out;
}

}  // namespace brelm
