// Reading locator normalisation: every form with its required, defaulted and dropped members, the flagged cases,
// the anchor rule, numbers at their edges (non-finite ones included) and the nesting-depth limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "formats/locator.hpp"

namespace brelm {
namespace {

// One call of normalize_locator with its expected result. The tables fill it by position, so a new
// member in the middle would shift the values in each of them.
struct Case {
  const char* name;
  const char* type;
  const char* format;
  // Empty in the cases for reading progress and set for some notes. For a comic folder it picks
  // the form: "page" gives kind comic-page, while "text" or no value gives kind comic.
  std::optional<std::string_view> target_kind;
  std::string locator;
  // The caller's progression, a fallback for when the locator has no usable number of its own. It
  // is clamped to 0..1 as well: 2.5 comes out as 1.0 and -1 as 0.0.
  double progression;
  // When given, it overrides the locator's own volumeIndex and pageIndexInVolume in the comic-page
  // form.
  std::optional<VolumePosition> volume;
  // Compared as text, so member order and number style count: members are sorted by name and real
  // numbers keep a decimal point, as in 0.0.
  std::string expected;
  bool flagged;
};

// Runs one case. The trace adds the case name to a failure, and since EXPECT does not stop the
// test, a wrong text and a wrong flag are both reported and the cases after it still run.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const NormalizedLocator got = normalize_locator(c.type, c.format, c.target_kind, c.locator, c.progression, c.volume);
  EXPECT_EQ(got.locator_json, c.expected);
  EXPECT_EQ(got.relocation_required, c.flagged);
}

// Typed empty values, so that a row of a table shows which of the two optional arguments is
// missing.
constexpr std::optional<std::string_view> NO_KIND;
constexpr std::optional<VolumePosition> NO_VOLUME;

// The format is matched without regard to case and is looked at before the type: a comic stored as
// PDF gets the pdf form even with a page target and a volume position. An ebook folder, on the
// other hand, gets the narvok form, as DIR means comic pages just for comics.
TEST(locator_normalisation, every_form) {
  // Out-of-range numbers are clamped: progression 1.7 and offsetY 1.5 become 1.0, offsetY -2
  // becomes 0.0, a viewport offset of 20000 becomes 16384.0. The incoming locatorRevision 7 is
  // replaced by 1. A comic page without volume data counts as volume 0, with pageIndexInVolume
  // equal to pageIndex, 12. The epub rows use the delimiter ~ because a cfi ends in a bracket
  // followed by a quote, which would close a plain raw string.
  const Case cases[] = {
      {"pdf with only a page index", "ebook", "PDF", NO_KIND, R"({"pageIndex":3})", 0.25, NO_VOLUME,
       R"({"engineRevision":"pdfjs@6.2.108","kind":"pdf","locatorRevision":1,"offsetY":0.0,"pageCount":0,"pageIndex":3,"progression":0.25})",
       false},
      {"pdf clamps and drops extra members", "ebook", "pdf", NO_KIND,
       R"({"pageIndex":2,"pageCount":10,"offsetY":1.5,"progression":1.7,"extra":true,"pagePath":"x","locatorRevision":7})",
       0.25, NO_VOLUME,
       R"({"engineRevision":"pdfjs@6.2.108","kind":"pdf","locatorRevision":1,"offsetY":1.0,"pageCount":10,"pageIndex":2,"progression":1.0})",
       false},
      {"a progression that is text takes the caller's", "ebook", "PDF", NO_KIND,
       R"({"pageIndex":0,"progression":"x","offsetY":-2})", 0.5, NO_VOLUME,
       R"({"engineRevision":"pdfjs@6.2.108","kind":"pdf","locatorRevision":1,"offsetY":0.0,"pageCount":0,"pageIndex":0,"progression":0.5})",
       false},
      {"epub", "ebook", "EPUB", NO_KIND,
       R"~({"href":"ch1.xhtml","cfi":"epubcfi(/6/4!/4/2)","progression":0.5,"pagePath":"p"})~", 0, NO_VOLUME,
       R"~({"cfi":"epubcfi(/6/4!/4/2)","engineRevision":"epubjs@0.3.93","href":"ch1.xhtml","kind":"epub","locatorRevision":1,"progression":0.5})~",
       false},
      {"an epub note keeps its chapter, not its raw quote", "ebook", "EPUB", NO_KIND,
       R"~({"kind":"epub","href":"ch3.xhtml","cfi":"epubcfi(/6/8!/4/2/1:0)","chapterTitle":"第三章 烟少人火","rawQuote":"q"})~",
       0, NO_VOLUME,
       R"~({"cfi":"epubcfi(/6/8!/4/2/1:0)","chapterTitle":"第三章 烟少人火","engineRevision":"epubjs@0.3.93","href":"ch3.xhtml","kind":"epub","locatorRevision":1,"progression":0.0})~",
       false},
      {"an epub note's blank chapter is left out", "ebook", "EPUB", NO_KIND,
       R"~({"href":"ch3.xhtml","cfi":"epubcfi(/6/8!/4/2/1:0)","chapterTitle":" \u3000 "})~", 0, NO_VOLUME,
       R"~({"cfi":"epubcfi(/6/8!/4/2/1:0)","engineRevision":"epubjs@0.3.93","href":"ch3.xhtml","kind":"epub","locatorRevision":1,"progression":0.0})~",
       false},
      {"epub texts are copied untrimmed", "ebook", "Epub", NO_KIND, R"({"href":" a ","cfi":"\tb"})", 1, NO_VOLUME,
       R"({"cfi":"\tb","engineRevision":"epubjs@0.3.93","href":" a ","kind":"epub","locatorRevision":1,"progression":1.0})",
       false},
      {"comic progress keeps no progression", "comic", "dir", NO_KIND,
       R"({"pageIndex":4,"pageCount":20,"offsetY":0.5,"progression":0.2})", 0.3, NO_VOLUME,
       R"({"engineRevision":"comic@1","kind":"comic","locatorRevision":1,"offsetY":0.5,"pageCount":20,"pageIndex":4})",
       false},
      {"a comic text note takes the comic form", "comic", "DIR", "text", R"({"pageIndex":4})", 0, NO_VOLUME,
       R"({"engineRevision":"comic@1","kind":"comic","locatorRevision":1,"offsetY":0.0,"pageCount":0,"pageIndex":4})",
       false},
      {"comic page with a known volume position", "comic", "DIR", "page",
       R"({"pageIndex":12,"volumeIndex":9,"pageIndexInVolume":9,"pagePath":"/x/1.jpg"})", 0, VolumePosition{1, 2},
       R"({"engineRevision":"comic@1","kind":"comic-page","locatorRevision":1,"pageIndex":12,"pageIndexInVolume":2,"volumeIndex":1})",
       false},
      {"comic page without a position", "comic", "DIR", "page", R"({"pageIndex":12})", 0, NO_VOLUME,
       R"({"engineRevision":"comic@1","kind":"comic-page","locatorRevision":1,"pageIndex":12,"pageIndexInVolume":12,"volumeIndex":0})",
       false},
      {"comic page with its own volume members", "comic", "DIR", "page",
       R"({"pageIndex":12,"volumeIndex":2,"pageIndexInVolume":3})", 0, NO_VOLUME,
       R"({"engineRevision":"comic@1","kind":"comic-page","locatorRevision":1,"pageIndex":12,"pageIndexInVolume":3,"volumeIndex":2})",
       false},
      {"narvok with chapter and anchor", "ebook", "txt", NO_KIND,
       R"({"sectionIndex":3,"progression":0.4,"chapterTitle":"第一章","anchorBlockId":"p-12","anchorTextOffset":5,"anchorViewportOffset":20000,"fraction":0.1})",
       0, NO_VOLUME,
       R"({"anchorBlockId":"p-12","anchorTextOffset":5,"anchorViewportOffset":16384.0,"chapterTitle":"第一章","engineRevision":"narvok@0.8.0","format":"TXT","kind":"narvok","locatorRevision":1,"progression":0.4,"sectionIndex":3})",
       false},
      {"narvok without usable members", "ebook", "MOBI", NO_KIND, R"({"sectionIndex":-1,"chapterTitle":" "})", 2.5,
       NO_VOLUME,
       R"({"engineRevision":"narvok@0.8.0","format":"MOBI","kind":"narvok","locatorRevision":1,"progression":1.0,"sectionIndex":0})",
       false},
      {"narvok from a value that is not an object", "ebook", "FB2", NO_KIND, "[1,2]", -1, NO_VOLUME,
       R"({"engineRevision":"narvok@0.8.0","format":"FB2","kind":"narvok","locatorRevision":1,"progression":0.0,"sectionIndex":0})",
       false},
      {"narvok viewport offset without an anchor is dropped", "ebook", "AZW3", NO_KIND,
       R"({"anchorViewportOffset":12})", 0.5, NO_VOLUME,
       R"({"engineRevision":"narvok@0.8.0","format":"AZW3","kind":"narvok","locatorRevision":1,"progression":0.5,"sectionIndex":0})",
       false},
      {"an ebook folder takes the narvok form", "ebook", "DIR", NO_KIND, R"({"pageIndex":1})", 0, NO_VOLUME,
       R"({"engineRevision":"narvok@0.8.0","format":"DIR","kind":"narvok","locatorRevision":1,"progression":0.0,"sectionIndex":0})",
       false},
      {"a comic pdf takes the pdf form", "comic", "pdf", "page", R"({"pageIndex":1})", 0, VolumePosition{0, 1},
       R"({"engineRevision":"pdfjs@6.2.108","kind":"pdf","locatorRevision":1,"offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.0})",
       false},
  };
  for (const Case& c : cases) check(c);
}

// A form is flagged when a member it cannot do without is unusable: pageIndex for pdf and comic,
// href or a non-blank cfi for epub. The narvok form has defaults for its members, so here it is
// flagged just for text that is not JSON or for a flag already set.
TEST(locator_normalisation, flagged_locators) {
  const Case cases[] = {
      {"page index written as 3.0", "ebook", "PDF", NO_KIND, R"({"pageIndex":3.0})", 0.25, NO_VOLUME,
       R"({"pageIndex":3.0})", true},
      {"negative page index", "comic", "DIR", NO_KIND, R"({"pageIndex":-1,"volumeId":"v"})", 0, NO_VOLUME,
       R"({"pageIndex":-1})", true},
      {"page index as text", "comic", "DIR", "page", R"({"pageIndex":"1"})", 0, VolumePosition{0, 1},
       R"({"pageIndex":"1"})", true},
      {"blank cfi: sorted, without pagePath and volumeId", "ebook", "EPUB", NO_KIND,
       R"({"volumeId":"v","pagePath":"p","cfi":"   ","href":"a","z":1,"b":{"y":1,"x":[{"d":1,"c":2}]}})", 0,
       NO_VOLUME, R"({"b":{"x":[{"c":2,"d":1}],"y":1},"cfi":"   ","href":"a","z":1})", true},
      {"cfi of ideographic spaces", "ebook", "EPUB", NO_KIND, R"({"href":"a","cfi":"\u3000"})", 0, NO_VOLUME,
       R"({"cfi":"　","href":"a"})", true},
      {"epub without href", "ebook", "EPUB", NO_KIND, R"~({"cfi":"epubcfi(/6/2)"})~", 0, NO_VOLUME,
       R"~({"cfi":"epubcfi(/6/2)"})~", true},
      {"epub from a value that is not an object", "ebook", "EPUB", NO_KIND, " null ", 0, NO_VOLUME, "null", true},
      {"a lone brace is not JSON", "ebook", "EPUB", NO_KIND, "{", 0, NO_VOLUME, "{", true},
      {"empty text", "ebook", "TXT", NO_KIND, "", 0, NO_VOLUME, "", true},
      {"a byte-order mark is not JSON", "ebook", "TXT", NO_KIND, "\xEF\xBB\xBF{}", 0, NO_VOLUME, "\xEF\xBB\xBF{}", true},
      {"trailing data is not JSON", "ebook", "TXT", NO_KIND, R"({"sectionIndex":1} x)", 0, NO_VOLUME,
       R"({"sectionIndex":1} x)", true},
      {"an earlier flag sticks, even on a narvok locator", "ebook", "TXT", NO_KIND,
       R"({"sectionIndex":1,"relocationRequired":true,"pagePath":"p"})", 0, NO_VOLUME,
       R"({"pagePath":"p","relocationRequired":true,"sectionIndex":1})", true},
      {"a flag that is not the boolean true is ignored", "ebook", "PDF", NO_KIND,
       R"({"pageIndex":1,"relocationRequired":"true"})", 0, NO_VOLUME,
       R"({"engineRevision":"pdfjs@6.2.108","kind":"pdf","locatorRevision":1,"offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.0})",
       false},
      {"escapes survive the rewrite", "ebook", "EPUB", NO_KIND, R"({"href":"a\"b\\c\n\u0001é\/"})", 0, NO_VOLUME,
       R"({"href":"a\"b\\c\n\u0001é/"})", true},
  };
  for (const Case& c : cases) check(c);
}

// An anchor is kept or dropped as a whole. If its id or text offset breaks a rule, the viewport
// offset goes too, but the locator is not flagged, because the section index and progression still
// give a position.
TEST(locator_normalisation, anchor_rule) {
  struct AnchorCase {
    const char* name;
    std::string id;
    // Held as text because spelling matters: 1.0 is refused although its value is whole, and a
    // number type here could not tell it from 1.
    std::string offset;
    bool kept;
  };
  const AnchorCase cases[] = {
      {"plain id", "p-12", "5", true},
      {"single byte", "a", "0", true},
      {"colon after the second byte", "ab:c", "1", true},
      {"1024 bytes", std::string(1024, 'b'), "1", true},
      {"largest exact offset", "p", "9007199254740991", true},
      {"colon as second byte", "c:x", "1", false},
      {"leading slash", "/abs", "1", false},
      {"scheme separator", "x://y", "1", false},
      {"backslash", R"(a\\b)", "1", false},
      {"NUL", R"(a\u0000b)", "1", false},
      {"1025 bytes", std::string(1025, 'b'), "1", false},
      {"offset 2^53", "p", "9007199254740992", false},
      {"offset as float", "p", "1.0", false},
      {"negative offset", "p", "-1", false},
      {"blank id", R"( \t)", "1", false},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The viewport offset is out of range in each case on purpose: a kept anchor must show it
    // clamped to -16384.0, and a dropped one must not show it at all.
    const std::string locator =
        R"({"anchorBlockId":")" + c.id + R"(","anchorTextOffset":)" + c.offset + R"(,"anchorViewportOffset":-20000})";
    const NormalizedLocator got = normalize_locator("ebook", "TXT", NO_KIND, locator, 0, NO_VOLUME);
    EXPECT_FALSE(got.relocation_required);
    // The anchor members sort before engineRevision, so the same tail follows either the three
    // anchor members or a bare opening brace.
    const std::string tail = R"("engineRevision":"narvok@0.8.0","format":"TXT","kind":"narvok","locatorRevision":1,"progression":0.0,"sectionIndex":0})";
    if (c.kept) {
      EXPECT_EQ(got.locator_json, R"({"anchorBlockId":")" + c.id + R"(","anchorTextOffset":)" + c.offset +
                                      R"(,"anchorViewportOffset":-16384.0,)" + tail);
    } else {
      EXPECT_EQ(got.locator_json, "{" + tail);
    }
  }
}

// Whole-number members need an integer spelling, while progression and offsets accept both styles.
// A number that is not finite counts as missing and is not clamped, so a caller's infinity gives
// 0.0 and not 1.0.
TEST(locator_normalisation, numbers_at_the_edges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These three members sort before offsetY and the rest, so the prefix is the same for each
  // normalised pdf locator below.
  const std::string pdf_head = R"({"engineRevision":"pdfjs@6.2.108","kind":"pdf","locatorRevision":1,)";
  // The page index goes up to 2^64 - 1. One more no longer fits an unsigned 64-bit integer, is
  // read as a double and is flagged, which is why it is written back with ".0"; 1e2 is flagged for
  // the same reason and becomes 100.0. A bad pageCount such as 1.5 just falls back to 0, since
  // pageCount is not required. JSON has no spelling for infinity, so a flagged locator shows null
  // in its place.
  const Case cases[] = {
      {"largest page index", "ebook", "PDF", NO_KIND, R"({"pageIndex":18446744073709551615})", 0, NO_VOLUME,
       pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":18446744073709551615,"progression":0.0})", false},
      {"page index past 2^64 - 1", "ebook", "PDF", NO_KIND, R"({"pageIndex":18446744073709551616})", 0, NO_VOLUME,
       R"({"pageIndex":18446744073709551616.0})", true},
      {"page index with an exponent", "ebook", "PDF", NO_KIND, R"({"pageIndex":1e2})", 0, NO_VOLUME,
       R"({"pageIndex":100.0})", true},
      {"integral progression and offset", "ebook", "PDF", NO_KIND, R"({"pageIndex":1,"progression":1,"offsetY":0})",
       0.5, NO_VOLUME, pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":1.0})", false},
      {"negative progression", "ebook", "PDF", NO_KIND, R"({"pageIndex":1,"progression":-0.5})", 0.5, NO_VOLUME,
       pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.0})", false},
      {"fractional page count", "ebook", "PDF", NO_KIND, R"({"pageIndex":1,"pageCount":1.5})", 0, NO_VOLUME,
       pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.0})", false},
      {"tiny progression", "ebook", "PDF", NO_KIND, R"({"pageIndex":1,"progression":1e-7})", 0, NO_VOLUME,
       pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":1e-07})", false},
      // Numbers too large for a double read as infinite: they count as no number and take the member's default.
      {"infinite progression in the locator", "ebook", "PDF", NO_KIND, R"({"pageIndex":1,"progression":1e400})", 0.5,
       NO_VOLUME, pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.5})", false},
      {"infinite offset", "ebook", "PDF", NO_KIND, R"({"pageIndex":1,"offsetY":-1e400})", 0.5, NO_VOLUME,
       pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.5})", false},
      {"caller's progression not a number", "ebook", "PDF", NO_KIND, R"({"pageIndex":1})", nan, NO_VOLUME,
       pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.0})", false},
      {"caller's progression infinite", "ebook", "PDF", NO_KIND, R"({"pageIndex":1})", inf, NO_VOLUME,
       pdf_head + R"("offsetY":0.0,"pageCount":0,"pageIndex":1,"progression":0.0})", false},
      {"infinite viewport offset is left out", "ebook", "TXT", NO_KIND,
       R"({"anchorBlockId":"p","anchorTextOffset":1,"anchorViewportOffset":1e400})", 0, NO_VOLUME,
       R"({"anchorBlockId":"p","anchorTextOffset":1,"engineRevision":"narvok@0.8.0","format":"TXT","kind":"narvok","locatorRevision":1,"progression":0.0,"sectionIndex":0})",
       false},
      {"an infinite number in a flagged locator is written as null", "ebook", "EPUB", NO_KIND,
       R"({"href":"a","x":1e400})", 0, NO_VOLUME, R"({"href":"a","x":null})", true},
  };
  for (const Case& c : cases) check(c);
}

// Wraps inner in depth arrays: nested(2, "1") is [[1]]. The enclosing object and any object passed
// as inner add their own levels to the count.
std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(locator_normalisation, nesting_depth_limit) {
  // Within the limit (the object, 126 arrays, the inner object) a nested member is only dropped (narvok) or written back sorted (a flagged form).
  const std::string shallow = R"({"sectionIndex":2,"deep":)" + nested(MAX_LOCATOR_DEPTH - 2, R"({"b":1,"a":2})") + "}";
  const NormalizedLocator narvok = normalize_locator("ebook", "TXT", NO_KIND, shallow, 0, NO_VOLUME);
  EXPECT_FALSE(narvok.relocation_required);
  EXPECT_EQ(narvok.locator_json,
            R"({"engineRevision":"narvok@0.8.0","format":"TXT","kind":"narvok","locatorRevision":1,"progression":0.0,"sectionIndex":2})");
  // The same text read as an epub has neither href nor cfi, so it is flagged and written back
  // whole. The innermost object must come out as a before b, which shows that the rewrite reaches
  // the last permitted level.
  const NormalizedLocator flagged = normalize_locator("ebook", "EPUB", NO_KIND, shallow, 0, NO_VOLUME);
  EXPECT_TRUE(flagged.relocation_required);
  EXPECT_EQ(flagged.locator_json,
            R"({"deep":)" + nested(MAX_LOCATOR_DEPTH - 2, R"({"a":2,"b":1})") + R"(,"sectionIndex":2})");

  // Past it the text is treated as not JSON: returned as it came, flagged, never walked.
  for (std::size_t depth : {MAX_LOCATOR_DEPTH + 1, std::size_t{100000}}) {
    // The object itself is one level, so depth - 1 arrays bring the total to depth.
    const std::string deep = R"({"sectionIndex":2,"deep":)" + nested(depth - 1, "1") + "}";
    const NormalizedLocator got = normalize_locator("ebook", "TXT", NO_KIND, deep, 0, NO_VOLUME);
    EXPECT_TRUE(got.relocation_required) << depth;
    // The usable sectionIndex 2 is not picked out either: a text past the limit gets no narvok
    // form, although that form would merely have dropped the deep member.
    EXPECT_EQ(got.locator_json, deep);
  }
}

}  // namespace
}  // namespace brelm
