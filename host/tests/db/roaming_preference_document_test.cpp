// The roaming preference document as a table of cases: renaming, leaf setting, apply and merge by field clocks,
// clock paths and clock values, and the size and depth limits of a stored document.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/roaming_preference_document.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Parses a literal with the strict parser. A bad literal is reported but does not stop the test,
// which then goes on with a JSON null.
json::value J(std::string_view text) {
  auto parsed = parse_json_strict(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::value();
}

TEST(db_roaming_preference_document, renaming_keeps_the_eight_fields_under_the_other_names) {
  // "extra" is not one of the eight fields, so it is dropped on the way out and does not return on
  // the way back.
  const json::value stored = J(R"({"appTheme":"dark","extra":1})");
  const json::value exchange = map_preference_field_names(stored, PreferenceNames::to_exchange);
  EXPECT_EQ(exchange, J(R"({"theme":"dark"})"));
  EXPECT_EQ(map_preference_field_names(exchange, PreferenceNames::to_stored), J(R"({"appTheme":"dark"})"));

  // Five of the eight names differ between the two forms; language, accentColor and
  // pdfFirstPageCover are the same in both. Only top-level names are mapped: the objects below
  // ebook and comic pass through untouched.
  const json::value all = J(R"({"language":"en-US","appTheme":"warm","accentColor":"jade","motion":"full",
      "ebook":{"fontSize":20},"comic":{"mode":"strip"},"pdfFirstPageCover":false,"notesView":"works"})");
  const json::value renamed = map_preference_field_names(all, PreferenceNames::to_exchange);
  EXPECT_EQ(renamed, J(R"({"language":"en-US","theme":"warm","accentColor":"jade","motionEnabled":"full",
      "ebookFontFamily":{"fontSize":20},"comicMode":{"mode":"strip"},"pdfFirstPageCover":false,"noteView":"works"})"));
  // With nothing but known fields in the document, there and back gives the same document.
  EXPECT_EQ(map_preference_field_names(renamed, PreferenceNames::to_stored), all);
  // An exchange name read as a stored name is not a field; a non-object renames to {}.
  EXPECT_EQ(map_preference_field_names(J(R"({"theme":"dark"})"), PreferenceNames::to_exchange), J("{}"));
  EXPECT_EQ(map_preference_field_names(J("[1]"), PreferenceNames::to_exchange), J("{}"));
}

TEST(db_roaming_preference_document, leaves_are_flattened_in_byte_order_and_set_through_objects) {
  // An empty object has no members to descend into and so counts as a leaf itself, as do arrays
  // and null. Without that, "b.x" would vanish from the result.
  const auto leaves = flatten_preference_leaves(J(R"({"b":{"y":1,"x":{}},"a":[1],"B":null,"c":{"d":{"e":true}}})"));
  std::vector<std::string> paths;
  for (const auto& [path, value] : leaves) paths.push_back(path);
  // Upper case sorts before lower case in byte order, which puts "B" ahead of "a".
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "b.x", "b.y", "c.d.e"}));
  EXPECT_EQ(leaves.at("b.x"), J("{}"));
  EXPECT_TRUE(flatten_preference_leaves(J("{}")).empty());
  // A scalar at the top has no path to be listed under, so the result is empty rather than one
  // leaf with an empty path.
  EXPECT_TRUE(flatten_preference_leaves(J("\"text\"")).empty());

  struct Case {
    const char* document;
    const char* path;
    const char* value;
    const char* expected;
  };
  // A null value removes the leaf, yet the objects on the way to it are still created, so removing
  // from {} leaves an empty parent. A scalar or array standing in the way is replaced by an
  // object. Empty path parts are taken literally: "a..b" goes through a member named "".
  const Case cases[] = {
      {R"({})", "ebookFontFamily.fontSize", "null", R"({"ebookFontFamily":{}})"},
      {R"({"ebookFontFamily":"text"})", "ebookFontFamily.fontSize", "null", R"({"ebookFontFamily":{}})"},
      {R"({"a":{"b":1,"c":2}})", "a.b", "null", R"({"a":{"c":2}})"},
      {R"({"a":{"b":1}})", "a.b", "null", R"({"a":{}})"},
      {R"({"a":{"b":1}})", "a.b.c", "3", R"({"a":{"b":{"c":3}}})"},
      {R"({"a":1})", "a", R"({"x":1})", R"({"a":{"x":1}})"},
      {R"([1,2])", "a", "1", R"({"a":1})"},
      {R"({})", "a..b", "1", R"({"a":{"":{"b":1}}})"},
  };
  for (const Case& c : cases) {
    // The document is changed in place, so each case parses a fresh one.
    json::value document = J(c.document);
    set_preference_leaf(document, c.path, J(c.value));
    EXPECT_EQ(document, J(c.expected)) << c.document << " " << c.path;
  }
}

TEST(db_roaming_preference_document, a_change_applies_only_leaves_with_a_newer_clock) {
  struct Case {
    const char* name;
    const char* stored_value;
    const char* stored_versions;
    const char* incoming_value;
    const char* incoming_clocks;
    const char* value;
    const char* versions;
  };
  // A leaf is taken only when its incoming clock is strictly greater than the stored one, and a
  // missing or unusable clock counts as 0. So 5 against 5 keeps "dark", 5 against 4 takes "light",
  // and 1.5 counts as 0, which does not beat an absent clock. In the last case the incoming {} is
  // itself a leaf at "comicMode", so it replaces the whole object with its mode and zoom.
  const Case cases[] = {
      {"equal clock keeps the stored leaf", R"({"theme":"dark"})", R"({"theme":5})", R"({"theme":"light"})",
       R"({"theme":5})", R"({"theme":"dark"})", R"({"theme":5})"},
      {"newer clock wins", R"({"theme":"dark"})", R"({"theme":4})", R"({"theme":"light"})", R"({"theme":5})",
       R"({"theme":"light"})", R"({"theme":5})"},
      {"clocked leaf missing from the value removes it", R"({"ebookFontFamily":{"fontSize":20,"flow":"scrolled"}})",
       R"({})", R"({"ebookFontFamily":{"flow":"scrolled"}})", R"({"ebookFontFamily.fontSize":9})",
       R"({"ebookFontFamily":{"flow":"scrolled"}})", R"({"ebookFontFamily.fontSize":9})"},
      {"leaves without a clock are not applied", R"({"ebookFontFamily":{"fontSize":18,"flow":"scrolled"}})",
       R"({})", R"({"ebookFontFamily":{"fontSize":24,"flow":"paginated"}})", R"({"ebookFontFamily.fontSize":7})",
       R"({"ebookFontFamily":{"fontSize":24,"flow":"scrolled"}})", R"({"ebookFontFamily.fontSize":7})"},
      {"clocks that are not an object change nothing", R"({"theme":"dark"})", R"({"theme":1})",
       R"({"theme":"light"})", R"([1])", R"({"theme":"dark"})", R"({"theme":1})"},
      {"a clock that is not a whole number counts as 0", R"({"theme":"dark"})", R"({})", R"({"theme":"light"})",
       R"({"theme":1.5})", R"({"theme":"dark"})", R"({})"},
      {"a stored clock that is not a number counts as 0", R"({"theme":"dark"})", R"({"theme":"9"})",
       R"({"theme":"light"})", R"({"theme":1})", R"({"theme":"light"})", R"({"theme":1})"},
      {"a whole-field clock puts a leaf value over an object", R"({"comicMode":{"mode":"single","zoom":2}})",
       R"({})", R"({"comicMode":{}})", R"({"comicMode":3})", R"({"comicMode":{}})", R"({"comicMode":3})"},
  };
  for (const Case& c : cases) {
    const PreferenceDocuments result = apply_preference_change(J(c.stored_value), J(c.stored_versions),
                                                               J(c.incoming_value), J(c.incoming_clocks));
    // Boost.JSON compares objects without regard to member order, so these checks say nothing
    // about order; the test of the compact text covers that.
    EXPECT_EQ(result.value, J(c.value)) << c.name << ": " << to_json_text(result.value);
    EXPECT_EQ(result.versions, J(c.versions)) << c.name << ": " << to_json_text(result.versions);
  }
}

TEST(db_roaming_preference_document, a_merge_takes_the_larger_clock_and_the_remote_side_on_ties) {
  struct Case {
    const char* name;
    const char* local_value;
    const char* local_versions;
    const char* remote_value;
    const char* remote_clocks;
    const char* value;
    const char* versions;
  };
  // Ties go the other way here than in apply_preference_change: at 7 against 7 the remote "light"
  // wins, while 8 against 7 keeps the local "dark". Two leaves without clocks tie at 0, so the
  // remote theme wins there as well, but the local-only language stays. A remote clock of 5 with
  // no remote leaf acts as a removal, because it beats the local 3.
  const Case cases[] = {
      {"equal clocks keep the remote leaf", R"({"theme":"dark"})", R"({"theme":7})", R"({"theme":"light"})",
       R"({"theme":7})", R"({"theme":"light"})", R"({"theme":7})"},
      {"a larger local clock keeps the local leaf", R"({"theme":"dark"})", R"({"theme":8})", R"({"theme":"light"})",
       R"({"theme":7})", R"({"theme":"dark"})", R"({"theme":8})"},
      {"without clocks every remote leaf and the local-only leaves", R"({"theme":"dark","language":"en-US"})",
       R"({})", R"({"theme":"light","noteView":"works"})", R"({})",
       R"({"theme":"light","language":"en-US","noteView":"works"})", R"({})"},
      {"a clocked local leaf the remote lacks survives", R"({"theme":"dark"})", R"({"theme":3})", R"({})", R"({})",
       R"({"theme":"dark"})", R"({"theme":3})"},
      {"a remote clock without a remote leaf removes the local leaf",
       R"({"ebookFontFamily":{"fontSize":20,"flow":"scrolled"}})", R"({"ebookFontFamily.fontSize":3})",
       R"({"ebookFontFamily":{"flow":"scrolled"}})", R"({"ebookFontFamily.fontSize":5})",
       R"({"ebookFontFamily":{"flow":"scrolled"}})", R"({"ebookFontFamily.fontSize":5})"},
      {"a removal may leave an empty object", R"({"ebookFontFamily":{"fontSize":20}})",
       R"({"ebookFontFamily.fontSize":3})", R"({})", R"({"ebookFontFamily.fontSize":5})",
       R"({"ebookFontFamily":{}})", R"({"ebookFontFamily.fontSize":5})"},
      {"documents that are not objects merge as empty", R"("x")", R"(null)", R"([1])", R"("y")", R"({})", R"({})"},
  };
  for (const Case& c : cases) {
    const PreferenceDocuments result =
        merge_preference_documents(J(c.local_value), J(c.local_versions), J(c.remote_value), J(c.remote_clocks));
    EXPECT_EQ(result.value, J(c.value)) << c.name << ": " << to_json_text(result.value);
    EXPECT_EQ(result.versions, J(c.versions)) << c.name << ": " << to_json_text(result.versions);
  }
}

TEST(db_roaming_preference_document, clock_paths_and_clock_values) {
  // The flag is true for a path that must be refused. The accepted paths consist of ASCII letters,
  // digits and underscores in parts joined by dots, and no part may be empty.
  const std::pair<const char*, bool> paths[] = {
      {"fontSize", false}, {"document.lineHeight", false}, {"a_1.B2", false}, {"", true},  {"a..b", true},
      {".a", true},        {"a.", true},                   {"font-size", true}, {"字号", true}, {"font size", true},
  };
  for (const auto& [path, invalid] : paths) EXPECT_EQ(is_invalid_clock_path(path), invalid) << "'" << path << "'";

  // "d" is the largest signed 64-bit value and "e" is one more, so "e" does not fit and reads as 0
  // instead of wrapping to a negative clock. The negative "f" is a whole number and is returned as
  // it is.
  const json::value versions =
      J(R"({"a":5,"b":1.5,"c":"7","d":9223372036854775807,"e":9223372036854775808,"f":-3,"g":null,"h":true})");
  const std::pair<const char*, std::int64_t> clocks[] = {
      {"a", 5}, {"b", 0}, {"c", 0}, {"d", INT64_MAX}, {"e", 0}, {"f", -3}, {"g", 0}, {"h", 0}, {"missing", 0}};
  for (const auto& [path, clock] : clocks) EXPECT_EQ(preference_field_clock(versions, path), clock) << path;
  EXPECT_EQ(max_field_clock(versions), INT64_MAX);
  // 1.5 is skipped here, not counted as 0; otherwise the maximum would be 0 and not -1.
  EXPECT_EQ(max_field_clock(J(R"({"a":-2,"b":-1,"c":1.5})")), -1);
  // With no whole-number clock at all there is no maximum, and the result is empty so that callers
  // can tell this from a clock of 0.
  EXPECT_EQ(max_field_clock(J(R"({"a":"1"})")), std::nullopt);
  EXPECT_EQ(max_field_clock(J("[1,2]")), std::nullopt);
}

TEST(db_roaming_preference_document, the_check_limits_shape_size_and_depth) {
  // The braces, key, colon and quotes take 8 bytes, so 65,528 letters make exactly 65,536, the
  // largest size allowed; one more letter is refused.
  const std::string exact = R"({"a":")" + std::string(65'528, 'x') + R"("})";
  ASSERT_EQ(exact.size(), 65'536u);
  EXPECT_TRUE(check_preference_document(J(exact)));
  const std::string over = R"({"a":")" + std::string(65'529, 'x') + R"("})";
  EXPECT_EQ(check_preference_document(J(over)).error().detail(), "漫游设置超过允许大小");
  // The size is that of the compact text: white space in the input does not count.
  EXPECT_TRUE(check_preference_document(J(R"({ "a" :   1 })")));
  for (const char* not_object : {"[]", "null", "\"x\"", "1"}) {
    EXPECT_EQ(check_preference_document(J(not_object)).error().detail(), "漫游设置必须是对象") << not_object;
  }

  // 64 levels are written and read back by the strict parser; a 65th level could not be, so it is refused.
  json::value deep = json::object();
  // The empty object is level 1 and the loop wraps it 63 times, giving 64 levels.
  for (int level = 1; level < 64; ++level) deep = json::object{{"a", deep}};
  ASSERT_TRUE(check_preference_document(deep));
  EXPECT_TRUE(parse_json_strict(preference_json_text(deep)));
  EXPECT_TRUE(json_nesting_exceeds(json::object{{"a", deep}}, MAX_PREFERENCE_DEPTH));
  EXPECT_FALSE(parse_json_strict(preference_json_text(json::object{{"a", deep}})));
  EXPECT_EQ(check_preference_document(json::object{{"a", deep}}).error().detail(), "漫游设置超过允许大小");
  // Arrays count as levels too: the object, the array and the 64 levels inside make 66.
  EXPECT_EQ(check_preference_document(json::object{{"a", json::array{deep}}}).error().detail(),
            "漫游设置超过允许大小");
}

TEST(db_roaming_preference_document, text_is_compact_with_members_in_byte_order_at_every_level) {
  // In UTF-8 "é" starts with byte 0xC3, so it sorts after "z", while "Z" sorts before it. The
  // object inside the array is ordered as well.
  const json::value document = J(R"({"b":{"z":1,"Z":2,"é":3},"a":[{"y":1,"x":2}],"B":null})");
  EXPECT_EQ(preference_json_text(document), R"({"B":null,"a":[{"x":2,"y":1}],"b":{"Z":2,"z":1,"é":3}})");
  // A path too deep for a stored document is never set, however long.
  json::value target = json::object();
  // The path has 100,001 parts. The target must stay {}, so not even the first few parents may be
  // created before the path is refused.
  std::string path = "a";
  for (int i = 0; i < 100'000; ++i) path += ".a";
  set_preference_leaf(target, path, 1);
  EXPECT_EQ(target, J("{}"));
}

}  // namespace
}  // namespace brelm
