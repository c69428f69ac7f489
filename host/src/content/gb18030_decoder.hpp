// The table-driven strict gb18030 decoder of TXT books: the same characters as ICU's converter with the Encoding
// Standard's lone 0x80 as U+20AC, at the speed of a table walk. UTF-8 out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelm {

// The text of `bytes` read as gb18030; nothing when any sequence is malformed, unassigned or cut off at the end.
std::optional<std::string> decode_gb18030_fast(std::string_view bytes);

}  // namespace brelm
