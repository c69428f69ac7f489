// Registrations of the roaming preference commands (see preference_commands.hpp). All three run on the blocking
// pool; the store serialises writes from both windows by its immediate transactions.
#include "commands/preference_commands.hpp"

#include <boost/json.hpp>

#include "commands/command_helpers.hpp"
#include "commands/library_change_notices.hpp"
#include "db/roaming_preference_store.hpp"

namespace brelm {
namespace {

CommandOutcome json_or_failure(const LibraryResult<boost::json::value>& result) {
  if (!result) return CommandOutcome::failure(result.error());
  return CommandOutcome::json(*result);
}

}  // namespace

void add_preference_commands(CommandRegistry& r) {
  r.add_pool("load_roaming_preferences", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return json_or_failure(read_roaming_preferences(s));
             }));
  // The first import of what the interface kept before the document existed; a second call gets the stored values.
  r.add_pool("initialize_roaming_preferences", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{state_job([](const AppState& s, const CommandArgs& args) {
                           return json_or_failure(import_local_preferences(s, args.json("values")));
                         }).start,
                         wake_sync_worker_on_success});
  r.add_pool("save_roaming_preference_field", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{state_job([](const AppState& s, const CommandArgs& args) {
                           auto saved = save_roaming_preferences(s, args.text("field"), args.json("value"),
                                                                 args.json("fieldClocks"));
                           if (!saved) return CommandOutcome::failure(saved.error());
                           return CommandOutcome::null();
                         }).start,
                         wake_sync_worker_on_success});
}

}  // namespace brelm
