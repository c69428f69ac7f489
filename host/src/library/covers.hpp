// Cover images of imported publications: storing image bytes the user or the PDF renderer chose, storing an image
// file the user picked, and re-creating a missing automatic cover from the book itself (again at start-up). A new
// cover file is written first, the database is pointed at it next, and only then the previous file is removed, and
// only when nothing in the library still names it (db/publication_edits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/host_events.hpp"
#include "core/library_error.hpp"
#include "library/import_service.hpp"  // MANAGED_PATH_OUT_OF_BOUNDS

namespace brelm {

inline constexpr std::uint64_t MAX_COVER_BYTES = 25'165'824;  // 24 MiB
inline constexpr const char* COVER_SIZE_INVALID = "书籍封面大小无效";
inline constexpr const char* COVER_FORMAT_UNSUPPORTED = "书籍封面格式不受支持";
inline constexpr const char* COVER_PUBLICATION_GONE = "这本内容已不在书架中";
inline constexpr const char* MANAGED_FOLDER_INVALID = "书籍托管目录无效";

// Stores `bytes` as the cover ("USER_CUSTOM" or "PDF_GENERATED"); the image type comes from the bytes alone. The
// result is the absolute path of the new cover file.
LibraryResult<std::string> apply_cover_image(const AppState& state, std::string_view publication_id,
                                             std::string_view bytes, std::string_view cover_source);

// Reads the regular file at `path` (links refused) and stores it as the user's cover.
LibraryResult<std::string> apply_user_cover(const AppState& state, std::string_view publication_id,
                                            const std::filesystem::path& path);

// Re-creates the cover of one candidate when it is still an automatic cover whose file is missing: the embedded
// cover of an EPUB or Kindle book, or the first page of a comic. None when nothing was changed.
LibraryResult<std::optional<std::string>> refresh_publication_cover(const AppState& state,
                                                                    std::string_view publication_id,
                                                                    std::string_view format,
                                                                    const std::filesystem::path& managed_path);

// Runs the refresh for every candidate in list order, ignoring each one's error; the count of covers re-created.
// 0 when the candidates cannot be listed. Once `stop` is asked the pass ends before its next candidate.
std::uint64_t refresh_missing_covers(const AppState& state, std::stop_token stop = {});

// The start-up pass, run by setup on the blocking pool: `refresh_missing_covers`, then the windows hear
// "reader-sync-changed" when a cover was re-created. `stop` is the process's end: a library with many books
// without a cover file must not keep an ending process alive until every one of them was opened.
void refresh_covers_at_startup(HostEvents& events, AppState state, std::stop_token stop = {});

}  // namespace brelm
