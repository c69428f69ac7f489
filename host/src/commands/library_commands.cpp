#include "commands/library_commands.hpp"

#include "commands/command_helpers.hpp"
#include "core/records/library_records.hpp"
#include "db/app_settings.hpp"
#include "db/library_listing.hpp"
#include "db/listing_prefetch.hpp"

namespace brelm {

void add_library_commands(CommandRegistry& r) {
  // The whole library in display order; the library page filters and sorts on its own.
  r.add_pool("list_publications", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               // Books the start-up check marks unavailable are listed so from the first listing on.
               s.resource_check->wait();
               // The start's first call usually finds its answer made while the page loaded.
               if (auto kept = startup_listing_prefetch().take(s)) return CommandOutcome::json_text(std::move(*kept));
               auto list = list_publication_summaries_json(s);
               if (!list) return CommandOutcome::failure(list.error());
               return CommandOutcome::json_text(std::move(*list));
             }));
  r.add_pool("take_resource_cleanup_notice", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               // The notice counts what the start-up check marked; it is not given before the check has ended.
               s.resource_check->wait();
               auto count = pop_resource_cleanup_notice(s);
               if (!count) return CommandOutcome::failure(count.error());
               return CommandOutcome::json(*count);
             }));
}

}  // namespace brelm
