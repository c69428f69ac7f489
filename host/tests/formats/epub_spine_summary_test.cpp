// The spine summary of an EPUB's package document, against EPUBs written here: the items as the reader page's EPUB
// reader takes them (linear values, a repeated manifest id, a missing item, prefixed names), no summary for a
// package without a spine or past a bound, and the package reader's error for one it cannot read.
#include "formats/epub_spine_summary.hpp"

#include <gtest/gtest.h>

#include "support/archive_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// The rootfiles and container elements are left open here; write_book adds the rootfile and closes
// both.
const std::string CONTAINER_START =
    R"(<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)";

// The file name is fixed, so a second call with the same directory writes to the same path. A test
// must finish reading one book before it writes the next.
fs::path write_book(const test::TempDir& dir, const std::string& opf_path, const std::string& package) {
  const auto path = dir / "book.epub";
  const std::string container =
      CONTAINER_START + R"(<rootfile full-path=")" + opf_path + R"("/></rootfiles></container>)";
  test::write_zip(path, {{"mimetype", "application/epub+zip", test::ZipEntrySpec::Kind::File, false},
                         {"META-INF/container.xml", container},
                         {opf_path, package}});
  return path;
}

// The spine is passed as a whole element, not as its content, so an empty string yields a package
// with no spine element at all.
std::string package_of(const std::string& manifest, const std::string& spine) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">)"
         R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title></metadata><manifest>)" +
         manifest + "</manifest>" + spine + "</package>";
}

TEST(epub_spine_summary, reads_the_spine_as_the_page_reader_does) {
  test::TempDir dir("spine-summary");
  // The manifest repeats the id "a", and the itemrefs cover a missing, an empty, a "no", a "yes"
  // and an upper-case "NO" linear value, as well as an unknown idref and an absent one.
  const auto book = write_book(
      dir, "OPS/pkg.opf",
      package_of(R"(<item id="a" href="first.xhtml" media-type="text/html"/>
                    <item id="b" href="Text/b%20c.xhtml" media-type="application/xhtml+xml"/>
                    <item id="a" href="../later.xhtml" media-type="application/xhtml+xml"/>
                    <item id="img" href="p.png" media-type="image/png"/>)",
                 R"(<spine page-progression-direction="rtl"><itemref idref="a"/><itemref idref="b" linear="no"/>)"
                 R"(<itemref idref="img" linear=""/><itemref idref="gone" linear="yes"/><itemref linear="NO"/>)"
                 R"(</spine>)"));
  auto summary = read_epub_package_summary(book);
  ASSERT_TRUE(summary) << library_error_message(summary.error());
  // The outer result reports a read failure and the inner one the lack of a summary, so both are
  // checked before the fields are used.
  ASSERT_TRUE(*summary);
  EXPECT_EQ((*summary)->package_path, "OPS/pkg.opf");
  // One entry is expected for each itemref, in spine order. Unresolvable ones keep their place
  // with empty fields instead of being dropped, so positions still match the spine.
  const std::vector<EpubSpineItemDto> expected = {
      {"a", "../later.xhtml", "application/xhtml+xml", true},  // the later item of a repeated id
      {"b", "Text/b%20c.xhtml", "application/xhtml+xml", false},
      {"img", "p.png", "image/png", true},  // an empty "linear" is "yes"
      {"gone", "", "", true},               // an idref the manifest does not list
      {"", "", "", false},                  // any value but "yes" is not linear
  };
  // The hrefs come back as written: "../later.xhtml" is not resolved against OPS and "%20" is not
  // decoded.
  EXPECT_EQ((*summary)->spine, expected);

  // Prefixed names are matched by their local names.
  const auto prefixed = write_book(
      dir, "content.opf",
      R"(<?xml version="1.0"?><opf:package xmlns:opf="http://www.idpf.org/2007/opf"><opf:manifest>)"
      R"(<opf:item id="x" href="x.xhtml" media-type="application/xhtml+xml"/></opf:manifest>)"
      R"(<opf:spine><opf:itemref idref="x"/></opf:spine></opf:package>)");
  auto read = read_epub_package_summary(prefixed);
  ASSERT_TRUE(read && *read);
  // The itemref has no linear attribute, which counts as linear.
  EXPECT_EQ((*read)->spine, (std::vector<EpubSpineItemDto>{{"x", "x.xhtml", "application/xhtml+xml", true}}));
}

// A missing spine or an exceeded bound is no failure: the read succeeds and the inner value is
// empty.
TEST(epub_spine_summary, gives_none_without_a_spine_or_past_a_bound) {
  const std::string item = R"(<item id="x" href="x.xhtml" media-type="application/xhtml+xml"/>)";
  std::string many;
  // The <= makes one itemref more than the bound. They all name the same manifest item, so repeats
  // count towards the number of spine items.
  for (std::size_t i = 0; i <= EPUB_SUMMARY_MAX_SPINE_ITEMS; ++i) many += R"(<itemref idref="x"/>)";
  // The bound is inclusive: a text of exactly this length is still summarised, and one byte more
  // gives no summary.
  const std::string at_bound(EPUB_SUMMARY_MAX_TEXT_BYTES, 'h');
  const std::string past_bound(EPUB_SUMMARY_MAX_TEXT_BYTES + 1, 'h');
  struct Case {
    const char* name;
    std::string package;
    bool summarised;
  };
  // The overlong idref matches nothing in the manifest, yet it still rules out a summary, so the
  // bound applies to the reference itself and not only to manifest texts.
  const Case cases[] = {
      {"no spine", package_of(item, ""), false},
      {"one item past the spine bound", package_of(item, "<spine>" + many + "</spine>"), false},
      {"an href at the text bound",
       package_of(R"(<item id="x" href=")" + at_bound + R"(" media-type="t"/>)",
                  R"(<spine><itemref idref="x"/></spine>)"),
       true},
      {"an href past the text bound",
       package_of(R"(<item id="x" href=")" + past_bound + R"(" media-type="t"/>)",
                  R"(<spine><itemref idref="x"/></spine>)"),
       false},
      {"an idref past the text bound", package_of(item, R"(<spine><itemref idref=")" + past_bound + R"("/></spine>)"),
       false},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure in this pass, including those from the ASSERT.
    SCOPED_TRACE(c.name);
    test::TempDir dir("spine-summary-bounds");
    auto summary = read_epub_package_summary(write_book(dir, "content.opf", c.package));
    ASSERT_TRUE(summary) << library_error_message(summary.error());
    EXPECT_EQ(summary->has_value(), c.summarised);
  }
}

TEST(epub_spine_summary, an_unreadable_package_is_the_package_reader_error) {
  test::TempDir dir("spine-summary-broken");
  // The document is otherwise well-formed and has a spine, so the DOCTYPE, even with an empty
  // subset, is what gets it refused. Unlike a missing spine, this is an error and not an empty
  // summary.
  auto doctype = read_epub_package_summary(
      write_book(dir, "content.opf", R"(<?xml version="1.0"?><!DOCTYPE package []><package><spine/></package>)"));
  ASSERT_FALSE(doctype);
  EXPECT_EQ(doctype.error().kind(), LibraryError::Kind::InvalidArchive);
  // A valid archive without a container fails too; only the failure is checked here, not its kind.
  test::write_zip(dir / "other.zip", {{"a.txt", "a"}});
  auto missing = read_epub_package_summary(dir / "other.zip");
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace brelm
