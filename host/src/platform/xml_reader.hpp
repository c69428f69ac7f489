// The one XML reader of the host, on expat: EPUB container and package documents, OPDS feeds, WebDAV answers and EPUB
// encryption documents all come through here. Documents from outside are hostile, so a document type declaration is
// refused outright (no entity can then be declared, expanded or fetched) and nesting is bounded.
// The result is a small element tree with namespace URIs and local names; callers match names themselves.
#pragma once

#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelm {

struct XmlAttribute {
  std::string ns;  // namespace URI; empty for an unprefixed attribute
  std::string local;
  std::string value;
};

struct XmlElement;

// A child of an element: a run of character data (text and CDATA joined; a comment or an element ends the run), or an
// element.
using XmlNode = std::variant<std::string, std::unique_ptr<XmlElement>>;

struct XmlElement {
  std::string ns;  // namespace URI; empty when the element is in no namespace
  std::string local;
  std::vector<XmlAttribute> attributes;
  std::vector<XmlNode> children;

  XmlElement() = default;
  XmlElement(XmlElement&&) noexcept = default;
  XmlElement& operator=(XmlElement&&) noexcept = default;
  ~XmlElement();  // iterative, so a deep tree cannot exhaust the stack

  // The value of the attribute with this local name in namespace `ns` (empty: no namespace), or null.
  const std::string* attribute(std::string_view local_name, std::string_view ns_uri = {}) const;
  // The first text child, or null.
  const std::string* first_text() const;
  // All character data below this element, in document order.
  std::string text_content() const;
  // Element children, in order.
  std::vector<const XmlElement*> child_elements() const;
};

struct XmlError {
  std::string message;  // expat's text, or ours for a refused construct
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

struct XmlParseOptions {
  // Overrides the document's own encoding declaration (for text already checked as UTF-8); null: the document's.
  const char* forced_encoding = nullptr;
  // Deeper element nesting fails the parse.
  std::size_t max_depth = 256;
};

using XmlResult = boost::system::result<XmlElement, XmlError>;

// Parses a whole document; the result is its root element.
XmlResult parse_xml(std::string_view bytes, const XmlParseOptions& options = {});

// `error.message` with its line and column, as a reader of the document's author would want it.
std::string xml_error_text(const XmlError& error);

// Depth-first, document order, the element itself first: the first element whose local name is `local` (any
// namespace), or null.
const XmlElement* find_first_element(const XmlElement& root, std::string_view local);

// Lets XmlResult::value() report its error where a caller chose the exception form (tests mostly).
[[noreturn]] void throw_exception_from_error(const XmlError& error, const boost::source_location& loc);

}  // namespace brelm
