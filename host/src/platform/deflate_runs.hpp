// A raw deflate writer for images someone is waiting for: each block gets its own Huffman codes, and the only matches
// are runs of one repeated byte (distance 1), looked for only where samples of the block show some. On filtered pixel
// rows that keeps nearly all of what general matching finds while costing a few operations per byte. The output is
// ordinary deflate that every inflater reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brelm {

class RunDeflater {
 public:
  // Bytes already in `out` (a zlib header, a chunk header) are kept in front of the compressed data.
  explicit RunDeflater(std::vector<std::uint8_t> out = {});

  // Compresses `data` as one or more non-final blocks. A run never reaches back before the start of `data`.
  void add(std::span<const std::uint8_t> data);
  // Ends the output on an empty stored block, byte-aligned and not final, so that another raw deflate stream can
  // follow it directly.
  void sync();
  // Ends the stream with an empty final block, byte-aligned.
  void finish();

  // The output, once `sync` or `finish` has trimmed it to the bytes written (before, it has room to spare).
  std::vector<std::uint8_t>& output() { return out_; }
  std::size_t size() const { return pos_; }

 private:
  struct TokenCounts {
    std::array<std::array<std::uint32_t, 256>, 4> literals;  // four tables in turn, so equal neighbours do not
                                                              // wait on one counter
    std::array<std::uint32_t, 259> runs;                      // by length
  };

  void block(std::span<const std::uint8_t> data);
  // Bytes that hold next to no runs, each as its literal code.
  void literal_block(std::span<const std::uint8_t> data);
  // Tokens of d[from, to) appended at `count` (from >= 1: a run copies the byte before it); the new count.
  std::size_t tokenize(const std::uint8_t* d, std::size_t from, std::size_t to, std::size_t count,
                       TokenCounts& counts);
  void write_header(std::span<const std::uint8_t> lengths, unsigned used);
  void reserve(std::size_t more);
  void put(std::uint32_t bits, unsigned count);
  void align();

  std::vector<std::uint8_t> out_;
  std::size_t pos_ = 0;
  std::uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;
  std::vector<std::uint16_t> tokens_;
};

}  // namespace brelm
