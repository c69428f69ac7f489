// The file-name key: the form in which the library compares the names of imported files, so that two spellings of
// one name (composed or decomposed accents, letter case, a trailing dot or blank that some file systems drop) meet
// in one key. Stored in the `source_file_name_key` columns and compared for equality only.
#pragma once

#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* INVALID_SOURCE_FILE_NAME = "来源文件名无效";

// NFC, surrounding Unicode white space removed, every trailing "." and " " removed, then lower-cased (full Unicode
// case mapping, no locale). A name with nothing left is `Other` INVALID_SOURCE_FILE_NAME.
LibraryResult<std::string> file_name_key(std::string_view file_name);

}  // namespace brelm
