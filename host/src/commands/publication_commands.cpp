// Registrations of the removal and metadata commands (see publication_commands.hpp). Removal runs on the blocking
// pool: it deletes rows, refreshes page-note images and removes the managed folder. Removing records no outbox
// event; the deleted-publication history it writes is what a later import of the same file offers to restore.
#include "commands/publication_commands.hpp"

#include <memory>

#include "app/note_page_sources.hpp"
#include "commands/command_helpers.hpp"
#include "commands/library_change_notices.hpp"
#include "content/content_cache.hpp"
#include "db/publication_edits.hpp"
#include "db/publication_removal.hpp"

namespace brelm {
namespace {

// Drops the cached content first, so a reader opened later never sees the removed book's text.
LibraryResult<void> remove_one(const AppState& state, const std::string& publication_id) {
  remove_cached_content(state, publication_id);
  return remove_publication_from_library(state, publication_id, note_page_sources());
}

// Removes the ids in order, naming each once it is gone. The first failure stops: the ones before it stay removed,
// the rest are untouched.
PoolStart claimed_removal(CommandContext& ctx, std::vector<std::string> publication_ids) {
  auto claim = claim_publications_for_edit(*ctx.state, publication_ids);
  if (!claim) return PoolStart{{}, CommandOutcome::failure_text(claim.error())};
  auto held = std::make_shared<PublicationClaim>(std::move(*claim));
  return PoolStart{[held, state = *ctx.state, events = ctx.events, ids = std::move(publication_ids)] {
                     for (const auto& id : ids) {
                       if (auto removed = remove_one(state, id); !removed)
                         return CommandOutcome::failure(removed.error());
                       emit_publication_invalidated(events, id);
                     }
                     return CommandOutcome::null();
                   },
                   std::nullopt};
}

CommandOutcome update_publication_metadata(CommandContext& ctx, const CommandArgs& args) {
  const std::string& publication_id = args.text("publicationId");
  auto claim = claim_publications_for_edit(*ctx.state, {publication_id});
  if (!claim) return CommandOutcome::failure_text(claim.error());
  if (auto renamed = rename_publication(*ctx.state, publication_id, args.optional_text("userTitle"),
                                        args.optional_text("userAuthor"));
      !renamed)
    return CommandOutcome::failure(renamed.error());
  emit_publication_invalidated(ctx.events, publication_id);
  wake_sync_worker(ctx);
  return CommandOutcome::null();
}

}  // namespace

void add_publication_commands(CommandRegistry& r) {
  r.add_pool("remove_publication", NEEDS_STATE | NEEDS_WORKER, PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                                                 return claimed_removal(ctx, {args.text("publicationId")});
                                               },
                                               wake_sync_worker_on_success});
  r.add_pool("remove_publications", NEEDS_STATE | NEEDS_WORKER, PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                                                  return claimed_removal(ctx, args.texts("publicationIds"));
                                                },
                                                wake_sync_worker_on_success});
  r.add_sync("update_publication_metadata", NEEDS_STATE | NEEDS_WORKER, update_publication_metadata);
}

}  // namespace brelm
