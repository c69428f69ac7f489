// The expat-backed XML reader: builds the element tree, refuses document type declarations and entity declarations,
// never resolves an external entity, and bounds the element depth.
#include "platform/xml_reader.hpp"

#include <expat.h>

#include <stdexcept>

namespace brelm {
namespace {

// Expat joins namespace URI and local name with this character; it cannot occur in an XML name.
constexpr char NS_SEPARATOR = '\x1F';

// Splits at the last separator: "urn:a", the separator and "book" give ns "urn:a" and local
// "book". A name without a separator is in no namespace and leaves `ns` empty.
void split_name(const char* raw, std::string& ns, std::string& local) {
  std::string_view name(raw);
  const auto at = name.rfind(NS_SEPARATOR);
  if (at == std::string_view::npos) {
    ns.clear();
    local.assign(name);
  } else {
    ns.assign(name.substr(0, at));
    local.assign(name.substr(at + 1));
  }
}

// Receives expat's callbacks and grows the tree as they arrive. The static functions get the
// builder back from the parser's user data and pass on to the private methods, which attach each
// new node to the innermost open element.
class TreeBuilder {
 public:
  TreeBuilder(XML_Parser parser, std::size_t max_depth) : parser_(parser), max_depth_(max_depth) {}

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attrs) {
    static_cast<TreeBuilder*>(self)->start(name, attrs);
  }
  static void XMLCALL on_end(void* self, const XML_Char*) { static_cast<TreeBuilder*>(self)->end(); }
  static void XMLCALL on_text(void* self, const XML_Char* s, int len) {
    static_cast<TreeBuilder*>(self)->text(std::string_view(s, static_cast<std::size_t>(len)));
  }
  // A comment adds no node but splits the text around it: "a", a comment and "b" become two string
  // children, not "ab".
  static void XMLCALL on_comment(void* self, const XML_Char*) { static_cast<TreeBuilder*>(self)->text_broken_ = true; }
  static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<TreeBuilder*>(self)->refuse("document type declarations are not accepted");
  }
  static void XMLCALL on_entity_decl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<TreeBuilder*>(self)->refuse("entity declarations are not accepted");
  }
  // Returning an error stops the parse; no external entity is ever opened.
  static int XMLCALL on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
    return XML_STATUS_ERROR;
  }

  const std::string& refusal() const { return refusal_; }
  bool has_root() const { return root_ != nullptr; }
  // Moves the content out of `root_`, so it needs `has_root()` to be true and gives the tree only
  // once.
  XmlElement take_root() { return std::move(*root_); }

 private:
  void start(const XML_Char* name, const XML_Char** attrs) {
    // The stack holds the open ancestors, so a limit of 256 lets the 256th level in (255 open) and
    // refuses the 257th.
    if (stack_.size() >= max_depth_) {
      refuse("elements are nested too deeply");
      return;
    }
    auto element = std::make_unique<XmlElement>();
    split_name(name, element->ns, element->local);
    // Expat passes names and values alternately in one array that ends with a null name.
    for (auto a = attrs; a[0] != nullptr; a += 2) {
      XmlAttribute attribute;
      split_name(a[0], attribute.ns, attribute.local);
      attribute.value = a[1];
      element->attributes.push_back(std::move(attribute));
    }
    // The pointer is taken before ownership moves into the tree. It stays valid while the parent's
    // child list grows, because the list moves the owning pointers and not the elements.
    XmlElement* raw = element.get();
    if (stack_.empty()) {
      root_ = std::move(element);
    } else {
      stack_.back()->children.emplace_back(std::move(element));
    }
    stack_.push_back(raw);
  }

  void end() {
    // Expat may still report the end of an empty element after its start was refused; with a depth
    // limit of 0 nothing was pushed for it, so the stack can be empty here.
    if (!stack_.empty()) stack_.pop_back();
  }

  void text(std::string_view s) {
    if (stack_.empty()) return;  // white space around the root element
    auto& children = stack_.back()->children;
    // Expat may deliver one run of characters in several calls, for example around a line break or
    // a character reference, so a piece is joined to the string before it unless a comment came
    // between.
    if (!text_broken_ && !children.empty() && std::holds_alternative<std::string>(children.back())) {
      std::get<std::string>(children.back()).append(s);
    } else {
      children.emplace_back(std::string(s));
    }
    text_broken_ = false;
  }

  void refuse(std::string message) {
    // The first refusal is the one reported. The stop is final, not a pause, and makes the running
    // XML_Parse return an error.
    if (refusal_.empty()) refusal_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  std::size_t max_depth_;
  std::unique_ptr<XmlElement> root_;
  // The open elements, root first and innermost last; they are owned by `root_` and its
  // descendants.
  std::vector<XmlElement*> stack_;
  std::string refusal_;
  bool text_broken_ = false;
};

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

// Moves each descendant into a flat list before it is destroyed. By the time an element's own
// destructor runs its children are gone, so destructor calls do not nest with the depth of the
// tree.
XmlElement::~XmlElement() {
  std::vector<std::unique_ptr<XmlElement>> pending;
  auto drain = [&pending](std::vector<XmlNode>& nodes) {
    for (auto& node : nodes) {
      if (auto* child = std::get_if<std::unique_ptr<XmlElement>>(&node); child && *child) {
        pending.push_back(std::move(*child));
      }
    }
    nodes.clear();
  };
  drain(children);
  while (!pending.empty()) {
    auto next = std::move(pending.back());
    pending.pop_back();
    drain(next->children);
  }
}

const std::string* XmlElement::attribute(std::string_view local_name, std::string_view ns_uri) const {
  for (const auto& a : attributes) {
    if (a.local == local_name && a.ns == ns_uri) return &a.value;
  }
  return nullptr;
}

// Looks at direct children only, and skips elements that come before the text.
const std::string* XmlElement::first_text() const {
  for (const auto& node : children) {
    if (const auto* s = std::get_if<std::string>(&node)) return s;
  }
  return nullptr;
}

std::string XmlElement::text_content() const {
  std::string out;
  std::vector<std::pair<const XmlElement*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    // These are references into the top stack entry. The index must advance before a child is
    // pushed, since `emplace_back` may reallocate the stack and leave both references dangling.
    auto& [element, index] = stack.back();
    if (index == element->children.size()) {
      stack.pop_back();
      continue;
    }
    const auto& node = element->children[index++];
    if (const auto* s = std::get_if<std::string>(&node)) {
      out += *s;
    } else {
      stack.emplace_back(std::get<std::unique_ptr<XmlElement>>(node).get(), 0);
    }
  }
  return out;
}

std::vector<const XmlElement*> XmlElement::child_elements() const {
  std::vector<const XmlElement*> out;
  for (const auto& node : children) {
    if (const auto* e = std::get_if<std::unique_ptr<XmlElement>>(&node)) out.push_back(e->get());
  }
  return out;
}

const XmlElement* find_first_element(const XmlElement& root, std::string_view local) {
  std::vector<const XmlElement*> stack{&root};
  while (!stack.empty()) {
    const XmlElement* element = stack.back();
    stack.pop_back();
    if (element->local == local) return element;
    // Pushed last to first, so that the first child is popped next: for children A and B the stack
    // gets B, then A, and all of A's subtree is searched before B.
    for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
      if (const auto* e = std::get_if<std::unique_ptr<XmlElement>>(&*it)) stack.push_back(e->get());
    }
  }
  return nullptr;
}

XmlResult parse_xml(std::string_view bytes, const XmlParseOptions& options) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(options.forced_encoding, NS_SEPARATOR));
  if (!parser) return XmlError{"out of memory", 0, 0};
  XML_Parser p = parser.get();
  TreeBuilder builder(p, options.max_depth);
  XML_SetUserData(p, &builder);
  XML_SetElementHandler(p, &TreeBuilder::on_start, &TreeBuilder::on_end);
  XML_SetCharacterDataHandler(p, &TreeBuilder::on_text);
  XML_SetCommentHandler(p, &TreeBuilder::on_comment);
  XML_SetStartDoctypeDeclHandler(p, &TreeBuilder::on_doctype);
  XML_SetEntityDeclHandler(p, &TreeBuilder::on_entity_decl);
  XML_SetExternalEntityRefHandler(p, &TreeBuilder::on_external_entity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  // Expat takes an int length: feed large inputs in slices.
  constexpr std::size_t SLICE = 1 << 20;
  std::size_t offset = 0;
  XML_Status status = XML_STATUS_OK;
  // The body runs at least once, so empty input still reaches expat as a final slice of length 0
  // and fails there. An input of 2.5 MiB goes in as 1 MiB, 1 MiB and 0.5 MiB, and only the last
  // call is marked final.
  do {
    const std::size_t n = std::min(SLICE, bytes.size() - offset);
    const bool last = offset + n == bytes.size();
    status = XML_Parse(p, bytes.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
    offset += n;
  } while (status == XML_STATUS_OK && offset < bytes.size());

  if (status != XML_STATUS_OK) {
    XmlError error;
    // After a refusal expat's own text would only say that parsing was aborted, so the builder's
    // reason takes its place.
    error.message = builder.refusal().empty() ? XML_ErrorString(XML_GetErrorCode(p)) : builder.refusal();
    error.line = XML_GetCurrentLineNumber(p);
    // Expat counts columns from 0 and lines from 1; adding 1 makes both count from 1.
    error.column = XML_GetCurrentColumnNumber(p) + 1;
    return error;
  }
  if (!builder.has_root()) return XmlError{"no element found", 1, 1};
  return builder.take_root();
}

std::string xml_error_text(const XmlError& error) {
  return error.message + " at " + std::to_string(error.line) + ":" + std::to_string(error.column);
}

void throw_exception_from_error(const XmlError& error, const boost::source_location&) {
  throw std::runtime_error(xml_error_text(error));
}

}  // namespace brelm
