// The two read-only lists behind the statistics views: lifetime totals of every publication ever read (removed ones
// included) and the reading of every publication on every local day. Streaks, calendars and charts are worked out
// by the web interface from these.
#pragma once

#include <vector>

#include "core/library_error.hpp"
#include "core/records/notes_records.hpp"

namespace brelm {

struct AppState;

// Most recently read first (times compared as text); cover copies as absolute paths, existing or not.
LibraryResult<std::vector<ReadingStatistic>> query_reading_statistics(const AppState& state);

// Oldest day first, then by publication id.
LibraryResult<std::vector<ReadingActivity>> query_activity_days(const AppState& state);

}  // namespace brelm
