// What the reader page can open of a ZIP container: one archive in one file whose entries are stored or deflated.
// The EPUB page inflates entries itself and knows no other method (bzip2, LZMA, ...), and a split or spanned archive
// has its entries in other files; such a book would import and then fail only when opened, so the import refuses it.
#pragma once

#include <filesystem>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* ZIP_METHOD_UNSUPPORTED = "条目使用了不支持的压缩方式";
inline constexpr const char* ZIP_SPLIT_ARCHIVE = "这是分卷归档的一部分";

// Succeeds for a ZIP whose entries the reader page can inflate, and for a file this check cannot judge (no end
// record, an unreadable or oversized central directory: the readers then report it). A split or spanned archive, or
// an entry of a method other than stored and deflated, fails with `InvalidArchive` and one of the texts above.
LibraryResult<void> check_readable_zip(const std::filesystem::path& file);

}  // namespace brelm
