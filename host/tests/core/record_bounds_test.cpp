// The cut every record's text takes past its bound: at a character boundary, marked, within the bound.
#include <gtest/gtest.h>

#include <string>

#include "core/record_bounds.hpp"

namespace brelm {
namespace {

const std::string MARK(CUT_MARK);

TEST(record_bounds, a_text_past_its_bound_keeps_whole_characters_and_the_mark) {
  const std::string han = "\xE4\xB8\x89";            // 3 bytes
  const std::string emoji = "\xF0\x9F\x93\x9A";      // 4 bytes
  const std::string bad = "\xE4\xB8";                // a cut-off sequence: one character
  // The bound counts characters, not bytes: 300 characters of three bytes each are 900 bytes and
  // stay whole.
  struct Case {
    const char* what;
    std::string text;
    std::size_t most;
    std::string kept;
  };
  // The mark uses up one character of the bound, so 301 letters at a bound of 300 keep 299 and the
  // mark. The emoji row has 298 + 2 + 1 = 301 characters and keeps 298 letters, one whole emoji
  // and the mark.
  const Case cases[] = {
      {"short", "Dune", 300, "Dune"},
      {"exactly at the bound", std::string(300, 'a'), 300, std::string(300, 'a')},
      {"one past", std::string(301, 'a'), 300, std::string(299, 'a') + MARK},
      {"four million letters", std::string(4'000'000, 'a'), 300, std::string(299, 'a') + MARK},
      {"wide characters at the bound", [&] { std::string s; for (int i = 0; i < 300; ++i) s += han; return s; }(),
       300, [&] { std::string s; for (int i = 0; i < 300; ++i) s += han; return s; }()},
      {"a four-byte character where the cut falls", std::string(298, 'a') + emoji + emoji + "b", 300,
       std::string(298, 'a') + emoji + MARK},
      {"a malformed byte counts as one", std::string(2, 'a') + bad + "bc", 3, "aa" + MARK},
      {"bound of one", "ab", 1, MARK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = bounded_text(c.text, c.most);
    EXPECT_EQ(kept, c.kept);
    // Checked apart from the expected text, so a wrong row in the table cannot hide a result over
    // the bound.
    EXPECT_LE(text_characters(kept), c.most);
  }
}

}  // namespace
}  // namespace brelm
