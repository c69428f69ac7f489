// Decoding a TXT book from its file; see the header for the memory it keeps to.
#include "formats/txt_file_decoding.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "core/process_stop.hpp"
#include "formats/capped_read.hpp"
#include "formats/gb18030_decoder.hpp"
#include "formats/txt_decoding.hpp"

namespace brelm {
namespace {

constexpr std::size_t PIECE_BYTES = 4u << 20;
// The longest gb18030 sequence minus one: what a piece can leave unfinished.
constexpr std::size_t LONGEST_CUT = 3;

// Reads until `capacity` bytes are in or the file ends.
LibraryResult<std::size_t> fill(CappedFileReader& reader, char* into, std::size_t capacity) {
  std::size_t filled = 0;
  while (filled < capacity) {
    auto n = reader.read(into + filled, capacity - filled);
    if (!n) return n.error();
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

// The whole decision on the whole file.
LibraryResult<std::string> decode_whole_file(const std::filesystem::path& path, std::uint64_t limit,
                                             const LibraryError& too_large) {
  auto bytes = read_capped(path, limit, too_large);
  if (!bytes) return bytes.error();
  return decode_txt_buffer(std::move(*bytes));
}

}  // namespace

LibraryResult<std::string> decode_txt_file(const std::filesystem::path& path, std::uint64_t limit,
                                           const LibraryError& too_large) {
  auto reader = CappedFileReader::open(path, limit, too_large);
  if (!reader) return reader.error();
  std::vector<char> piece(PIECE_BYTES + LONGEST_CUT);
  auto first = fill(*reader, piece.data(), PIECE_BYTES);
  if (!first) return first.error();
  // A file of one piece, or one that may be anything but gb18030, takes the whole decision in memory (UTF-8, the
  // common case, in the buffer it is read into).
  if (*first < PIECE_BYTES) return decode_txt_buffer(std::string(piece.data(), *first));
  if (!may_decode_as_gb18030_first(std::string_view(piece.data(), *first))) {
    return decode_whole_file(path, limit, too_large);
  }

  // One pass: each piece is decoded and its zero bytes counted (the probe for UTF-16 looks at the whole file).
  std::string text;
  // Chinese text grows by half, ASCII keeps its size; a sixteenth more leaves room for the escapes when the text
  // becomes a JSON answer in place. One reservation keeps the peak at the text.
  const std::uint64_t size = reader->size_bytes();
  text.reserve(static_cast<std::size_t>(size + size / 2 + size / 16 + 64));
  ZeroByteCount zeros;
  std::uint64_t offset = 0;
  std::size_t carried = 0;
  std::size_t fresh = *first;
  while (true) {
    count_zero_bytes(zeros, std::string_view(piece.data() + carried, fresh), offset);
    offset += fresh;
    const bool last = fresh == 0;
    const std::size_t filled = carried + fresh;
    const auto taken = append_gb18030(text, std::string_view(piece.data(), filled), last);
    // Not gb18030 after all: the rest of the decision needs the whole bytes.
    if (!taken) {
      std::string().swap(text);
      return decode_whole_file(path, limit, too_large);
    }
    if (last) break;
    if (process_stop_requested()) return LibraryError::other(PROCESS_STOPPING);
    carried = filled - *taken;
    std::memmove(piece.data(), piece.data() + *taken, carried);
    auto n = fill(*reader, piece.data() + carried, PIECE_BYTES);
    if (!n) return n.error();
    fresh = *n;
  }
  if (zero_bytes_suggest_utf16(zeros, offset)) {
    std::string().swap(text);
    return decode_whole_file(path, limit, too_large);
  }
  return text;
}

}  // namespace brelm
