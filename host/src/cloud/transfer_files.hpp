// The file rules shared by the transfer commands and runners: which formats may travel, the confined resolution of
// a stored relative path under the data root, the temporary path of a download, the size-and-SHA-256 check of a
// file, and whether a ranged download answer continues exactly where the file on disk ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* TRANSFER_PATH_INVALID = "传输临时路径无效";
inline constexpr const char* TRANSFER_PATH_OUTSIDE = "传输临时路径越界";
inline constexpr std::size_t VERIFY_BUFFER_BYTES = 4'194'304;

// Success for EPUB, MOBI, AZW3, TXT, PDF, AZW, FB2 and DIR exactly (upper case); else
// READER_RESOURCE_TRANSFER_NOT_SUPPORTED.
LibraryResult<void> check_transfer_format(std::string_view format);

// The stored relative path (backslashes read as '/') joined under `root`, never outside it: an empty path, a drive,
// an absolute or device path, a leading "." or any ".." is TRANSFER_PATH_INVALID; a join that still leaves the root
// is TRANSFER_PATH_OUTSIDE.
LibraryResult<std::filesystem::path> resolve_transfer_path(const std::filesystem::path& root,
                                                           std::string_view relative_path);

std::string sha256_text_hex(std::string_view text);
// "cloud-transfers/<16 hex of the account id's SHA-256>/<task id>.part".
std::string download_temporary_path(std::string_view account_id, std::string_view task_id);

// True when the file has exactly `expected_size` bytes and that SHA-256 (lower-case hex, compared exactly). The
// file is not read when its size already differs. `Io` when it cannot be inspected or read.
LibraryResult<bool> verify_file_sha256(const std::filesystem::path& path, std::uint64_t expected_size,
                                       std::string_view expected_sha256);

// 200 fits only a download from byte 0; 206 only "bytes <start>-<total-1>/<total>" with start below total.
bool content_range_matches(std::uint16_t status, const std::optional<std::string>& content_range,
                           std::uint64_t start, std::uint64_t total);

}  // namespace brelm
