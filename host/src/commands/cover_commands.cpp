// Registrations of the cover commands (see cover_commands.hpp). Both run their work on the blocking pool while a
// claim on the publication keeps it from being replaced, exported or opened for editing elsewhere.
#include "commands/cover_commands.hpp"

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "cloud/cover_uploads.hpp"
#include "commands/command_helpers.hpp"
#include "commands/library_change_notices.hpp"
#include "library/covers.hpp"
#include "platform/files.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {
namespace {

using Work = std::function<LibraryResult<std::string>(const AppState&)>;

// Claims the publication, then runs `work` with the claim held until the job has ended; a stored cover is announced
// to both windows before the claim goes.
PoolStart claimed_cover_job(const CommandContext& ctx, const std::string& publication_id, Work work) {
  auto claim = claim_publications_for_edit(*ctx.state, {publication_id});
  if (!claim) return PoolStart{{}, CommandOutcome::failure_text(claim.error())};
  auto held = std::make_shared<PublicationClaim>(std::move(*claim));
  return PoolStart{[held, state = *ctx.state, work = std::move(work), events = ctx.events, publication_id] {
                     auto path = work(state);
                     if (!path) return CommandOutcome::failure(path.error());
                     emit_publication_invalidated(events, publication_id);
                     return CommandOutcome::json(boost::json::string(*path));
                   },
                   std::nullopt};
}

// A cover the user chose goes to the cloud copy of a bound book too; a failure here leaves the local cover as it is.
void queue_cover_for_cloud(Runtime& runtime, const AppState& state, const std::string& publication_id) {
  auto db = open_connection(state);
  if (!db) return;
  auto queued = enqueue_cover_uploads(*db, publication_id);
  if (queued && *queued)
    spawn_cover_upload_pass(runtime, state, system_account_token_store(), configured_reader_api_base_url());
}

}  // namespace

void add_cover_commands(CommandRegistry& r, PathGrantCheck is_granted) {
  r.add_pool("save_publication_cover", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           const auto& raw = args.bytes("bytes");
                           // The type is always told by the bytes; "mimeType" is read by the table and ignored.
                           std::string bytes(raw.begin(), raw.end());
                           return claimed_cover_job(
                               ctx, args.text("publicationId"),
                               [id = args.text("publicationId"), bytes = std::move(bytes),
                                source = args.text("coverSource")](const AppState& state) {
                                 return apply_cover_image(state, id, bytes, source);
                               });
                         },
                         wake_sync_worker_on_success});
  r.add_pool("set_publication_cover_from_path", NEEDS_STATE,
             PoolCommand{[is_granted](CommandContext& ctx, const CommandArgs& args) {
                           const std::filesystem::path path(args.text("path"));
                           if (!may_read_user_path(*ctx.state, is_granted, path))
                             return PoolStart{{}, CommandOutcome::failure_text(COVER_PATH_NOT_GRANTED)};
                           return claimed_cover_job(
                               ctx, args.text("publicationId"),
                               [id = args.text("publicationId"), path, runtime = ctx.runtime](const AppState& state) {
                                 auto stored = apply_user_cover(state, id, path);
                                 if (stored && runtime) queue_cover_for_cloud(*runtime, state, id);
                                 return stored;
                               });
                         },
                         {}});
}

void add_cover_commands(CommandRegistry& r) { add_cover_commands(r, PathGrantCheck()); }

}  // namespace brelm
