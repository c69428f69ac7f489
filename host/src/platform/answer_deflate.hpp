// Large text answers of commands travel deflated: the web view hands a response to the page's process in pieces of
// 8 KiB, one message each, so the number of bytes on that stream decides how long a large answer takes to arrive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelm {

// Text answers at least this large are worth compressing; a smaller one arrives in a few pieces anyway.
inline constexpr std::size_t DEFLATED_ANSWER_BYTES = 1u << 20;

// `text` as a zlib stream (the "deflate" format of the page's DecompressionStream), made at the fastest level: the
// time saved on the stream must not go into the compressor. None when the compressor could not be had.
std::optional<std::string> deflate_answer(std::string_view text);

}  // namespace brelm
