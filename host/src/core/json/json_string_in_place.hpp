// A large text turned into JSON inside its own buffer: the escapes are written from the back, so a book's text
// becomes the answer that carries it without a second copy ever existing.
#pragma once

#include <string>
#include <string_view>

namespace brelm {

// `before` + the JSON string of `text` + `after`, built in `text`'s own buffer. The string is exactly what
// `append_json_string` writes (the same escapes, and the same replacement of bytes that are not UTF-8).
std::string wrap_json_string_in_place(std::string text, std::string_view before, std::string_view after);

}  // namespace brelm
