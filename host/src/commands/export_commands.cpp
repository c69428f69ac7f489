/*
 * Registers the commands that start and cancel a publication export and save the share picture. A
 * start runs on the blocking pool with a set of callbacks through which the export service posts
 * further work, sends events and asks for free space. Both commands that write to a path from the
 * page depend on the user's grant for it.
 */
#include "commands/export_commands.hpp"

#include <boost/json.hpp>

#include "commands/command_helpers.hpp"
#include "core/host_events.hpp"
#include "notes/export_service.hpp"
#include "notes/share_image.hpp"
#include "platform/files.hpp"

namespace brelm {

void add_export_commands(CommandRegistry& r) {
  r.add_pool("start_publication_export", NEEDS_STATE, PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                                                       // The callbacks capture the runtime and events by
                                                       // value and not the context, which is only a
                                                       // parameter of this step, while the job and the work
                                                       // it posts run later.
                                                       ExportServices services{
                                                           [runtime = ctx.runtime](std::function<void()> job) {
                                                             runtime->post_blocking(std::move(job));
                                                           },
                                                           [events = ctx.events](std::string_view e, std::string p) {
                                                             events->emit(e, std::move(p));
                                                           },
                                                           free_space_bytes};
                                                       return PoolStart{[state = *ctx.state, args, services] {
                                                         // The folder lies outside the data root: the user must
                                                         // have picked it in this run.
                                                         const std::filesystem::path directory(args.text("directory"));
                                                         // Stricter than may_read_user_path: a folder inside
                                                         // the data root is refused too unless it was
                                                         // granted. Checked first, so a refused folder starts
                                                         // no export.
                                                         if (!is_path_granted_by_user(directory))
                                                           return CommandOutcome::failure_text(EXPORT_DESTINATION_INVALID);
                                                         auto task = start_publication_export(
                                                             state, args.text("publicationId"), directory, services);
                                                         if (!task) return CommandOutcome::failure(task.error());
                                                         return CommandOutcome::json(boost::json::string(*task));
                                                       }};
                                                     },
                                                     {}});
  r.add_sync("cancel_publication_export", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    // The answer is null whatever the cancel found, so it does not tell the caller whether a task
    // was stopped.
    cancel_publication_export(*ctx.state, args.text("taskId"));
    return CommandOutcome::null();
  });
  r.add_sync("save_reading_stats_image", NEEDS_NOTHING, [](CommandContext&, const CommandArgs& args) {
    // The grant check is handed over as a function, so unlike the export above, this handler does
    // not test the path itself.
    auto saved = save_share_image(args.text("path"), args.text("base64Data"), is_path_granted_by_user);
    if (!saved) return CommandOutcome::failure(saved.error());
    return CommandOutcome::null();
  });
}

}  // namespace brelm
