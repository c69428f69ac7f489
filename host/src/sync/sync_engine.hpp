// What the sync loop, its pass and the sync-now command share: the wait a cycle ends with, the services the engine
// runs with (the session-token store, the first-sync store, the pass time-out), and the context of one pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "reader_api/reader_api_client.hpp"
#include "reader_api/sync_payloads.hpp"
#include "sync/snapshot_spool.hpp"
#include "sync/sync_session.hpp"
#include "sync/sync_worker.hpp"

namespace brelm {

class HostEvents;

// How long the loop sleeps after a cycle: the three named waits, or an explicit duration.
struct SyncWait {
  enum class Kind { normal, long_wait, short_wait, duration };
  Kind kind = Kind::normal;
  std::chrono::milliseconds length{60'000};

  static SyncWait normal() { return {Kind::normal, std::chrono::seconds(60)}; }
  static SyncWait long_wait() { return {Kind::long_wait, std::chrono::seconds(300)}; }
  static SyncWait short_wait() { return {Kind::short_wait, std::chrono::seconds(1)}; }
  static SyncWait after(std::chrono::milliseconds d) { return {Kind::duration, d}; }
  friend bool operator==(const SyncWait&, const SyncWait&) = default;
};

using SyncPassResult = boost::system::result<SyncWait, ReaderApiError>;

// The first-sync summary as far as the exchange reads it.
struct StagedBootstrap {
  std::size_t filename_conflict_count = 0;
};

// The first-sync store the bootstrap exchange and the pass work through: the bootstrap id of an attempt, the
// staging of the server's snapshot and its automatic confirmation, and the automatic settling of conflicts.
// `default_first_sync_store` gives the sync store's own operations; tests may replace a member to script a step.
struct FirstSyncStore {
  // The id of the current attempt; an attempt left unfinished keeps its id.
  std::function<LibraryResult<std::string>(const AppState&, std::string_view account)> begin_bootstrap;
  // Cursor back to 0, confirmation cleared, a new id.
  std::function<LibraryResult<std::string>(const AppState&, std::string_view account)> reset_sync_cursor;
  // "LOCAL" or "CLOUD".
  std::function<LibraryResult<std::string>(const AppState&, std::string_view account)> load_preference_choice;
  std::function<LibraryResult<StagedBootstrap>(const AppState&, std::string_view account,
                                               const SnapshotRows& snapshot, std::int64_t cursor)>
      stage_bootstrap_snapshot;
  std::function<LibraryResult<void>(const AppState&, std::string_view account, std::string_view preference_choice)>
      auto_confirm_bootstrap;
  // How many conflicts were settled.
  std::function<LibraryResult<std::uint64_t>(const AppState&, std::string_view account)> auto_resolve_sync_conflicts;
};

FirstSyncStore default_first_sync_store();

struct SyncEngine {
  AccountTokenStore tokens;
  FirstSyncStore first_sync = default_first_sync_store();
  // A whole pass must end within this; tests shorten it.
  std::chrono::milliseconds pass_timeout{45'000};
};

// Everything one pass runs with. Blocking: a pass runs as one job on the blocking pool and stops cooperatively at
// its deadline (see sync_pass.hpp).
struct SyncPassContext {
  SyncWorker worker;
  AppState state;
  SyncTicket ticket;
  HostEvents* events = nullptr;
  const SyncEngine* engine = nullptr;
  std::chrono::steady_clock::time_point deadline;
};

void emit_sync_event(HostEvents* events, std::string_view name, std::string payload_json = "null");

}  // namespace brelm
