// The id index of the whole-library read: first value kept for a repeated key, absent keys, keys that differ only
// late or in length or hold a NUL, and every key still found, in order and out of it, after the table has grown
// many times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/text_index.hpp"

namespace brelm {
namespace {

using namespace std::string_literals;

TEST(text_index, keeps_the_first_value_and_tells_absent_keys_apart) {
  TextIndex index;
  EXPECT_EQ(index.find("anything"), TextIndex::NONE);  // empty
  const std::vector<std::string> keys = {"", "a", "ab", "a\0b"s, "a\0c"s, "id-0000000000000000000000000000000001",
                                         "id-0000000000000000000000000000000002"};
  for (std::uint32_t i = 0; i < keys.size(); ++i) EXPECT_EQ(index.insert(keys[i], i), i) << i;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(index.insert(keys[i], 100 + i), i) << "a repeated key keeps its first value";
    EXPECT_EQ(index.find(keys[i]), i);
  }
  for (const std::string& absent : {"b"s, "a\0"s, "abc"s, "id-0000000000000000000000000000000003"s})
    EXPECT_EQ(index.find(absent), TextIndex::NONE) << absent;
}

TEST(text_index, finds_every_key_after_growing) {
  TextIndex index;
  const std::uint32_t count = 50'000;
  for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(index.insert("publication-" + std::to_string(i), i), i);
  // In the order they were added (each lookup tries the key after the last one found), then scattered.
  for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(index.find("publication-" + std::to_string(i)), i) << i;
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::uint32_t i = n * 7919 % count;
    ASSERT_EQ(index.find("publication-" + std::to_string(i)), i) << i;
  }
  for (std::uint32_t i = count; i < count + 1000; ++i)
    ASSERT_EQ(index.find("publication-" + std::to_string(i)), TextIndex::NONE) << i;
}

}  // namespace
}  // namespace brelm
