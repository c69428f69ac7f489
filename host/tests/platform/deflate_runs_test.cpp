// The run-length deflate writer against zlib's inflater, which refuses incomplete or over-long codes: every input of
// the table comes back byte for byte, including inputs whose byte counts force codes past 15 bits, runs at each
// length boundary, blocks split inside a long run, grainy blocks coded byte by byte, and two streams joined at a
// sync point.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "platform/deflate_runs.hpp"

namespace brelm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The raw deflate stream inflated to its end; fails the test when zlib rejects it or it does not end.
Bytes inflate_raw(const Bytes& stream, std::size_t expected) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes out(expected + 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  EXPECT_EQ(result, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

Bytes compress(const Bytes& data, std::size_t piece = SIZE_MAX) {
  RunDeflater deflater;
  for (std::size_t at = 0; at < data.size(); at += piece)
    deflater.add({data.data() + at, std::min(piece, data.size() - at)});
  deflater.finish();
  return deflater.output();
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Symbol i appearing fib(i) times: the optimal Huffman code for these counts is about 30 bits deep.
Bytes fibonacci_counts() {
  Bytes b;
  std::uint64_t a = 1, c = 1;
  for (std::uint8_t s = 0; s < 30; ++s) {
    b.insert(b.end(), a, static_cast<std::uint8_t>(s * 7 + 1));  // spaced values: no runs
    std::uint64_t next = a + c;
    a = c;
    c = next;
  }
  std::shuffle(b.begin(), b.end(), std::mt19937(5));
  return b;
}

// Runs of every length from 1 to 300, each after a different byte, so each length code and its extra bits occur.
Bytes all_run_lengths() {
  Bytes b;
  for (unsigned len = 1; len <= 300; ++len) {
    b.push_back(static_cast<std::uint8_t>(len));
    b.insert(b.end(), len, static_cast<std::uint8_t>(len + 1));
  }
  return b;
}

TEST(deflate_runs, inflates_to_the_input) {
  struct Case {
    const char* name;
    Bytes data;
    std::size_t piece = SIZE_MAX;
  };
  Bytes grain = random_bytes(300'000, 1);
  for (auto& v : grain) v = static_cast<std::uint8_t>(v % 9 == 0 ? 0 : v & 0x1F);
  // Grain with a flat stretch too short to count, so the block is coded byte by byte; and the other way round.
  Bytes grain_around_flat = random_bytes(400'000, 4);
  std::fill(grain_around_flat.begin() + 10'000, grain_around_flat.begin() + 15'000, 9);
  Bytes flat_around_grain(400'000, 9);
  std::copy_n(grain_around_flat.begin() + 100'000, 150'000, flat_around_grain.begin() + 120'000);
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"two bytes", {0, 0}},
      {"one repeated byte over two blocks", Bytes(3'000'000, 0)},
      {"random bytes", random_bytes(200'000, 2)},
      {"narrow grain with zeros", grain},
      {"codes deeper than 15 bits", fibonacci_counts()},
      {"every run length", all_run_lengths()},
      {"every run length, fed in pieces of 7 bytes", all_run_lengths(), 7},
      {"grain around a flat stretch", grain_around_flat},
      {"a flat block with grain inside", flat_around_grain},
      {"grain around a flat stretch, in pieces of 1000 bytes", grain_around_flat, 1000},
  };
  for (const Case& c : cases) {
    Bytes stream = compress(c.data, c.piece);
    EXPECT_TRUE(inflate_raw(stream, c.data.size()) == c.data) << c.name;
  }
  // Runs are actually found: a flat megabyte packs to a few kilobytes.
  EXPECT_LT(compress(Bytes(1 << 20, 7)).size(), 8192u);
}

TEST(deflate_runs, streams_join_after_a_sync_point) {
  const Bytes first = all_run_lengths(), second = random_bytes(5000, 3);
  RunDeflater a({0xAA, 0xBB});  // bytes given up front stay in front
  a.add(first);
  a.sync();
  RunDeflater b;
  b.add(second);
  b.finish();
  Bytes joined = a.output();
  ASSERT_GE(joined.size(), 2u);
  EXPECT_EQ(joined[0], 0xAA);
  EXPECT_EQ(joined[1], 0xBB);
  joined.erase(joined.begin(), joined.begin() + 2);
  joined.insert(joined.end(), b.output().begin(), b.output().end());
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(inflate_raw(joined, expected.size()) == expected);
}

}  // namespace
}  // namespace brelm
