// Decoding a TXT book from its file; see the header for the memory it keeps to.
#include "content/txt_file_decoding.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "content/capped_read.hpp"
#include "content/gb18030_decoder.hpp"
#include "content/txt_decoding.hpp"

namespace brelm {
namespace {

constexpr std::size_t PIECE_BYTES = 4u << 20;
// The longest gb18030 sequence minus one: what a piece can leave unfinished.
constexpr std::size_t LONGEST_CUT = 3;

// The file read again in pieces and decoded as gb18030; nothing when a sequence is malformed (the decision then
// goes on with the other encodings).
LibraryResult<std::optional<std::string>> decode_gb18030_from_file(const std::filesystem::path& path,
                                                                   std::uint64_t limit,
                                                                   const LibraryError& too_large) {
  auto reader = CappedFileReader::open(path, limit, too_large);
  if (!reader) return reader.error();
  std::string text;
  // Chinese text grows by half; ASCII keeps its size. One reservation for the whole text keeps the peak at the text.
  // A sixteenth more leaves room for the escapes when the text becomes a JSON answer in place.
  const std::uint64_t size = reader->size_bytes();
  text.reserve(static_cast<std::size_t>(size + size / 2 + size / 16 + 64));
  std::vector<char> piece(PIECE_BYTES + LONGEST_CUT);
  std::size_t carried = 0;
  while (true) {
    auto n = reader->read(piece.data() + carried, PIECE_BYTES);
    if (!n) return n.error();
    const bool last = *n == 0;
    const std::size_t filled = carried + *n;
    const auto taken = append_gb18030(text, std::string_view(piece.data(), filled), last);
    if (!taken) return std::optional<std::string>();
    if (last) break;
    carried = filled - *taken;
    std::memmove(piece.data(), piece.data() + *taken, carried);
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

LibraryResult<std::string> decode_txt_file(const std::filesystem::path& path, std::uint64_t limit,
                                           const LibraryError& too_large) {
  auto bytes = read_capped(path, limit, too_large);
  if (!bytes) return bytes.error();
  if (!txt_decodes_as_gb18030_first(*bytes)) return decode_txt_buffer(std::move(*bytes));
  std::string().swap(*bytes);
  auto text = decode_gb18030_from_file(path, limit, too_large);
  if (!text) return text.error();
  if (*text) return std::move(**text);
  // Not gb18030 after all: the rest of the decision needs the whole bytes again.
  auto again = read_capped(path, limit, too_large);
  if (!again) return again.error();
  return decode_txt_buffer(std::move(*again));
}

}  // namespace brelm
