// The XML layer under the EPUB reader (and the OPDS and WebDAV readers): namespaces and local names, text runs, and
// the refusals that keep hostile documents harmless.
#include "platform/xml_reader.hpp"

#include <gtest/gtest.h>

namespace brelm {
namespace {

// The default namespace applies to elements but not to attributes, so the reader must keep an
// attribute's namespace apart from that of its element.
TEST(epub_xml_reader, namespaces_local_names_attributes_and_text) {
  // The opf prefix and the default namespace share one URI, so meta can legally carry both
  // opf:name and name. A lookup by local name alone could not tell the two apart.
  const std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/"
         xmlns:opf="http://www.idpf.org/2007/opf" version="2.0">
  <metadata>
    <dc:title>  三体 &amp; more <![CDATA[<raw>]]></dc:title>
    <meta opf:name="cover" name="real" content="img1"/>
  </metadata>
</package>)";
  auto root = parse_xml(doc);
  ASSERT_TRUE(root) << xml_error_text(root.error());
  EXPECT_EQ(root->local, "package");
  EXPECT_EQ(root->ns, "http://www.idpf.org/2007/opf");
  ASSERT_NE(root->attribute("version"), nullptr);

  // The search goes below direct children: title sits under metadata, two levels down, and is
  // matched by local name without its dc prefix.
  const XmlElement* title = find_first_element(*root, "title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->ns, "http://purl.org/dc/elements/1.1/");
  ASSERT_NE(title->first_text(), nullptr);
  EXPECT_EQ(*title->first_text(), "  三体 & more <raw>");  // entity, text and CDATA form one run

  const XmlElement* meta = find_first_element(*root, "meta");
  ASSERT_NE(meta, nullptr);
  // An unprefixed attribute has no namespace; the prefixed one is found only under its URI.
  EXPECT_EQ(*meta->attribute("name"), "real");
  EXPECT_EQ(*meta->attribute("name", "http://www.idpf.org/2007/opf"), "cover");
  // An absent attribute is a null pointer, not an empty string, so callers must test it before
  // dereferencing.
  EXPECT_EQ(meta->attribute("missing"), nullptr);
}

TEST(epub_xml_reader, document_order_and_text_runs) {
  auto root = parse_xml("<a><b><item id='1'/></b><item id='2'/>x<!-- c -->y<c>z</c></a>");
  ASSERT_TRUE(root);
  // The search is depth-first. Item 1 lies deeper than item 2, which is a direct child of the
  // root, yet it comes first in the document; a breadth-first search would give 2.
  EXPECT_EQ(*find_first_element(*root, "item")->attribute("id"), "1");
  // The starting element is itself a candidate, and the result points into the tree rather than to
  // a copy.
  EXPECT_EQ(find_first_element(*root, "a"), &*root);
  EXPECT_EQ(find_first_element(*root, "nothing"), nullptr);
  EXPECT_EQ(*root->first_text(), "x");  // a comment ends a text run
  // Unlike first_text, this joins all the runs, including those of descendants: x, y after the
  // comment, then z from inside c.
  EXPECT_EQ(root->text_content(), "xyz");
  // The children are b, item 2 and c; text runs, the comment and the item nested in b are not
  // counted.
  EXPECT_EQ(root->child_elements().size(), 3u);
}

TEST(epub_xml_reader, refuses_doctype_entities_and_malformed_documents) {
  struct Case {
    const char* name;
    std::string doc;
    std::string message_part;
  };
  // The entity rows expect the document type message, so they are refused for the declaration
  // itself, not for what the entity would expand to. Without a DOCTYPE, &nbsp; is undefined
  // because XML predefines only five entities.
  const Case cases[] = {
      {"doctype", "<?xml version='1.0'?><!DOCTYPE html><html/>", "document type"},
      {"entity expansion", R"(<!DOCTYPE a [<!ENTITY x "xxxxxxxxxx"><!ENTITY y "&x;&x;&x;&x;">]><a>&y;</a>)",
       "document type"},
      {"external entity", R"(<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]><a>&e;</a>)", "document type"},
      {"not closed", "<a><b></a>", "mismatched tag"},
      {"empty", "", "no element found"},
      {"undefined entity", "<a>&nbsp;</a>", "undefined entity"},
  };
  for (const auto& c : cases) {
    auto r = parse_xml(c.doc);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.name << ": " << r.error().message;
    // Lines count from 1, even for the empty document, which has no line of its own to blame.
    EXPECT_GE(r.error().line, 1u) << c.name;
  }
  auto late = parse_xml("<a>\n\n  <b></c></a>");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().line, 3u);
  EXPECT_NE(xml_error_text(late.error()).find("at 3:"), std::string::npos);
}

TEST(epub_xml_reader, nesting_is_bounded_and_deep_trees_free_without_recursion) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<e>";
  for (int i = 0; i < 300; ++i) deep += "</e>";
  auto refused = parse_xml(deep);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("nested too deeply"), std::string::npos);

  XmlParseOptions roomy;
  // The limit is inclusive and counts the root: 300 nested elements pass with a limit of 300,
  // while the same text fails under the default options.
  roomy.max_depth = 300;
  EXPECT_TRUE(parse_xml(deep, roomy));

  std::string very_deep;
  for (int i = 0; i < 200000; ++i) very_deep += "<e>";
  for (int i = 0; i < 200000; ++i) very_deep += "</e>";
  roomy.max_depth = 200000;
  auto tree = parse_xml(very_deep, roomy);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->child_elements().size(), 1u);
}  // the tree is destroyed here; a recursive destructor would overflow the stack

TEST(epub_xml_reader, forced_encoding_overrides_the_declaration) {
  // The bytes C3 A9 are one character, é, in UTF-8 but two in ISO-8859-1. Results come back in
  // UTF-8, so the declared reading grows to four bytes.
  const std::string doc = "<?xml version='1.0' encoding='ISO-8859-1'?><t>\xC3\xA9</t>";
  auto declared = parse_xml(doc);
  ASSERT_TRUE(declared);
  EXPECT_EQ(*declared->first_text(), "\xC3\x83\xC2\xA9");  // two Latin-1 characters
  XmlParseOptions utf8;
  utf8.forced_encoding = "UTF-8";
  auto forced = parse_xml(doc, utf8);
  ASSERT_TRUE(forced);
  EXPECT_EQ(*forced->first_text(), "é");
}

}  // namespace
}  // namespace brelm
