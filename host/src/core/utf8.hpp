// The UTF-8 checks that the JSON layer and the parsers above it share; they need no Unicode tables.
#pragma once

#include <cstddef>
#include <string_view>

namespace brelm {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed sequence at `i` (< s.size()), or 0 with `bad` set to the length of its maximal bad
// subpart (the part that one U+FFFD replaces).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

}  // namespace brelm
