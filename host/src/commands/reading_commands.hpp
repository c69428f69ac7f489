// The reader window's reading-progress and reading-time commands, and the two lists behind the statistics views:
// "save_reading_progress", "record_reading_time", "list_reading_statistics" and "list_reading_activities". Each runs
// its database work as one job on the blocking pool; the two writers wake the sync loop after a success.
#pragma once

#include <string>
#include <string_view>

#include "app/command_registry.hpp"
#include "db/reading_progress.hpp"

namespace brelm {

void add_reading_commands(CommandRegistry& r);

// The content side's normalisation of a stored reading position, in the form the progress store takes.
ProgressLocator normalize_progress_locator(std::string_view publication_type, std::string_view format,
                                           std::string_view locator_json, double progression);

// Counts the start of a reading session (no time, one session, today's local date) on the blocking pool without
// being awaited: opening a publication in the reader calls it. A success wakes the sync loop; a failure only means
// the session is not counted, so it is dropped.
void start_reading_session(Runtime& runtime, const AppState& state, const SyncWorker& worker,
                           std::string publication_id);

// Marks the publication opened now (it rises in the library's recently-read order) on the blocking pool without
// being awaited; a failure leaves the order as it was, so it is dropped.
void mark_reading_opened(Runtime& runtime, const AppState& state, std::string publication_id);

}  // namespace brelm
