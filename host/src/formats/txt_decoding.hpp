// TXT decoding: turns the bytes of a TXT book into UTF-8 text for the reader window. The encoding is decided in a
// fixed order (byte-order marks, a zero-byte probe, strict UTF-8 with mojibake repair, GB18030, mark-less UTF-16), so a
// book opens the same way on every device. Pure functions; gb18030 and windows-1252 go through ICU, the UTF-8 and
// UTF-16 work is done here. Every text in and out is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "core/utf8.hpp"

namespace brelm {

// The whole decision: the decoded text, or `Other` with "TXT 的 UTF-8 内容无效" (a UTF-8 mark followed by invalid
// UTF-8) or the unknown-encoding error.
LibraryResult<std::string> decode_txt_bytes(std::string_view bytes);
// The same decision on bytes the caller gives up: UTF-8 (the common case) is checked and kept in its own buffer, so
// a large book is never held twice.
LibraryResult<std::string> decode_txt_buffer(std::string bytes);

// For decoding a file in pieces (gb18030 grows by half in UTF-8, so the file's bytes and its text should never be
// held together): a file whose start has no mark and is not UTF-8 goes to gb18030, unless the zero bytes of the
// whole file make the probe try UTF-16 first.
bool may_decode_as_gb18030_first(std::string_view start);
struct ZeroByteCount {
  std::uint64_t at_even = 0;  // offsets 0, 2, 4, ... of the file: the high bytes of big-endian units
  std::uint64_t at_odd = 0;   // offsets 1, 3, 5, ...: the high bytes of little-endian units
};
// Adds the zero bytes of `piece`, which starts at `offset` of the file.
void count_zero_bytes(ZeroByteCount& count, std::string_view piece, std::uint64_t offset);
// Whether the probe tries UTF-16 on a file of `size` bytes with these counts.
bool zero_bytes_suggest_utf16(const ZeroByteCount& count, std::uint64_t size);

// Last resort for UTF-16 files without a mark: the better scoring of the two byte orders, when it scores well enough.
std::optional<std::string> decode_utf16_without_bom(std::string_view bytes);

// How much a text looks like real prose: CJK ideographs, ASCII letters and digits, white space and full-width
// punctuation add to it, control characters and U+FFFD take away.
std::int64_t score_decoded_text(std::string_view text);

// How often the typical traces of UTF-8 read as GBK or windows-1252 (and U+FFFD) occur; one pass over the text.
std::uint64_t count_mojibake_markers(std::string_view text);

// Undoes one round of "UTF-8 opened as GBK (or windows-1252) and saved again" when that removes at least two markers.
std::string repair_mojibake(std::string text);

LibraryError unknown_txt_encoding_error();

// --- Building blocks, also used by chapter detection and the tests (is_valid_utf8 is in core/utf8.hpp) ---

// Unicode White_Space: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
bool is_unicode_white_space(char32_t c);

// The code point that starts at `pos` of valid UTF-8 `text`; moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

// A decoding with malformed sequences replaced by U+FFFD; `had_errors` says whether there were any.
struct DecodedText {
  std::string text;
  bool had_errors = false;
};

enum class Utf16Order { LittleEndian, BigEndian };

// UTF-16 as the Encoding Standard decodes it: lone surrogates and an odd last byte become U+FFFD. With
// `stop_at_error` the decoding ends at the first error (the text is then incomplete and only `had_errors` counts).
DecodedText decode_utf16(std::string_view bytes, Utf16Order order, bool stop_at_error = false);
// UTF-8 with the Encoding Standard's replacement of each maximal invalid subpart by one U+FFFD.
DecodedText decode_utf8_lossy(std::string_view bytes);
// gb18030 as the Encoding Standard reads it (including the single byte 0x80 as U+20AC); nothing when any sequence
// is malformed.
std::optional<std::string> decode_gb18030_strict(std::string_view bytes);
// The same decoding by ICU's converter over the whole text: slower, and the reference the table decoder is held to.
std::optional<std::string> decode_gb18030_with_icu(std::string_view bytes);

// The bytes of a text in a legacy encoding; nothing when a character has no representation there.
std::optional<std::string> encode_gb18030(std::string_view text);
std::optional<std::string> encode_windows_1252(std::string_view text);

}  // namespace brelm
