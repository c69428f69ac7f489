// A TXT book decoded from its file with the least memory: UTF-8 is checked in the buffer it was read into, and a
// file that starts like gb18030 (which grows by half in UTF-8) is decoded in pieces as it is read, so its bytes and
// its text are never held together. The decision and every decoded character are those of `decode_txt_bytes`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/library_error.hpp"

namespace brelm {

// The text of the TXT file at `path`, at most `limit` bytes (`too_large` beyond).
LibraryResult<std::string> decode_txt_file(const std::filesystem::path& path, std::uint64_t limit,
                                           const LibraryError& too_large);

}  // namespace brelm
