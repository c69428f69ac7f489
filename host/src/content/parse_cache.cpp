// The parse cache file beside the managed book file, read and replaced whole.
#include "content/parse_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "content/content_cache_files.hpp"
#include "content/managed_file.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

// The book's checked file first: a publication that is gone or whose file is not a safe library file has no cache.
LibraryResult<fs::path> parse_cache_path(const AppState& state, std::string_view publication_id) {
  auto book = resolve_managed_book_file(state, publication_id);
  if (!book) return book.error();
  const fs::path folder = book->path.parent_path();
  if (folder.empty()) return LibraryError::other(PARSE_CACHE_PATH_INVALID);
  return folder / std::string(PARSE_CACHE_FILE_NAME);
}

std::uint64_t size_limit(const AppState& state) { return state.content_cache_limit_bytes->load(); }

}  // namespace

LibraryResult<std::optional<std::string>> read_parse_cache(const AppState& state, std::string_view publication_id) {
  auto path = parse_cache_path(state, publication_id);
  if (!path) return path.error();
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return LibraryError::io(std::error_code(errno, std::generic_category()));
  }
  if (!S_ISREG(st.st_mode)) return LibraryError::other(PARSE_CACHE_FILE_INVALID);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0 || size > size_limit(state)) return LibraryError::archive_limit(PARSE_CACHE_SIZE_INVALID);
  std::ifstream in(*path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return LibraryError::io("解析缓存读取失败");
  if (!is_valid_utf8(text)) return LibraryError::io("解析缓存不是有效的 UTF-8 文本");
  return std::optional<std::string>(std::move(text));
}

LibraryResult<void> write_parse_cache(const AppState& state, std::string_view publication_id, std::string_view json) {
  if (json.empty() || json.size() > size_limit(state)) return LibraryError::archive_limit(PARSE_CACHE_OVER_LIMIT);
  auto path = parse_cache_path(state, publication_id);
  if (!path) return path.error();
  if (auto written = write_file_atomic(*path, json); !written) return written.error();
  return enforce_content_cache_limit(state);
}

LibraryResult<void> remove_parse_cache(const AppState& state, std::string_view publication_id) {
  auto path = parse_cache_path(state, publication_id);
  if (!path) return path.error();
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return LibraryError::io(ec);
  return {};
}

}  // namespace brelm
