// Access to the managed book file of a publication for the reader window's own parsers: its size, its fingerprint
// and reads of it in chunks. The host never hands out the path; `resolve_managed_book_file` is the one place that
// turns a publication id into a checked file: the canonical path (links followed) inside the canonical library
// folder, a regular file, 1 byte to 512 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"

namespace brelm {

inline constexpr std::uint64_t MANAGED_FILE_MAX_BYTES = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t MANAGED_FILE_CHUNK_MAX_BYTES = 4'194'304;  // 4 MiB

inline constexpr const char* PUBLICATION_NOT_IN_LIBRARY = "这本内容已不在书架中";
inline constexpr const char* MANAGED_FILE_PATH_INVALID = "托管文件路径无效";
inline constexpr const char* MANAGED_FILE_SIZE_INVALID = "书籍文件为空或超过 512MB，无法安全载入";
inline constexpr const char* CHUNK_LENGTH_INVALID = "文件分片大小无效";
inline constexpr const char* CHUNK_OFFSET_OUT_OF_RANGE = "文件分片位置超出范围";

struct ManagedBookFile {
  std::filesystem::path path;  // canonical, links resolved
  std::uint64_t size_bytes = 0;  // 1 ..= MANAGED_FILE_MAX_BYTES
};

// Body of "managed_publication_file_size" (answering `size_bytes`).
LibraryResult<ManagedBookFile> resolve_managed_book_file(const AppState& state, std::string_view publication_id);

// Body of "read_managed_publication_file_chunk": at most `length` bytes from `offset`; none at the end of the file.
// The length is checked before anything is looked up.
LibraryResult<std::string> read_managed_file_chunk(const AppState& state, std::string_view publication_id,
                                                   std::uint64_t offset, std::uint64_t length);

// Body of "managed_publication_file_fingerprint".
LibraryResult<ManagedFileFingerprint> fingerprint_managed_file(const AppState& state, std::string_view publication_id);

// Last-write time in milliseconds since 1970 (rounded down), 0 for earlier times.
std::uint64_t modified_millis(std::filesystem::file_time_type time);
// Last-write time in whole seconds since 1970, 0 for earlier times.
std::uint64_t modified_seconds(std::filesystem::file_time_type time);

// True when `path` lies inside `folder` (or is it), compared component by component; no file-system access.
bool is_within_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace brelm
