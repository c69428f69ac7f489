// The three parse cache commands through the dispatcher, as the reader page calls them: a miss answers null, a
// written document comes back as a JSON string, an offer over the limit is refused with its message and keeps the
// stored one, and removal empties it again.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/dispatch_harness.hpp"
#include "content/parse_cache.hpp"
#include "core/library_error.hpp"
#include "content_fixture.hpp"

namespace brelm {
namespace {

std::string args(std::string_view id, std::optional<std::string_view> cache_json = std::nullopt) {
  boost::json::object o{{"publicationId", id}};
  if (cache_json) o["cacheJson"] = *cache_json;
  return boost::json::serialize(o);
}

std::string json_string(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

TEST(parse_cache_commands, miss_hit_refusal_over_the_limit_and_removal) {
  test::ContentLibrary lib;
  lib.add_book("b1", "AZW3", "book");
  test::Harness h;
  h.dispatcher.managed().manage_state(lib.state());

  auto miss = h.call("read_narvok_parse_cache", args("b1"), "reader");
  ASSERT_TRUE(miss);
  EXPECT_TRUE(miss->ok);
  EXPECT_EQ(miss->body, "null");
  EXPECT_EQ(miss->content_type, JSON_CONTENT_TYPE);

  const std::string document = R"({"schemaVersion":1,"title":"雨 \"quoted\""})";
  auto written = h.call("write_narvok_parse_cache", args("b1", document), "reader");
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->ok) << written->body;
  EXPECT_EQ(written->body, "null");

  auto hit = h.call("read_narvok_parse_cache", args("b1"), "reader");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->ok);
  // The stored document itself, as text: the page takes it without a JSON string around it.
  EXPECT_EQ(hit->body, document);
  EXPECT_EQ(hit->content_type, TEXT_CONTENT_TYPE);

  lib.state().content_cache_limit_bytes->store(document.size());
  auto over = h.call("write_narvok_parse_cache", args("b1", document + " "), "reader");
  ASSERT_TRUE(over);
  EXPECT_FALSE(over->ok);
  EXPECT_EQ(over->body, json_string(library_error_message(LibraryError::archive_limit(PARSE_CACHE_OVER_LIMIT))));
  EXPECT_EQ(h.call("read_narvok_parse_cache", args("b1"), "reader")->body, document);

  auto removed = h.call("remove_narvok_parse_cache", args("b1"), "reader");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->ok);
  EXPECT_EQ(removed->body, "null");
  EXPECT_EQ(h.call("read_narvok_parse_cache", args("b1"), "reader")->body, "null");
}

}  // namespace
}  // namespace brelm
