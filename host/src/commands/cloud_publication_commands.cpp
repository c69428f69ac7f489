// Cloud catalogue command bodies (see cloud_publication_commands.hpp).
#include "commands/cloud_publication_commands.hpp"

#include <boost/json.hpp>

#include "cloud/cloud_catalogue.hpp"
#include "cloud/cloud_projections.hpp"
#include "commands/command_helpers.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

namespace {

template <class T>
CommandOutcome answer_of(const JobResult<LibraryResult<T>>& r) {
  if (!r) return CommandOutcome::failure_text(r.error());
  if (!*r) return CommandOutcome::failure((*r).error());
  if constexpr (std::is_void_v<T>) {
    return CommandOutcome::null();
  } else {
    return CommandOutcome::json(boost::json::value(**r));
  }
}

template <class Job>
Task<CommandOutcome> run_job(CommandContext ctx, Job job) {
  auto pending = ctx.runtime->run_blocking(std::move(job));
  auto result = co_await std::move(pending);
  co_return answer_of(result);
}

}  // namespace

void add_cloud_publication_commands(CommandRegistry& r) {
  add_cloud_publication_commands(
      r, CloudCatalogueServices{std::string(DEFAULT_READER_API_BASE_URL), system_account_token_store()});
}

void add_cloud_publication_commands(CommandRegistry& r, CloudCatalogueServices services) {
  r.add_pool("list_cloud_publication_projections", state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(list_cloud_publication_projections(s));
             }));
  r.add_async("cache_cloud_publication_covers", [services](CommandContext ctx, CommandArgs) {
    auto job = [services, state = *ctx.state] {
      return cache_cloud_publication_covers(state, services.tokens, services.base_url);
    };
    return run_job(std::move(ctx), std::move(job));
  });
  r.add_async("delete_reader_cloud_publication", [services](CommandContext ctx, CommandArgs args) {
    auto job = [services, state = *ctx.state, id = args.text("cloudPublicationId")] {
      return delete_reader_cloud_publication(state, services.tokens, services.base_url, id);
    };
    return run_job(std::move(ctx), std::move(job));
  });
}

}  // namespace brelm
