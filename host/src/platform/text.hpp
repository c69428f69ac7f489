// Small text helpers on ICU that several modules share.
#pragma once

#include <string>
#include <string_view>

namespace brelm {

// `s` without Unicode white space (the White_Space property, U+3000 included) at either end; ill-formed UTF-8 stops
// the cut and stays in the text.
std::string trim_unicode_space(std::string_view s);

}  // namespace brelm
