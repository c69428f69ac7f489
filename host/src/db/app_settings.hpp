// The host's application settings in `app_setting`: close-to-tray and the content-cache limit (loaded into
// `AppState` at start-up and written back when the user changes them), and the resource clean-up notice counter.
// Values are JSON texts; a stored value that does not read as a valid setting gives the default, never an error.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;
class LibraryDatabase;

inline constexpr const char* CLOSE_TO_TRAY_KEY = "close_to_tray";
inline constexpr const char* CONTENT_CACHE_LIMIT_KEY = "content_cache_max_mb";
inline constexpr const char* RESOURCE_CLEANUP_NOTICE_KEY = "resource_cleanup_notice";

inline constexpr std::uint64_t DEFAULT_CONTENT_CACHE_MB = 128;
inline constexpr std::uint64_t MIN_CONTENT_CACHE_MB = 16;
inline constexpr std::uint64_t MAX_CONTENT_CACHE_MB = 2048;
inline constexpr std::uint64_t BYTES_PER_MB = 1'048'576;

// True unless the stored text is exactly "false".
LibraryResult<bool> load_close_to_tray(LibraryDatabase& db);
// Writes the setting on a connection of its own, then sets the flag of the state (only after the write succeeded).
LibraryResult<void> store_close_to_tray(const AppState& state, bool enabled);

// The stored limit in MB when it is a plain unsigned decimal (one leading "+" allowed) within 16..2048, else 128.
LibraryResult<std::uint64_t> load_content_cache_limit(LibraryDatabase& db);
// Stores the number it is given (the command has checked the range), then sets the state's limit in bytes.
LibraryResult<void> store_content_cache_limit(const AppState& state, std::uint64_t limit_mb);

// Reads and removes the count of publications whose stored file went missing, in one transaction; 0 when none.
LibraryResult<std::uint32_t> pop_resource_cleanup_notice(const AppState& state);

// The parse rule of the stored limit, exposed for the settings command's own checks.
std::uint64_t content_cache_limit_from_text(std::string_view text);

}  // namespace brelm
