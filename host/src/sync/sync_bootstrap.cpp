// The first-sync bootstrap exchange, and the first-sync store this build runs with.
#include <boost/json.hpp>
#include <optional>

#include "reader_api/sync_requests.hpp"
#include "sync/conflict_auto_resolution.hpp"
#include "sync/first_sync_appliers.hpp"
#include "sync/first_sync_confirmation.hpp"
#include "sync/first_sync_cursor.hpp"
#include "sync/first_sync_staging.hpp"
#include "sync/snapshot_spool.hpp"
#include "sync/sync_failure.hpp"
#include "sync/sync_pass.hpp"
#include "sync/sync_service.hpp"

namespace brelm {
// Runs one bootstrap exchange of a reader account: it obtains a bootstrap id, streams the server's
// snapshot into a spool, stages the spooled rows with the cursor and confirms them.
// `sync_bootstrap` reaches the local store through the functions of the engine's `FirstSyncStore`,
// and the function here fills that table with the sync store's own operations. The id must exist
// before the stream starts, and staging must succeed without filename conflicts before
// confirmation. Interface events go out last, once the confirmation has succeeded.
FirstSyncStore default_first_sync_store() {
  FirstSyncStore store;
  store.begin_bootstrap = begin_bootstrap;
  store.reset_sync_cursor = reset_sync_cursor;
  store.load_preference_choice = load_preference_choice;
  store.stage_bootstrap_snapshot = [](const AppState& state, std::string_view account, const SnapshotRows& snapshot,
                                      std::int64_t cursor) -> LibraryResult<StagedBootstrap> {
    auto summary = stage_bootstrap_rows(state, account, snapshot, cursor);
    if (!summary) return summary.error();
    // The engine reads no more of the summary than how many filename conflicts it holds, so the
    // conflicts themselves are dropped here.
    return StagedBootstrap{summary->filename_conflicts.size()};
  };
  store.auto_confirm_bootstrap = auto_confirm_bootstrap;
  store.auto_resolve_sync_conflicts = [](const AppState& state,
                                         std::string_view account) -> LibraryResult<std::uint64_t> {
    auto settled = auto_resolve_sync_conflicts(state, account);
    if (!settled) return settled.error();
    return std::uint64_t{*settled};
  };
  return store;
}

// Answers true once the snapshot is confirmed, and false when it was staged but filename conflicts
// keep it from being confirmed.
ReaderApiResult<bool> sync_bootstrap(const SyncPassContext& ctx, const std::string& token, const std::string& client_id,
                                     bool full_resync) {
  const FirstSyncStore& store = ctx.engine->first_sync;
  const std::string& account = ctx.ticket.account_id;
  std::string choice = "LOCAL";
  // Starts as an error, so a store without the function needed below falls through to the check
  // after the branches instead of streaming without an id.
  LibraryResult<std::string> bootstrap_id = LibraryError::other("LOCAL_FIRST_SYNC_UNAVAILABLE");
  if (!full_resync) {
    if (store.begin_bootstrap) bootstrap_id = store.begin_bootstrap(ctx.state, account);
  } else {
    // The choice is read before the reset, so a failed read returns with the cursor and the
    // confirmation untouched.
    if (store.load_preference_choice) {
      auto stored = store.load_preference_choice(ctx.state, account);
      if (!stored) return to_local_sync_error(stored.error());
      choice = *stored;
    }
    if (store.reset_sync_cursor) bootstrap_id = store.reset_sync_cursor(ctx.state, account);
  }
  if (!bootstrap_id) return to_local_sync_error(bootstrap_id.error());
  if (!store.stage_bootstrap_snapshot || !store.auto_confirm_bootstrap) {
    return make_reader_api_error("LOCAL_FIRST_SYNC_UNAVAILABLE", true);
  }

  auto client = client_within_deadline(ctx);
  if (!client) return client.error();
  // The snapshot goes to a scratch file beside the database as it arrives; memory holds one change at a time.
  auto spool = SnapshotSpool::open(ctx.state.data_root);
  if (!spool) return to_local_sync_error(spool.error());
  std::optional<LibraryError> spool_failure;
  bool notes_changed = false;
  bool preferences_changed = false;
  // The two flags are gathered while the changes pass by, as the events at the end depend on them.
  // A failed append answers false to stop the stream and keeps its error outside the callback.
  auto answer = stream_bootstrap(*client, token, client_id, *bootstrap_id, [&](RemoteChange&& change) {
    notes_changed = notes_changed || change.entity_type == "ANNOTATION";
    preferences_changed = preferences_changed || change.entity_type == "PREFERENCE";
    auto kept = spool->append(change);
    if (!kept) spool_failure = kept.error();
    return static_cast<bool>(kept);
  });
  // Checked ahead of `answer`, so the local cause is reported whatever the stopped stream
  // returned.
  if (spool_failure) return to_local_sync_error(*spool_failure);
  if (!answer) return answer.error();
  // Both checks follow the long download and precede staging, so if either fails, nothing of this
  // snapshot is staged.
  if (auto same = check_account_unchanged(ctx, token); !same) return same.error();
  if (auto in_time = check_deadline(ctx); !in_time) return in_time.error();
  auto staged = store.stage_bootstrap_snapshot(ctx.state, account, spool->rows(), answer->cursor);
  if (!staged) return to_local_sync_error(staged.error());
  // Returns before confirmation and without events: the rows stay staged.
  if (staged->filename_conflict_count > 0) return false;
  if (auto confirmed = store.auto_confirm_bootstrap(ctx.state, account, choice); !confirmed) {
    return to_local_sync_error(confirmed.error());
  }
  if (notes_changed) emit_sync_event(ctx.events, "reader-notes-changed", R"({"noteId":"*"})");
  if (preferences_changed) publish_synced_preferences(ctx.events, ctx.state);
  return true;
}

}  // namespace brelm
