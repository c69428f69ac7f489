// The parse cache file beside the managed book file, read and replaced whole.
#include "content/parse_cache.hpp"

#include <filesystem>
#include <system_error>

#include "content/content_cache_files.hpp"
#include "content/managed_file.hpp"
#include "content/parse_cache_temporaries.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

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
  // Opened without following a link and judged by the open file itself: a link swapped in after any earlier look
  // at the name is refused, never read.
  auto file = read_file_nofollow(*path, size_limit(state));
  if (!file) return file.error();
  switch (file->kind) {
    case NoFollowRead::Kind::Missing:
      return std::optional<std::string>();
    case NoFollowRead::Kind::NotRegular:
      return LibraryError::other(PARSE_CACHE_FILE_INVALID);
    case NoFollowRead::Kind::Oversize:
      return LibraryError::archive_limit(PARSE_CACHE_SIZE_INVALID);
    case NoFollowRead::Kind::Read:
      break;
  }
  if (file->bytes.empty()) return LibraryError::archive_limit(PARSE_CACHE_SIZE_INVALID);
  if (!is_valid_utf8(file->bytes)) return LibraryError::io("解析缓存不是有效的 UTF-8 文本");
  return std::optional<std::string>(std::move(file->bytes));
}

LibraryResult<void> write_parse_cache(const AppState& state, std::string_view publication_id, std::string_view json) {
  if (json.empty() || json.size() > size_limit(state)) return LibraryError::archive_limit(PARSE_CACHE_OVER_LIMIT);
  auto path = parse_cache_path(state, publication_id);
  if (!path) return path.error();
  // What an earlier crash left is swept first, so that it neither lingers nor counts against the limit.
  sweep_parse_cache_temporaries(path->parent_path());
  {
    ParseCacheTemporary temporary(path->parent_path());
    if (auto written = write_file_atomic_via(temporary.path(), *path, json); !written) return written.error();
  }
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
