// The sync cycle, the loop, sync-now, the account check and the preference announcement.
#include "sync/sync_service.hpp"

#include <boost/json.hpp>

#include "account/account_cache.hpp"
#include "account/account_services.hpp"
#include "core/host_events.hpp"
#include "db/library_database.hpp"
#include "db/roaming_preference_store.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "sync/account_switched.hpp"
#include "sync/sync_failure.hpp"
#include "sync/sync_pass.hpp"
#include "sync/sync_runtime.hpp"

namespace brelm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::chrono::seconds ATTEMPT_SPACING{3};
// A retry time far ahead (the clock was set back, or a server's date) never holds the loop longer than its long
// wait; the failure record itself never asks for more.
constexpr std::chrono::seconds LONGEST_RETRY_WAIT{300};
// How much earlier than the pass's deadline a request's own timer, set to the time that was left, may report.
constexpr milliseconds TRANSPORT_TIMER_SLACK{250};

std::optional<std::string> token_now(const SyncEngine& engine, const std::string& account_id) {
  return read_stored_token_quietly(engine.tokens, account_id);
}

// Step 5 of the cycle: the back-off or the spacing after the previous attempt, when one still runs.
std::optional<milliseconds> pending_wait(const ReaderSyncStatusDto& status) {
  const SystemTime current = now();
  auto until = [&](std::optional<SystemTime> t) -> std::optional<milliseconds> {
    if (!t || *t <= current) return std::nullopt;
    return std::chrono::ceil<milliseconds>(*t - current);
  };
  if (status.next_retry_at) {
    if (auto wait = until(parse_rfc3339(*status.next_retry_at))) {
      return std::min<milliseconds>(*wait, LONGEST_RETRY_WAIT);
    }
  }
  if (status.last_attempt_at) {
    if (auto attempt = parse_rfc3339(*status.last_attempt_at)) {
      if (auto wait = until(*attempt + ATTEMPT_SPACING)) return wait;
    }
  }
  return std::nullopt;
}

}  // namespace

// A request cut short by the deadline fails as its transport's time-out; what struck was the pass's time-out.
// The transport's timer may fire a moment before this clock reaches the deadline, so its own time-out counts from
// shortly before. Any other answer near the deadline (an expired session, a refusal) is what the server said and
// keeps its key: recording it as a time-out would retry a session that needs the user to sign in again.
ReaderApiError pass_failure_at_deadline(ReaderApiError error, std::chrono::steady_clock::time_point now,
                                        std::chrono::steady_clock::time_point deadline) {
  if (error.error_key == "REQUEST_TIMEOUT" && now >= deadline - TRANSPORT_TIMER_SLACK)
    return make_reader_api_error("SYNC_TIMEOUT", true);
  return error;
}

ReaderApiResult<void> store_account_permissions(const AppState& state, std::string_view account_id,
                                                const std::vector<std::string>& permissions) {
  auto stored = update_account_permissions(state, account_id, permissions);
  if (stored) return {};
  // Only the guard's refusal means another account is signed in now; a busy or full database is a local
  // failure like any other, and the next pass tries again.
  if (stored.error() == LibraryError::other(ACCOUNT_SWITCHED_TEXT))
    return make_reader_api_error(ACCOUNT_SWITCHED_KEY, false);
  return to_local_sync_error(stored.error());
}

void emit_sync_event(HostEvents* events, std::string_view name, std::string payload_json) {
  if (events) events->emit(name, std::move(payload_json));
}

ReaderApiResult<void> check_account_unchanged(const SyncPassContext& ctx, std::string_view token) {
  const ReaderApiError switched = make_reader_api_error("ACCOUNT_SWITCHED", false);
  if (!is_current_account(*ctx.worker.session, ctx.ticket)) return switched;
  auto active = load_active_account_id(ctx.state);
  if (!active || !*active || **active != ctx.ticket.account_id) return switched;
  auto stored = ctx.engine->tokens.read_stored_token(ctx.ticket.account_id);
  if (!stored || !*stored || **stored != token) return switched;
  return {};
}

void publish_synced_preferences(HostEvents* events, const AppState& state) {
  static constexpr std::string_view FIELDS[] = {"language", "appTheme",          "accentColor", "motion",
                                                "ebook",    "comic", "pdfFirstPageCover", "notesView"};
  auto document = read_roaming_preferences(state);
  if (!document || !document->is_object()) return;
  const std::string revision = new_uuid_v4();
  for (std::string_view field : FIELDS) {
    boost::json::object payload;
    payload["field"] = field;
    const auto* value = document->get_object().if_contains(field);
    payload["value"] = value ? *value : boost::json::value(nullptr);
    payload["authoritative"] = true;
    payload["revision"] = revision;
    emit_sync_event(events, "reader-roaming-preference-changed", boost::json::serialize(payload));
  }
}

Task<SyncCycleOutcome> run_sync_cycle(Runtime& runtime, HostEvents* events, AppState state, SyncWorker worker,
                                      const SyncEngine& engine, std::optional<Clock::time_point> outer_deadline) {
  auto active = load_active_account_id(state);
  if (!active) co_return SyncCycleOutcome{SyncWait::long_wait()};
  if (!*active) {
    clear_sync_session(*worker.session);
    co_return SyncCycleOutcome{SyncWait::long_wait()};
  }
  const std::string account_id = **active;
  auto ticket = set_sync_account(*worker.session, account_id);
  if (!ticket) co_return SyncCycleOutcome{SyncWait::long_wait()};
  auto auth_required = load_account_auth_required(state, account_id);
  if (!auth_required || *auth_required) co_return SyncCycleOutcome{SyncWait::long_wait()};

  auto guard = try_acquire_sync_run(worker.session, *ticket);
  if (!guard) co_return SyncCycleOutcome{SyncWait::short_wait()};
  if (auto status = load_sync_status(state)) {
    if (auto wait = pending_wait(*status)) co_return SyncCycleOutcome{SyncWait::after(*wait)};
  }
  const std::optional<std::string> token_before = token_now(engine, account_id);
  (void)mark_sync_started(state, account_id);
  emit_sync_event(events, "reader-sync-status-changed");

  SyncPassContext ctx{worker, state, *ticket, events, &engine, Clock::now() + engine.pass_timeout};
  const bool outer_first = outer_deadline && *outer_deadline < ctx.deadline;
  if (outer_first) ctx.deadline = *outer_deadline;
  auto job = runtime.run_blocking([ctx] { return run_sync_pass(ctx); });
  auto ran = co_await std::move(job);
  SyncPassResult result = ran ? std::move(*ran) : SyncPassResult(make_reader_api_error("LOCAL_SYNC_ERROR", true));
  if (!result) {
    result = SyncPassResult(boost::system::in_place_error,
                            pass_failure_at_deadline(result.error(), Clock::now(), ctx.deadline));
  }

  // The sync-now minute ran out before the pass's own time-out: the caller records that, not the cycle. (The
  // pass's deadline is the minute's end then; a transport time-out just before it counts as reaching it.)
  if (outer_first && !result && result.error().error_key == "SYNC_TIMEOUT") {
    co_return SyncCycleOutcome{};
  }
  SyncWait wait = SyncWait::long_wait();
  if (result) {
    wait = *result;
  } else if (is_current_account(*worker.session, *ticket) && token_now(engine, account_id) == token_before) {
    if (auto delay = record_sync_failure(state, account_id, result.error())) {
      wait = SyncWait::after(std::chrono::seconds(*delay));
    }
  }
  emit_sync_event(events, "reader-sync-status-changed");
  guard->release();
  co_return SyncCycleOutcome{wait};
}

Task<void> run_sync_worker(Runtime& runtime, HostEvents* events, AppState state, SyncWorker worker,
                           const SyncEngine& engine) {
  for (;;) {
    auto outcome = co_await run_sync_cycle(runtime, events, state, worker, engine);
    const milliseconds wait = outcome.wait ? outcome.wait->length : milliseconds(LONGEST_RETRY_WAIT);
    co_await runtime.wait_for(*worker.wake, wait);
  }
}

Task<LibraryResult<ReaderSyncStatusDto>> synchronize_reader_now(Runtime& runtime, HostEvents* events, AppState state,
                                                                SyncWorker worker, const SyncEngine& engine) {
  auto active = load_active_account_id(state);
  if (!active) co_return active.error();
  if (*active) {
    auto db = open_connection(state);
    if (!db) co_return db.error();
    auto cleared = db->execute("UPDATE reader_sync_runtime SET next_retry_at = NULL WHERE account_id = ?1", **active);
    if (!cleared) co_return cleared.error();
  }
  const Clock::time_point start = Clock::now();
  auto at_start = load_active_account_id(state);
  if (!at_start) co_return at_start.error();

  for (;;) {
    const Clock::time_point deadline = start + SYNC_NOW_LIMIT;
    auto outcome = co_await run_sync_cycle(runtime, events, state, worker, engine, deadline);
    const bool time_left = Clock::now() - start < SYNC_NOW_LIMIT;
    if (outcome.timed_out()) {
      auto current = load_active_account_id(state);
      if (!current) co_return current.error();
      if (*at_start && *current && **current == **at_start) {
        auto written = set_sync_runtime_phase(state, **at_start, "PENDING", std::string("SYNC_TIMEOUT"));
        if (!written) co_return written.error();
      }
      break;
    }
    const SyncWait& wait = *outcome.wait;
    if (wait.kind == SyncWait::Kind::short_wait && time_left) {
      co_await runtime.sleep_for(milliseconds(250));
      continue;
    }
    if (wait.kind == SyncWait::Kind::duration && wait.length <= ATTEMPT_SPACING && time_left) {
      co_await runtime.sleep_for(wait.length);
      continue;
    }
    break;
  }
  worker.wake->notify();
  co_return load_sync_status(state);
}

}  // namespace brelm
