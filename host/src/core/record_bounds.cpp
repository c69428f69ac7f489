// Cutting a record's text to its bound (see record_bounds.hpp).
#include "core/record_bounds.hpp"

#include "core/utf8.hpp"

namespace brelm {
namespace {

// The byte length of the character at `i`: its well-formed sequence, or its bad subpart (one character as the
// decoder's replacement counts it).
std::size_t character_bytes(std::string_view s, std::size_t i) {
  std::size_t bad = 0;
  const std::size_t good = utf8_sequence(s, i, bad);
  return good != 0 ? good : (bad != 0 ? bad : 1);
}

}  // namespace

std::size_t text_characters(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); i += character_bytes(utf8, i)) ++count;
  return count;
}

std::string bounded_text(std::string_view text, std::size_t most) {
  // A text of at most `most` bytes holds at most `most` characters: the common case reads nothing.
  if (text.size() <= most) return std::string(text);
  std::size_t i = 0;
  std::size_t kept_end = 0;  // where the first `most` - 1 characters end
  for (std::size_t count = 0; i < text.size(); ++count) {
    if (count == most) break;
    if (count + 1 == most) kept_end = i;
    i += character_bytes(text, i);
  }
  if (i >= text.size()) return std::string(text);
  std::string out;
  out.reserve(kept_end + CUT_MARK.size());
  out.append(text.substr(0, kept_end));
  out.append(CUT_MARK);
  return out;
}

}  // namespace brelm
