// The table-driven strict gb18030 decoder of TXT books: the same characters as ICU's converter with the Encoding
// Standard's lone 0x80 as U+20AC, at the speed of a table walk. UTF-8 out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brelm {

// The text of `bytes` read as gb18030; nothing when any sequence is malformed, unassigned or cut off at the end.
std::optional<std::string> decode_gb18030_fast(std::string_view bytes);

// The same decoding for a text that arrives in pieces: appends the text of `bytes` to `out` and answers how many
// bytes it took. Unless `last`, a sequence cut off at the end (at most three bytes) is left for the caller to put
// before the next piece. Nothing, and `out` as it was, when a sequence is malformed.
std::optional<std::size_t> append_gb18030(std::string& out, std::string_view bytes, bool last);

}  // namespace brelm
