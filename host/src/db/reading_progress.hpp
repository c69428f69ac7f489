// The last reading position of each publication, one `reading_progress` row per publication: the save that the
// reader's progress queue calls while the user reads, and the read that hands the reader its starting position.
// The position text is normalised for its format before it is compared or stored, so equal positions written in
// different ways are one position, and a position other devices could not use is refused.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "core/records/content_records.hpp"
#include "db/library_database.hpp"
#include "db/sync_change_hooks.hpp"

namespace brelm {

inline constexpr const char* PROGRESS_LOCATOR_RELOCATION_TEXT = "阅读定位信息缺少跨设备必需字段";
inline constexpr const char* PROGRESS_LOCATOR_TOO_LONG_TEXT = "阅读定位信息超过允许长度";
// The same bound as a note's position: a position is a handful of members, and every save of one is also queued
// for every other device.
inline constexpr std::size_t MAX_PROGRESS_LOCATOR_BYTES = 16000;

// What the locator normaliser hands back: the text to store, and whether the position must be relocated first.
struct ProgressLocator {
  std::string locator_json;
  bool relocation_required = false;
};

// The normalisation of a stored position for (publication type, format, locator text, progression). The content
// layer's `normalize_locator` (with no target kind and no volume position) is the implementation.
using LocatorNormalizer = std::function<ProgressLocator(std::string_view publication_type, std::string_view format,
                                                        std::string_view locator_json, double progression)>;

// `client_id` of the installation's sync client row; a missing row is the "no rows" database error.
LibraryResult<std::string> read_sync_client_id(WriteTransaction& tx);

// The stored position, or none when the publication was never saved.
LibraryResult<std::optional<ReadingProgress>> get_reading_progress(const std::filesystem::path& database_path,
                                                                   std::string_view publication_id);

// Stores the position unless it repeats the stored one (same normalised text, progression within 1e-9), in which
// case nothing at all is written. `occurred_at` (RFC 3339 with an offset) is the change time; absent or unreadable,
// the current time is used.
LibraryResult<void> upsert_reading_progress(const std::filesystem::path& database_path, const SaveProgressInput& input,
                                            const std::optional<std::string>& occurred_at,
                                            const LocatorNormalizer& normalize, const SyncChangeHooks& hooks = {});

// Opening a publication in the reader makes it read recently (the library lists it by the later of this time and
// its position's), while its position, the position's time and the sync queue stay as they are: a book opened and
// not moved is still read at the place, and the time, it was read at.
LibraryResult<void> mark_publication_opened(const std::filesystem::path& database_path,
                                            std::string_view publication_id, const std::string& opened_at);

}  // namespace brelm
