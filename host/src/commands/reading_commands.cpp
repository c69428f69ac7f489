// Registrations of the reading commands (see reading_commands.hpp). The storage rules (the skip of a repeated
// position, the one-hour cap, submission receipts) live in the database services; these bodies only hand the
// arguments over and wake the sync loop once something may have been recorded.
#include "commands/reading_commands.hpp"

#include <utility>

#include "commands/command_helpers.hpp"
#include "core/records/content_records.hpp"
#include "core/records/notes_records.hpp"
#include "db/reading_progress.hpp"
#include "db/reading_statistics.hpp"
#include "db/reading_time.hpp"
#include "formats/locator.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

// A LibraryResult<void> carries no value, so the page learns that the write succeeded or why it
// failed, but not whether a row was actually written.
CommandOutcome reading_null_or_failure(const LibraryResult<void>& result) {
  if (!result) return CommandOutcome::failure(result.error());
  return CommandOutcome::null();
}

}  // namespace

// Handed to upsert_reading_progress as a callback, so the store can normalise a locator without
// calling the format code by name. Both the rewritten locator and the relocation flag come from
// the one normalize_locator call and must stay together, since the flag speaks about that locator.
ProgressLocator normalize_progress_locator(std::string_view publication_type, std::string_view format,
                                           std::string_view locator_json, double progression) {
  NormalizedLocator n =
      normalize_locator(publication_type, format, std::nullopt, locator_json, progression, std::nullopt);
  return ProgressLocator{std::move(n.locator_json), n.relocation_required};
}

// The two input records are registered next to the commands whose bodies fetch them by type
// through args.record.
void add_reading_commands(CommandRegistry& r) {
  r.add_record<SaveProgressInput>();
  r.add_record<RecordReadingTimeInput>();

  r.add_pool("save_reading_progress", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           // The job runs later on the pool, while ctx and args are only
                           // references lent to this starting step. Everything the job needs is
                           // therefore copied into its captures; a reference captured here could
                           // dangle.
                           return PoolStart{[database = ctx.state->database_path,
                                             input = args.record<SaveProgressInput>("input"),
                                             occurred_at = args.optional_text("occurredAt")] {
                             return reading_null_or_failure(
                                 upsert_reading_progress(database, input, occurred_at, normalize_progress_locator));
                           }};
                         },
                         wake_sync_worker_on_success});

  r.add_pool(
      "record_reading_time", NEEDS_STATE | NEEDS_WORKER,
      PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                    // Here the whole state is copied, because record_reading_session takes an
                    // AppState and not just the database path.
                    return PoolStart{[state = *ctx.state, input = args.record<RecordReadingTimeInput>("input"),
                                      submission_id = args.optional_text("submissionId"),
                                      occurred_at = args.optional_text("occurredAt")] {
                      return reading_null_or_failure(record_reading_session(state, input, submission_id, occurred_at));
                    }};
                  },
                  wake_sync_worker_on_success});

  // The two listings write nothing, so they neither require the worker nor have a step that wakes
  // it.
  r.add_pool("list_reading_statistics", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(query_reading_statistics(s));
             }));
  r.add_pool("list_reading_activities", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(query_activity_days(s));
             }));
}

void start_reading_session(Runtime& runtime, const AppState& state, const SyncWorker& worker,
                           std::string publication_id) {
  // The caller's references may be gone when the job runs, so the state and the wake handle are
  // copied and the id is moved in. The handle is tested because it may be null, and a failed
  // record_session_start short-circuits before the notify.
  runtime.post_blocking([state, wake = worker.wake, id = std::move(publication_id)] {
    if (record_session_start(state, id) && wake) wake->notify();
  });
}

void mark_reading_opened(Runtime& runtime, const AppState& state, std::string publication_id) {
  // The time is taken when the job is posted, not when it runs. A book opened at 10:00:00 whose
  // job waits three seconds for a free thread is still marked 10:00:00, and two quick openings
  // keep their times in order even if their jobs do not.
  runtime.post_blocking([database = state.database_path, id = std::move(publication_id), at = now_rfc3339_utc()] {
    (void)mark_publication_opened(database, id, at);
  });
}

}  // namespace brelm
