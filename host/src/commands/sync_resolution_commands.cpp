// Registrations of the first-sync confirmation (see sync_resolution_commands.hpp).
#include "commands/sync_resolution_commands.hpp"

#include "app/host_events.hpp"
#include "app/records/sync_records.hpp"
#include "commands/command_helpers.hpp"
#include "sync/account_cache.hpp"
#include "sync/first_sync_confirmation.hpp"

namespace brelm {

namespace {

using PublishPreferences = std::function<void(HostEvents*, const AppState&)>;

CommandOutcome confirm_bootstrap(const AppState& state, const ConfirmBootstrapInput& input) {
  auto account = load_active_account_id(state);
  if (!account) return CommandOutcome::failure(account.error());
  if (!*account) return CommandOutcome::failure_text(std::string(BOOTSTRAP_NO_ACCOUNT));
  auto confirmed = apply_confirmed_bootstrap(state, **account, input.local_publication_ids, input.preference_choice,
                                             input.publication_decisions);
  if (!confirmed) return CommandOutcome::failure(confirmed.error());
  return CommandOutcome::null();
}

}  // namespace

void add_sync_resolution_commands(CommandRegistry& r, PublishPreferences publish) {
  r.add_record<ConfirmBootstrapInput>();
  r.add_pool("confirm_reader_bootstrap",
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           return PoolStart{[state = *ctx.state, input = args.record<ConfirmBootstrapInput>("input")] {
                             return confirm_bootstrap(state, input);
                           }};
                         },
                         [publish](CommandContext& ctx, CommandOutcome& outcome) {
                           if (!outcome.ok()) return;
                           wake_sync_worker(ctx);
                           if (ctx.events) ctx.events->emit("reader-notes-changed", R"({"noteId":"*"})");
                           if (publish) publish(ctx.events, *ctx.state);
                         }});
}

}  // namespace brelm
