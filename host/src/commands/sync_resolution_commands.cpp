// Registrations of the first-sync confirmation (see sync_resolution_commands.hpp).
#include "commands/sync_resolution_commands.hpp"

#include "account/account_cache.hpp"
#include "commands/command_helpers.hpp"
#include "commands/reader_window_commands.hpp"
#include "core/host_events.hpp"
#include "core/records/sync_records.hpp"
#include "db/publication_records.hpp"
#include "db/reading_progress.hpp"
#include "sync/conflict_resolution.hpp"
#include "sync/first_sync_confirmation.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/sync_conflict_list.hpp"

namespace brelm {

namespace {

using PublishPreferences = std::function<void(HostEvents*, const AppState&)>;

// Applies the user's first-sync choices to the active account. The account lookup has two negative
// answers: an error means the store could not be read, an empty value means no account is active,
// and each gets its own failure.
CommandOutcome confirm_bootstrap(const AppState& state, const ConfirmBootstrapInput& input) {
  auto account = load_active_account_id(state);
  if (!account) return CommandOutcome::failure(account.error());
  if (!*account) return CommandOutcome::failure_text(std::string(BOOTSTRAP_NO_ACCOUNT));
  auto confirmed = apply_confirmed_bootstrap(state, **account, input.local_publication_ids, input.preference_choice,
                                             input.publication_decisions);
  if (!confirmed) return CommandOutcome::failure(confirmed.error());
  return CommandOutcome::null();
}

// Answered by the four conflict settlements when no account is active; the first-sync confirmation
// uses BOOTSTRAP_NO_ACCOUNT instead.
constexpr const char* NO_ACCOUNT_TEXT = "当前没有 Reader 账号";

// Taking the cloud position of the book open in the reader moves the reader there.
LibraryResult<std::optional<ReaderOpenPayload>> reader_open_after(const AppState& state, std::string_view account_id,
                                                                  const std::string& cloud_id) {
  // The id is copied out within this one statement, so the database reads below work on a snapshot
  // and do not hold on to what lock() returned. A state without the shared slot counts as no open
  // book.
  const auto open = state.current_reader_publication ? *state.current_reader_publication->lock()
                                                     : std::optional<std::string>();
  if (!open) return std::optional<ReaderOpenPayload>{};
  auto db = open_connection(state);
  if (!db) return db.error();
  // The conflict names a cloud publication while the reader holds a local id, so the two can only
  // be matched through the account's binding. Without this test, settling a conflict of one book
  // would move the reader while it shows another.
  auto bound = publication_binding_exists_for_view(*db, account_id, *open, cloud_id);
  if (!bound) return bound.error();
  // An empty payload means there is nothing to reopen; it is a success, not an error.
  if (!*bound) return std::optional<ReaderOpenPayload>{};
  auto summary = get_publication_summary(state, *open);
  if (!summary) return summary.error();
  auto progress = get_reading_progress(state.database_path, *open);
  if (!progress) return progress.error();
  // A book whose summary or progress is missing cannot be described to the reader, so the reader
  // is left where it is.
  if (!*summary || !*progress) return std::optional<ReaderOpenPayload>{};
  // The values are given by position and must follow the field order of ReaderOpenPayload. The
  // locator comes from the progress read just above, after the settlement, so it is the position
  // now stored.
  ReaderOpenPayload payload{*open,          (*summary)->title,        (*summary)->author, (*summary)->format,
                            std::nullopt,   (*progress)->locator_json, publication_fingerprint(**summary)};
  if ((*summary)->cover_path) payload.cover_path = std::filesystem::path(*(*summary)->cover_path);
  return std::optional<ReaderOpenPayload>(std::move(payload));
}

// Works in three steps whose order matters: find which cloud publication the conflict concerns,
// settle it, then build the reader payload from the stored result. Building the payload before
// settling would send the reader to the old position.
CommandOutcome resolve_progress(const AppState& state, HostEvents* events, const std::string& conflict_id,
                                const std::string& resolution) {
  auto account = load_active_account_id(state);
  if (!account) return CommandOutcome::failure(account.error());
  if (!*account) return CommandOutcome::failure_text(NO_ACCOUNT_TEXT);
  // Looked up while the conflict is still among the pending ones. The inner block ends the
  // connection's scope before the settlement starts.
  std::optional<std::string> cloud_id;
  {
    auto db = open_connection(state);
    if (!db) return CommandOutcome::failure(db.error());
    auto pending = load_sync_conflicts(*db, **account);
    if (!pending) return CommandOutcome::failure(pending.error());
    // An unknown conflict id leaves cloud_id empty. That is not refused here:
    // resolve_progress_conflict still gets the id and decides, and only the reopening is skipped.
    for (const auto& c : *pending)
      if (c.conflict_id == conflict_id) cloud_id = c.entity_id;
  }
  if (auto done = resolve_progress_conflict(state, **account, conflict_id, resolution); !done)
    return CommandOutcome::failure(done.error());
  // Only "REMOTE" can move the reader. With any other accepted word the settlement is complete
  // here and no event is sent.
  if (resolution != "REMOTE" || !cloud_id) return CommandOutcome::null();
  auto payload = reader_open_after(state, **account, *cloud_id);
  // The settlement has already been made at this point, so an error in preparing the payload is
  // reported without undoing it.
  if (!payload) return CommandOutcome::failure(payload.error());
  // The event is emitted from the pool job itself, before the command's after-step wakes the sync
  // loop. The events pointer may be null, and then the settlement simply goes unannounced.
  if (*payload && events) events->emit("reader-open", write_record_text(**payload));
  return CommandOutcome::null();
}

// The resolution word and the optional merged text are passed on unchecked;
// resolve_annotation_conflict alone judges whether they fit together.
CommandOutcome resolve_annotation(const AppState& state, const std::string& conflict_id,
                                  const std::string& resolution, const std::optional<std::string>& merged) {
  auto account = load_active_account_id(state);
  if (!account) return CommandOutcome::failure(account.error());
  if (!*account) return CommandOutcome::failure_text(NO_ACCOUNT_TEXT);
  if (auto done = resolve_annotation_conflict(state, **account, conflict_id, resolution, merged); !done)
    return CommandOutcome::failure(done.error());
  return CommandOutcome::null();
}

// Settles in the store only: unlike the progress settlement, it sends the reader no event.
CommandOutcome resolve_publication(const AppState& state, const std::string& conflict_id,
                                   const std::string& resolution) {
  auto account = load_active_account_id(state);
  if (!account) return CommandOutcome::failure(account.error());
  if (!*account) return CommandOutcome::failure_text(NO_ACCOUNT_TEXT);
  if (auto done = resolve_publication_conflict(state, **account, conflict_id, resolution); !done)
    return CommandOutcome::failure(done.error());
  return CommandOutcome::null();
}

// The preference document is settled by its field clocks alone; a caller that asks for anything else (another
// resolution word, per-field choices) is refused rather than told its choice was made.
CommandOutcome resolve_preference(const AppState& state, const std::string& conflict_id,
                                  const std::string& resolution, bool has_choices) {
  // Tested before the account is loaded, so an unsupported request gets this answer even when no
  // account is active.
  if (resolution != "AUTO" || has_choices) return CommandOutcome::failure_text(SYNC_CONFLICT_UNSUPPORTED_TEXT);
  auto account = load_active_account_id(state);
  if (!account) return CommandOutcome::failure(account.error());
  if (!*account) return CommandOutcome::failure_text(NO_ACCOUNT_TEXT);
  if (auto done = resolve_preference_conflict(state, **account, conflict_id); !done)
    return CommandOutcome::failure(done.error());
  return CommandOutcome::null();
}

// The context, arguments and publisher are taken by value because a coroutine keeps its parameters
// in its own frame. They stay valid across the co_await, which captures of the registering lambda
// would not guarantee.
Task<CommandOutcome> preference_body(CommandContext ctx, CommandArgs args, PublishPreferences publish) {
  const auto& choices = args.optional_json("choices");
  // Explicit JSON null counts as no choices. With resolution "AUTO", an absent or null "choices"
  // gives has_choices false and goes ahead, while an empty object {} gives true and is refused.
  // The flag is computed here, so the job needs no reference into args.
  auto pending = ctx.runtime->run_blocking(
      [state = *ctx.state, id = args.text("conflictId"), resolution = args.text("resolution"),
       has_choices = choices && !choices->is_null()] { return resolve_preference(state, id, resolution, has_choices); });
  auto result = co_await std::move(pending);
  // Two layers can fail: the outer result says whether the pool delivered an outcome at all, and
  // the outcome inside says whether the settlement succeeded. Both must pass before anything is
  // announced.
  if (!result) co_return CommandOutcome::failure_text(result.error());
  CommandOutcome outcome = std::move(*result);
  if (!outcome.ok()) co_return outcome;
  // Published only after the settlement succeeded, so the windows are not told of preferences that
  // were not stored. An empty publisher is skipped, but the sync loop is woken all the same.
  if (publish) publish(ctx.events, *ctx.state);
  wake_sync_worker(ctx);
  co_return outcome;
}

}  // namespace

void add_sync_resolution_commands(CommandRegistry& r, PublishPreferences publish) {
  r.add_record<ConfirmBootstrapInput>();
  r.add_pool("confirm_reader_bootstrap", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           return PoolStart{[state = *ctx.state, input = args.record<ConfirmBootstrapInput>("input")] {
                             return confirm_bootstrap(state, input);
                           }};
                         },
                         [publish](CommandContext& ctx, CommandOutcome& outcome) {
                           // The after-step runs for failures too, so it has to leave early to
                           // avoid announcing a confirmation that was not applied.
                           if (!outcome.ok()) return;
                           wake_sync_worker(ctx);
                           // One confirmation covers a list of publications, so the event carries
                           // "*" instead of the id of a single note.
                           if (ctx.events) ctx.events->emit("reader-notes-changed", R"({"noteId":"*"})");
                           if (publish) publish(ctx.events, *ctx.state);
                         }});
  r.add_pool("resolve_reader_publication_conflict", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           return PoolStart{[state = *ctx.state, id = args.text("conflictId"),
                                             resolution = args.text("resolution")] {
                             return resolve_publication(state, id, resolution);
                           }};
                         },
                         wake_sync_worker_on_success});
  // This lambda is not a coroutine itself; it passes a copy of the publisher into preference_body,
  // whose frame then owns it.
  r.add_async("resolve_reader_preference_conflict", NEEDS_STATE | NEEDS_WORKER, [publish](CommandContext ctx, CommandArgs args) {
    return preference_body(std::move(ctx), std::move(args), publish);
  });
  r.add_pool("resolve_reader_progress_conflict", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           // The events pointer is captured as well because resolve_progress may
                           // emit "reader-open" from inside the job.
                           return PoolStart{[state = *ctx.state, events = ctx.events, id = args.text("conflictId"),
                                             resolution = args.text("resolution")] {
                             return resolve_progress(state, events, id, resolution);
                           }};
                         },
                         wake_sync_worker_on_success});
  r.add_pool("resolve_reader_annotation_conflict", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                           return PoolStart{[state = *ctx.state, id = args.text("conflictId"),
                                             resolution = args.text("resolution"),
                                             merged = args.optional_text("mergedNoteText")] {
                             return resolve_annotation(state, id, resolution, merged);
                           }};
                         },
                         [](CommandContext& ctx, CommandOutcome& outcome) {
                           // Does more than the plain wake used by the progress and publication
                           // settlements: the notes event is sent too, since an annotation's text
                           // may have changed.
                           if (!outcome.ok()) return;
                           wake_sync_worker(ctx);
                           if (ctx.events) ctx.events->emit("reader-notes-changed", R"({"noteId":"*"})");
                         }});
}

}  // namespace brelm
