// Registrations of the shelf commands (see shelf_commands.hpp). Shelf create, rename and delete take no claim;
// membership changes claim their publications first, so they never run while a publication is open in the reader
// window, imported over, edited or exported.
#include "commands/shelf_commands.hpp"

#include <algorithm>
#include <optional>

#include <boost/json/value.hpp>

#include "commands/command_helpers.hpp"
#include "commands/library_change_notices.hpp"
#include "db/shelf_memberships.hpp"
#include "db/shelves.hpp"

namespace brelm {
namespace {

using MembershipWrite = std::function<LibraryResult<void>(const AppState&)>;

// Claims the publications, runs the write and, once it is committed, names each publication in the given order
// and wakes the sync loop. A refused claim writes and emits nothing.
CommandOutcome claimed_membership_change(CommandContext& ctx, const std::vector<std::string>& publication_ids,
                                         const MembershipWrite& write) {
  auto claim = claim_publications_for_edit(*ctx.state, publication_ids);
  if (!claim) return CommandOutcome::failure_text(claim.error());
  if (auto written = write(*ctx.state); !written) return CommandOutcome::failure(written.error());
  emit_publications_invalidated(ctx.events, publication_ids);
  wake_sync_worker(ctx);
  return CommandOutcome::null();
}

// The largest page a caller gets, whatever it asks for.
constexpr std::uint64_t SHELF_PAGE_MAX = 5'000;

// The whole listing, or one page of it when the caller asks for one ("limit", with "offset" from 0): this runs on
// the interface thread, and a synced library may hold a hundred thousand shelves.
CommandOutcome list_shelves(CommandContext& ctx, const CommandArgs& args) {
  const auto& limit = args.optional_json("limit");
  const auto& offset = args.optional_json("offset");
  if (!limit && !offset) return record_or_failure(query_shelves(ctx.state->database_path));
  const auto page_size = limit ? count_of(*limit) : std::nullopt;
  const auto skipped = offset ? count_of(*offset) : std::optional<std::uint64_t>(0);
  if (!page_size || *page_size == 0 || !skipped) return CommandOutcome::failure_text("SHELF_PAGE_INVALID");
  return record_or_failure(
      query_shelf_page(ctx.state->database_path, *skipped, std::min(*page_size, SHELF_PAGE_MAX)));
}

CommandOutcome create_shelf(CommandContext& ctx, const CommandArgs& args) {
  auto shelf = insert_shelf(ctx.state->database_path, args.text("name"), args.text("publicationType"),
                            args.text("icon"), args.text("color"));
  if (!shelf) return CommandOutcome::failure(shelf.error());
  wake_sync_worker(ctx);
  return CommandOutcome::record(*shelf);
}

CommandOutcome update_shelf(CommandContext& ctx, const CommandArgs& args) {
  const std::string& shelf_id = args.text("shelfId");
  if (auto updated = update_shelf_row(ctx.state->database_path, shelf_id, args.text("name"), args.text("icon"),
                                      args.text("color"));
      !updated)
    return CommandOutcome::failure(updated.error());
  // The rename stays committed when the members cannot be read; the sync loop is then not woken.
  auto members = list_shelf_member_ids(ctx.state->database_path, shelf_id);
  if (!members) return CommandOutcome::failure(members.error());
  emit_publications_invalidated(ctx.events, *members);
  wake_sync_worker(ctx);
  return CommandOutcome::null();
}

CommandOutcome delete_shelf(CommandContext& ctx, const CommandArgs& args) {
  const std::string& shelf_id = args.text("shelfId");
  // The members are read first: once the shelf is deleted nothing names them any more.
  auto members = list_shelf_member_ids(ctx.state->database_path, shelf_id);
  if (!members) return CommandOutcome::failure(members.error());
  if (auto deleted = soft_delete_shelf(ctx.state->database_path, shelf_id); !deleted)
    return CommandOutcome::failure(deleted.error());
  emit_publications_invalidated(ctx.events, *members);
  wake_sync_worker(ctx);
  return CommandOutcome::null();
}

CommandOutcome add_publication_to_shelf(CommandContext& ctx, const CommandArgs& args) {
  const std::string& publication_id = args.text("publicationId");
  return claimed_membership_change(ctx, {publication_id}, [&](const AppState& state) {
    return insert_shelf_membership(state.database_path, publication_id, args.text("shelfId"));
  });
}

CommandOutcome move_publication_to_shelf(CommandContext& ctx, const CommandArgs& args) {
  const std::string& publication_id = args.text("publicationId");
  return claimed_membership_change(ctx, {publication_id}, [&](const AppState& state) {
    return replace_shelf_membership(state.database_path, publication_id, args.optional_text("shelfId"));
  });
}

CommandOutcome move_publications_to_shelf(CommandContext& ctx, const CommandArgs& args) {
  const auto& publication_ids = args.texts("publicationIds");
  return claimed_membership_change(ctx, publication_ids, [&](const AppState& state) {
    return replace_shelf_memberships(state.database_path, publication_ids, args.optional_text("shelfId"));
  });
}

}  // namespace

void add_shelf_commands(CommandRegistry& r) {
  r.add_sync("list_shelves", NEEDS_STATE, list_shelves);
  r.add_sync("create_shelf", NEEDS_STATE | NEEDS_WORKER, create_shelf);
  r.add_sync("update_shelf", NEEDS_STATE | NEEDS_WORKER, update_shelf);
  r.add_sync("delete_shelf", NEEDS_STATE | NEEDS_WORKER, delete_shelf);
  r.add_sync("add_publication_to_shelf", NEEDS_STATE | NEEDS_WORKER, add_publication_to_shelf);
  r.add_sync("move_publication_to_shelf", NEEDS_STATE | NEEDS_WORKER, move_publication_to_shelf);
  r.add_sync("move_publications_to_shelf", NEEDS_STATE | NEEDS_WORKER, move_publications_to_shelf);
}

}  // namespace brelm
