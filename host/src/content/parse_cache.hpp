// The engine's parse cache of one publication: a JSON document the reader page writes beside the managed book file
// so that a large MOBI/AZW book is not parsed again. The host never looks inside it; it checks where the file lies,
// what kind of file it is and that its size is within the content-cache limit. The file is one of the book's cache
// files: counted by the cache measurement and limit, removed by clearing the cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* PARSE_CACHE_PATH_INVALID = "解析缓存路径无效";
inline constexpr const char* PARSE_CACHE_FILE_INVALID = "解析缓存文件无效";
inline constexpr const char* PARSE_CACHE_SIZE_INVALID = "解析缓存大小无效";
inline constexpr const char* PARSE_CACHE_OVER_LIMIT = "解析缓存超过当前缓存上限";

// The stored document, or none when there is no file. A link or anything but a regular file at the name is
// refused, judged on the opened file.
LibraryResult<std::optional<std::string>> read_parse_cache(const AppState& state, std::string_view publication_id);
// Replaces the document whole (through a temporary sibling, after sweeping the ones a crash left), then holds the
// content cache to its limit.
LibraryResult<void> write_parse_cache(const AppState& state, std::string_view publication_id, std::string_view json);
// A missing file counts as removed.
LibraryResult<void> remove_parse_cache(const AppState& state, std::string_view publication_id);

}  // namespace brelm
