/*
 * Answers the settings page in two ways. Small settings, paths and the platform are handled inside
 * the command call itself, while measuring, emptying and resizing the content cache go to the
 * blocking pool with the application state. Each body turns a store error into a failure outcome,
 * and setters without a result to show answer null. None of the commands asks for the sync worker.
 */
#include "commands/settings_commands.hpp"

#include "commands/command_helpers.hpp"
#include "content/content_cache_files.hpp"
#include "core/records/library_records.hpp"
#include "db/app_settings.hpp"
#include "db/library_database.hpp"

namespace brelm {

void add_settings_commands(CommandRegistry& r) {
  // Read from the database each time: the stored value is what the settings page shows.
  r.add_sync("get_close_to_tray", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    // Opening the database and loading the value can fail separately, and each error is passed on
    // as it is, so a failure never looks like a stored "off".
    auto db = open_connection(*ctx.state);
    if (!db) return CommandOutcome::failure(db.error());
    auto stored = load_close_to_tray(*db);
    if (!stored) return CommandOutcome::failure(stored.error());
    return CommandOutcome::json(*stored);
  });
  r.add_sync("set_close_to_tray", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    if (auto stored = store_close_to_tray(*ctx.state, args.flag("enabled")); !stored)
      return CommandOutcome::failure(stored.error());
    return CommandOutcome::null();
  });
  // The paths are derived from the data root alone; no database is opened.
  r.add_sync("get_data_paths", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    return CommandOutcome::record(make_data_paths(ctx.state->data_root));
  });
  // The platform depends on no application state, hence NEEDS_NOTHING.
  r.add_sync("get_app_platform", NEEDS_NOTHING,
             [](CommandContext&, const CommandArgs&) { return CommandOutcome::record(current_app_platform()); });
  r.add_pool("get_cache_info", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(measure_content_cache(s));
             }));
  r.add_pool("clear_content_cache", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(purge_content_cache(s));
             }));
  r.add_pool("set_content_cache_max_mb", NEEDS_STATE,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           // Both bounds are inclusive: MIN_CONTENT_CACHE_MB itself is accepted
                           // and one less is refused. A refusal returns an empty job together with
                           // a finished outcome, so no pool work is described for it.
                           std::uint64_t mb = args.uint("maxMb");
                           // Refused before anything is stored or trimmed.
                           if (mb < MIN_CONTENT_CACHE_MB || mb > MAX_CONTENT_CACHE_MB)
                             return PoolStart{{}, CommandOutcome::failure_text(CACHE_LIMIT_OUT_OF_RANGE)};
                           // The checked number is captured by value, so the job stores exactly
                           // what passed the range test.
                           return PoolStart{[state = *ctx.state, mb] {
                             return record_or_failure(set_content_cache_max_mb(state, mb));
                           }};
                         },
                         {}});
}

}  // namespace brelm
