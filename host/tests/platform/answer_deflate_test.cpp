// The deflated form of a large text answer against zlib's inflater (the page's DecompressionStream reads the same
// zlib format): text of every kind comes back byte for byte, and the stream ends where its bytes end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "platform/answer_deflate.hpp"

namespace brelm {
namespace {

std::string inflate_zlib(const std::string& stream, std::size_t expected) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  std::string out(expected + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST(answer_deflate, every_text_comes_back_whole) {
  std::mt19937 random(7);
  std::string noise(DEFLATED_ANSWER_BYTES + 3, '\0');
  for (auto& c : noise) c = static_cast<char>(random());  // incompressible: stored blocks
  std::string document;
  for (int i = 0; document.size() < 3 * DEFLATED_ANSWER_BYTES; ++i) {
    document += "{\"id\":\"b" + std::to_string(i) + "\",\"segments\":[{\"text\":\"\xe9\x9b\xa8 \\\"q\\\"\"}]},";
  }
  const std::string cases[] = {"", "x", std::string(DEFLATED_ANSWER_BYTES, 'a'), document, noise};
  for (const auto& text : cases) {
    auto deflated = deflate_answer(text);
    ASSERT_TRUE(deflated) << text.size();
    EXPECT_EQ(inflate_zlib(*deflated, text.size()), text) << text.size();
  }
  // A structured document shrinks enough to be worth the compressor's time.
  EXPECT_LT(deflate_answer(document)->size() * 4, document.size());
}

}  // namespace
}  // namespace brelm
