// Reading-time recording: one slice of reading of one publication is added to its lifetime totals, to its row of
// that local day and to this installation's own share of the day (the component that sync exchanges), with a copy
// of the cover for the statistics views. A slice that carries a submission id is counted once however often the
// reader's queue retries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "core/records/notes_records.hpp"
#include "db/sync_change_hooks.hpp"
#include "platform/clock.hpp"

namespace brelm {

struct AppState;

inline constexpr const char* ACTIVITY_DATE_INVALID_TEXT = "阅读活动日期无效";
inline constexpr const char* SUBMISSION_ID_INVALID_TEXT = "阅读提交标识无效";
inline constexpr const char* SUBMISSION_ID_REUSED_TEXT = "阅读提交标识重复";
inline constexpr const char* READING_CONTENT_MISSING_TEXT = "阅读内容不存在";
// A slice longer than an hour counts as an hour: the reader sends slices of a minute or so, and a longer one comes
// from a clock jump or a sleeping machine.
inline constexpr std::uint64_t MAX_COUNTED_SLICE_SECONDS = 3600;
// Under the data root.
inline constexpr const char* STATISTICS_COVERS_FOLDER = "reading-statistics/covers";

// Records one slice. `submission_id` is one of the four UUID text forms; a repeat with the same content succeeds
// without counting again, a repeat with other content is refused. `occurred_at` (RFC 3339) is the slice's time;
// absent or unreadable, the current time.
LibraryResult<void> record_reading_session(const AppState& state, const RecordReadingTimeInput& input,
                                           const std::optional<std::string>& submission_id,
                                           const std::optional<std::string>& occurred_at,
                                           const SyncChangeHooks& hooks = {});

// The session that opening a publication in the reader starts: no time, one session, on the local day of `at`.
LibraryResult<void> record_session_start(const AppState& state, std::string_view publication_id,
                                         SystemTime at = brelm::now(), const SyncChangeHooks& hooks = {});

// The canonical "%Y-%m-%d" day key of a date text ("2024-5-1" gives "2024-05-01"); none when it is not a date.
std::optional<std::string> canonical_day_key(std::string_view activity_date);
// True for 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form in braces, or behind "urn:uuid:".
bool is_uuid_text(std::string_view text);

}  // namespace brelm
