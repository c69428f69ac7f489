// Cloud catalogue command bodies (see cloud_publication_commands.hpp).
#include "commands/cloud_publication_commands.hpp"

#include <boost/json.hpp>

#include "cloud/cloud_catalogue.hpp"
#include "cloud/cloud_projections.hpp"
#include "commands/blocking_answer.hpp"
#include "commands/command_helpers.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

// Registers the catalogue commands, with the configured base URL and the system token store unless
// the caller brings its own services. The list is a state job that is given only the application
// state. Caching covers and deleting copy the state, token store and base URL into a job for
// run_job, whose default form answers with a plain JSON value, or null for a result without one.
void add_cloud_publication_commands(CommandRegistry& r) {
  add_cloud_publication_commands(
      r, CloudCatalogueServices{configured_reader_api_base_url(), system_account_token_store()});
}

void add_cloud_publication_commands(CommandRegistry& r, CloudCatalogueServices services) {
  r.add_pool("list_cloud_publication_projections", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(list_cloud_publication_projections(s));
             }));
  r.add_async("cache_cloud_publication_covers", NEEDS_STATE, [services](CommandContext ctx, CommandArgs) {
    auto job = [services, state = *ctx.state] {
      return cache_cloud_publication_covers(state, services.tokens, services.base_url);
    };
    return run_job(std::move(ctx), std::move(job));
  });
  r.add_async("delete_reader_cloud_publication", NEEDS_STATE, [services](CommandContext ctx, CommandArgs args) {
    // The id is copied into the job, which runs on a pool thread after the handler has returned.
    auto job = [services, state = *ctx.state, id = args.text("cloudPublicationId")] {
      return delete_reader_cloud_publication(state, services.tokens, services.base_url, id);
    };
    return run_job(std::move(ctx), std::move(job));
  });
}

}  // namespace brelm
