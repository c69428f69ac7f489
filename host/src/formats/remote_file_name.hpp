// File names that come from elsewhere (an online source's listing, a link) made local file names before anything
// keeps them: the book's stored file name and every path built from it must never be able to climb out of a
// folder or end early at a NUL.
#pragma once

#include <string>
#include <string_view>

namespace brelm {

// By the rule of a local file's name (`source_file_name`): the text's last component, "/" and "\" both counting as
// separators, without NUL (no local file name holds one) or any other control character; `fallback` when no name
// is left, or only "." or "..".
std::string remote_source_file_name(std::string_view text, std::string_view fallback);

}  // namespace brelm
