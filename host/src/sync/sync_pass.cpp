// The steps of one sync pass, in their order, and the push rounds.
#include "sync/sync_pass.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unordered_set>

#include "db/sync_client_state.hpp"
#include "reader_api/account_requests.hpp"
#include "reader_api/sync_requests.hpp"
#include "sync/activity_capture.hpp"
#include "sync/history_compaction.hpp"
#include "sync/note_capture.hpp"
#include "sync/outbox_batches.hpp"
#include "sync/outbox_events.hpp"
#include "sync/outbox_renumbering.hpp"
#include "sync/position_capture.hpp"
#include "sync/prepared_mutations.hpp"
#include "sync/push_results.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/sync_failure.hpp"
#include "sync/sync_hooks.hpp"
#include "sync/sync_runtime.hpp"
#include "sync/sync_service.hpp"
#include "sync/sync_session.hpp"
#include "sync/sync_staging.hpp"
#include "sync/unbound_links.hpp"

namespace brelm {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A value or the pass's error, with a store failure turned into its sync error.
template <class T>
ReaderApiResult<T> local(LibraryResult<T> r) {
  if (!r) return to_local_sync_error(r.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

#define SYNC_TRY(expr)                  \
  do {                                  \
    if (auto sync_try_ = (expr); !sync_try_) return sync_try_.error(); \
  } while (false)

struct PullFlags {
  bool notes_changed = false;
  bool preferences_changed = false;
};

// Pages until the server says there is no more, or PULL_PAGE_LIMIT pages (`cut_short`): a server that always has
// more must not hold the pass until its time-out. A page that does not move the cursor forward while claiming more
// would be asked for again and again until the time-out, on every pass: it ends the pull as an invalid answer.
ReaderApiResult<void> pull_pages(const SyncPassContext& ctx, const std::string& token, std::int64_t& cursor,
                                 PullFlags* flags, bool& resync_required, bool& cut_short) {
  for (std::uint32_t pages = 0;; ++pages) {
    if (pages == PULL_PAGE_LIMIT) {
      cut_short = true;
      return {};
    }
    auto client = client_within_deadline(ctx);
    if (!client) return client.error();
    auto page = pull_changes(*client, token, cursor);
    if (!page) {
      if (page.error().error_key == "FULL_RESYNC_REQUIRED" && flags) {
        resync_required = true;
        return {};
      }
      return page.error();
    }
    SYNC_TRY(check_account_unchanged(ctx, token));
    if (page->next_cursor < 0 || (page->has_more && page->next_cursor <= cursor)) {
      return make_reader_api_error("SERVER_RESPONSE_INVALID", true);
    }
    SYNC_TRY(check_deadline(ctx));
    SYNC_TRY(local(apply_pulled_changes(ctx.state, ctx.ticket.account_id, page->changes, page->next_cursor)));
    if (flags) {
      flags->notes_changed = flags->notes_changed || changes_include_kind(page->changes, "ANNOTATION");
      flags->preferences_changed = flags->preferences_changed || changes_include_kind(page->changes, "PREFERENCE");
    }
    cursor = page->next_cursor;
    if (!page->has_more) return {};
  }
}

enum class PushEnd { drained, ask_again_soon };

ReaderApiResult<PushEnd> push_rounds(const SyncPassContext& ctx, const std::string& token,
                                     const std::string& client_id, bool& pushed_something) {
  const std::string& account = ctx.ticket.account_id;
  for (std::uint32_t round = 0; round < PUSH_ROUND_LIMIT; ++round) {
    SYNC_TRY(check_deadline(ctx));
    auto batch = local(list_outbox_batch(ctx.state, account, PUSH_BATCH_LIMIT));
    if (!batch) return batch.error();
    if (batch->empty()) break;
    auto client = client_within_deadline(ctx);
    if (!client) return client.error();
    auto answer = push_mutations(*client, token, client_id, build_mutation_body(*batch));
    if (!answer) {
      if (answer.error().error_key != "SYNC_CONFLICT") return answer.error();
      // The server refused the batch's device sequence: learn where it stands and number the outbox on from it.
      const ReaderApiError held = answer.error();
      auto fresh = client_within_deadline(ctx);
      if (!fresh) return fresh.error();
      auto last = register_device(*fresh, token, client_id);
      if (!last) return last.error();
      SYNC_TRY(check_account_unchanged(ctx, token));
      auto renumbered =
          local(renumber_outbox_events(ctx.state, account, static_cast<std::uint64_t>(std::max<std::int64_t>(*last, 0))));
      if (!renumbered) return renumbered.error();
      if (*renumbered == 0) return held;
      return PushEnd::ask_again_soon;
    }
    SYNC_TRY(check_account_unchanged(ctx, token));
    std::vector<std::string> pushed;
    pushed.reserve(batch->size());
    for (const auto& m : *batch) pushed.push_back(m.event_id);
    if (!push_results_complete(pushed, answer->results)) {
      return make_reader_api_error("SERVER_RESPONSE_INVALID", true);
    }
    pushed_something = true;
    SYNC_TRY(local(apply_push_results(ctx.state, account, answer->results)));
    auto completed = local(load_bootstrap_completed(ctx.state, account));
    if (!completed) return completed.error();
    if (!*completed) return PushEnd::ask_again_soon;
  }
  return PushEnd::drained;
}

std::uint64_t resolve_conflicts(const SyncPassContext& ctx, ReaderApiError* failure) {
  const auto& resolve = ctx.engine->first_sync.auto_resolve_sync_conflicts;
  if (!resolve) return 0;
  auto settled = resolve(ctx.state, ctx.ticket.account_id);
  if (!settled) {
    *failure = to_local_sync_error(settled.error());
    return 0;
  }
  return *settled;
}

// A pass that asks to run again at once, unless passes in a row have ended so without getting anywhere: then it
// says so in the runtime row and leaves the next pass to the loop's normal wait. What it committed stays, and the
// next pass starts from there.
ReaderApiResult<SyncWait> again_unless_unsettled(const SyncPassContext& ctx, SyncWait again, std::size_t left,
                                                 bool cut_short) {
  const std::string& account = ctx.ticket.account_id;
  const std::optional<std::string> bound_key(SYNC_ROUND_LIMIT_KEY);
  if (!note_pass_end(*ctx.worker.session, ctx.ticket, left)) {
    if (cut_short) SYNC_TRY(local(set_sync_runtime_phase(ctx.state, account, "PENDING", bound_key)));
    return again;
  }
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    std::fprintf(stderr, "brelm: %u sync passes in a row ended with as much left to do; the next waits\n",
                 UNSETTLED_PASS_LIMIT + 1);
  SYNC_TRY(local(set_sync_runtime_phase(ctx.state, account, "PENDING", bound_key)));
  return SyncWait::normal();
}

}  // namespace

bool changes_include_kind(const std::vector<RemoteChange>& changes, std::string_view kind) {
  return std::any_of(changes.begin(), changes.end(), [&](const RemoteChange& c) { return c.entity_type == kind; });
}

// Also the end of the process: a pass stops between its steps there, leaving what it did not push in the outbox.
ReaderApiResult<void> check_deadline(const SyncPassContext& ctx) {
  if (reader_api_requests_stopped()) return network_api_error();
  if (Clock::now() >= ctx.deadline) return make_reader_api_error("SYNC_TIMEOUT", true);
  return {};
}

ReaderApiResult<ReaderApiClient> client_within_deadline(const SyncPassContext& ctx) {
  if (reader_api_requests_stopped()) return network_api_error();
  const auto left = std::chrono::ceil<milliseconds>(ctx.deadline - Clock::now());
  if (left <= milliseconds(0)) return make_reader_api_error("SYNC_TIMEOUT", true);
  ReaderApiClient client = ctx.worker.client;
  client.request_timeout = std::min(client.request_timeout, left);
  client.connect_timeout = std::min(client.connect_timeout, left);
  client.part_upload_timeout = std::min(client.part_upload_timeout, left);
  return client;
}

bool push_results_complete(const std::vector<std::string>& pushed_event_ids,
                           const std::vector<MutationResult>& results) {
  if (results.size() != pushed_event_ids.size()) return false;
  std::unordered_set<std::string> open(pushed_event_ids.begin(), pushed_event_ids.end());
  for (const auto& r : results) {
    if (r.status != "APPLIED" && r.status != "DUPLICATE" && r.status != "CONFLICT" && r.status != "REJECTED") {
      return false;
    }
    if (open.erase(r.event_id) == 0) return false;
  }
  return open.empty();
}

SyncPassResult run_sync_pass(const SyncPassContext& ctx) {
  const std::string& account = ctx.ticket.account_id;
  // 1. The token. A credential store that cannot answer (locked, or its service not up yet right after login) is
  // a passing state, not a lost session: it is retried instead of asking the user to sign in again.
  auto stored = ctx.engine->tokens.read_stored_token_checked(account);
  if (!stored) return make_reader_api_error("LOCAL_CREDENTIAL_UNAVAILABLE", true);
  if (!*stored) return make_reader_api_error("SESSION_NOT_FOUND", false);
  const std::string token = std::move(**stored);
  // 2. The client id.
  auto client_id = ensure_sync_client(ctx.state);
  if (!client_id) return make_reader_api_error("DEVICE_STATE_INVALID", false);
  // 3-7. The account view, its checks and whether sync is available.
  auto client = client_within_deadline(ctx);
  if (!client) return client.error();
  auto me = fetch_reader_me(*client, token);
  if (!me) return me.error();
  SYNC_TRY(check_account_unchanged(ctx, token));
  if (std::to_string(me->user_id) != account || me->device_id != *client_id) {
    return make_reader_api_error("ACCOUNT_DEVICE_MISMATCH", false);
  }
  SYNC_TRY(store_account_permissions(ctx.state, account, me->permissions));
  const auto& perms = me->permissions;
  if (!me->sync_enabled || std::find(perms.begin(), perms.end(), "reader_login") == perms.end()) {
    SYNC_TRY(local(set_sync_runtime_phase(ctx.state, account, "PAUSED", std::string("SYNC_UNAVAILABLE"))));
    return SyncWait::long_wait();
  }
  // 8-9. Registration.
  client = client_within_deadline(ctx);
  if (!client) return client.error();
  auto last_client_seq = register_device(*client, token, *client_id);
  if (!last_client_seq) return last_client_seq.error();
  SYNC_TRY(check_account_unchanged(ctx, token));
  // 10. The first sync.
  auto completed = local(load_bootstrap_completed(ctx.state, account));
  if (!completed) return completed.error();
  if (!*completed) {
    auto status = local(load_sync_status(ctx.state));
    if (!status) return status.error();
    // A snapshot staged with pairs for the user to decide waits for the user: it is neither fetched nor staged
    // again (that would drop the choices on screen), even when a failure record or the cycle's own "SYNCING"
    // has replaced the waiting phase meanwhile; the phase is put back so the choice stays on screen.
    const bool user_decides = status->bootstrap_summary && !status->bootstrap_summary->filename_conflicts.empty();
    if (status->phase == "AWAITING_CONFIRMATION" || user_decides) {
      if (status->phase != "AWAITING_CONFIRMATION") (void)restore_awaiting_confirmation(ctx.state, account);
      return SyncWait::long_wait();
    }
    auto confirmed = sync_bootstrap(ctx, token, *client_id, false);
    if (!confirmed) return confirmed.error();
    if (!*confirmed) return SyncWait::long_wait();
  }
  // 11. Local captures, each in its own transaction, then the cursor. The repair runs first: a position it
  // restores is then captured like any other, and one it holds back is not captured again.
  SYNC_TRY(check_deadline(ctx));
  SYNC_TRY(local(repair_locators_and_compact_history(ctx.state, account)));
  SYNC_TRY(local(capture_reading_positions(ctx.state, account)));
  SYNC_TRY(local(capture_activity_components(ctx.state, account)));
  SYNC_TRY(local(capture_cloud_notes(ctx.state, account)));
  auto cursor = local(load_sync_cursor(ctx.state, account));
  if (!cursor) return cursor.error();
  // 12. The pull.
  PullFlags flags;
  bool resync = false;
  bool cut_short = false;
  SYNC_TRY(pull_pages(ctx, token, *cursor, &flags, resync, cut_short));
  if (resync) {
    auto rerun = sync_bootstrap(ctx, token, *client_id, true);
    if (!rerun) return rerun.error();
    return SyncWait::normal();
  }
  SYNC_TRY(local(link_unbound_library(ctx.state, account)));
  // 13-15. Conflicts settled alone, renumbering, the push rounds.
  ReaderApiError resolve_failure;
  const std::uint64_t first_resolved = resolve_conflicts(ctx, &resolve_failure);
  if (!resolve_failure.error_key.empty()) return resolve_failure;
  SYNC_TRY(local(renumber_outbox_events(ctx.state, account,
                                        static_cast<std::uint64_t>(std::max<std::int64_t>(*last_client_seq, 0)))));
  bool pushed_something = false;
  auto pushed = push_rounds(ctx, token, *client_id, pushed_something);
  if (!pushed) return pushed.error();
  if (*pushed == PushEnd::ask_again_soon) {
    auto left = local(list_pending_outbox_events(ctx.state, account));
    if (!left) return left.error();
    return again_unless_unsettled(ctx, SyncWait::after(milliseconds(100)), left->size(), false);
  }
  // 16-17. What the push changed on the server comes back; conflicts it raised are settled when they can be.
  if (pushed_something) {
    bool unused = false;
    SYNC_TRY(pull_pages(ctx, token, *cursor, nullptr, unused, cut_short));
  }
  const std::uint64_t second_resolved = resolve_conflicts(ctx, &resolve_failure);
  if (!resolve_failure.error_key.empty()) return resolve_failure;
  // 18-20. Announcements and the phase.
  const bool settled = first_resolved > 0 || second_resolved > 0;
  if (flags.preferences_changed || pushed_something || settled) publish_synced_preferences(ctx.events, ctx.state);
  if (flags.notes_changed || pushed_something || settled) {
    emit_sync_event(ctx.events, "reader-notes-changed", R"({"noteId":"*"})");
  }
  SYNC_TRY(local(finish_sync_run(ctx.state, account)));
  emit_sync_event(ctx.events, "reader-sync-changed");
  emit_sync_event(ctx.events, "reader-sync-status-changed");
  // 21-24. Note images; they never fail the pass.
  const std::uint32_t downloaded = download_note_images(ctx, token);
  SYNC_TRY(check_account_unchanged(ctx, token));
  if (downloaded > 0) emit_sync_event(ctx.events, "reader-notes-changed", R"({"noteId":"*"})");
  auto uploads = upload_note_images(ctx, token);
  SYNC_TRY(check_account_unchanged(ctx, token));
  // 25. What is left decides the next wait.
  auto pending = local(list_pending_outbox_events(ctx.state, account));
  if (!pending) return pending.error();
  if (!pending->empty() || cut_short) {
    if (!cut_short) SYNC_TRY(local(set_sync_runtime_phase(ctx.state, account, "PENDING", std::nullopt)));
    return again_unless_unsettled(ctx, SyncWait::after(std::chrono::seconds(3)), pending->size(), cut_short);
  }
  (void)note_pass_end(*ctx.worker.session, ctx.ticket, 0);
  if (uploads && !uploads->remaining) {
    SYNC_TRY(local(finish_sync_run(ctx.state, account)));
    emit_sync_event(ctx.events, "reader-sync-changed");
    return SyncWait::normal();
  }
  (void)set_sync_runtime_phase(ctx.state, account, "PENDING", std::string("ATTACHMENT_PENDING"));
  return SyncWait::after(std::chrono::seconds(30));
}

}  // namespace brelm
