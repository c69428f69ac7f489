// JSON text in and out for the command boundary: the strict parser that every command payload and every stored
// record text goes through, and the compact writer that turns a result value into the text the web interface gets.
// Both keep to UTF-8: the parser refuses text that is not, the writer repairs text that is not.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

namespace brelm {

// Parses one JSON document. Stricter than boost::json::parse where the command boundary needs it: an object that
// repeats a key is refused ("duplicate field `k`") instead of keeping one of the two silently, a byte-order mark
// or trailing text is refused, and "-0" is kept as the floating-point -0.0 so that it never reads as an integer.
// Arrays and objects nested deeper than `max_depth` are refused.
boost::system::result<boost::json::value, std::string> parse_json_strict(std::string_view text,
                                                                         std::size_t max_depth = 64);

// Compact JSON text of `v`: no white space; only the escapes JSON requires ("\"", "\\", "\b", "\t", "\n", "\f",
// "\r", other controls as "\u00xx" in lower case); "/" and non-ASCII written as they are; a non-finite double as
// null; bytes that are not UTF-8 replaced by U+FFFD so the result is always valid JSON.
std::string to_json_text(const boost::json::value& v);

// The pieces of `to_json_text`, for writers that append a result to one growing buffer without building a tree.
void append_json_string(std::string& out, std::string_view text);
// The inside of that string, without its quotes: a text written in pieces (pieces that meet at an ASCII byte give
// the same text as the whole).
void append_json_escaped(std::string& out, std::string_view text);
void append_json_double(std::string& out, double d);  // null when not finite
void append_json_integer(std::string& out, std::int64_t i);
void append_json_integer(std::string& out, std::uint64_t u);
void append_json_value(std::string& out, const boost::json::value& v);

// True when none of the eight bytes at `p` is a control character, a quote, a backslash or outside ASCII. Each test
// is the exact "some byte is below n" / "some byte is zero" word trick, so a word is never taken for plain wrongly.
inline bool is_plain_json_word(const char* p) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  auto has_zero_byte = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
  return ((w & HIGHS) | below_space | has_zero_byte(w ^ (ONES * '"')) | has_zero_byte(w ^ (ONES * '\\'))) == 0;
}

// True when `text` stands inside a JSON string as it is: `append_json_escaped` would copy it unchanged.
inline bool is_plain_json_text(std::string_view text) {
  std::size_t i = 0;
  while (i + 8 <= text.size() && is_plain_json_word(text.data() + i)) i += 8;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal bad subpart).
std::string utf8_lossy(std::string_view text);

// A path as text: its bytes read as UTF-8, ill-formed sequences replaced by U+FFFD. On this platform a path is
// bytes; the replacement stands in for the unpaired UTF-16 units of a wide-character path.
std::string path_text(const std::filesystem::path& path);

}  // namespace brelm
