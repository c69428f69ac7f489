// The per-account sync runtime row (`reader_sync_runtime`): where the account's synchronisation stands, written by
// the sync loop before and after each pass and on failures, and the sync status assembled from it, the outbox and
// the conflicts for the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "core/records/sync_records.hpp"
#include "db/library_database.hpp"
#include "db/sync_client_state.hpp"  // set_sync_runtime_phase

namespace brelm {

struct AppState;

// The account's sync runtime row, as the status query reads it.
struct SyncRuntimeFacts {
  std::string phase;
  std::int64_t retry_count = 0;
  std::optional<std::string> next_retry_at;
  std::optional<std::string> last_error_key;
  std::optional<std::string> last_attempt_at;
  std::optional<std::string> last_success_at;
  std::optional<std::string> bootstrap_summary_json;  // the stored first-sync summary text
};

// Rejected changes that still need attention, grouped by their error key.
struct RejectionGroup {
  std::optional<std::string> error_key;  // none for rejections without a key
  std::string earliest_rejected_at;      // RFC 3339 (or the store's time form)
};

// What the status query gathers for the active account.
struct SyncStatusFacts {
  std::string account_id;
  std::optional<SyncRuntimeFacts> runtime;  // none before the account's first sync
  std::int64_t outbox_waiting = 0;          // outbox events waiting to be pushed
  std::int64_t rejected_needing_attention = 0;
  std::int64_t pending_conflicts = 0;
  std::int64_t action_required_conflicts = 0;
  std::vector<RejectionGroup> rejection_groups;
  std::int64_t open_book_conflicts = 0;  // of the pending ones, those held until the reader closes its book
};

// The status of an active account: phase "IDLE" and no times without a runtime row; counts never below 0 (nor
// above the 32-bit range); the last error key from the row, else from the rejection group whose earliest rejection
// is oldest (ties by key, "SYNC_REJECTED" standing for no key) when rejections need attention; the stored summary
// when it reads as one.
ReaderSyncStatusDto build_sync_status(const SyncStatusFacts& facts);

// Rejected events that still count as work for the user: the latest rejection per entity, less those a recovery,
// a cloud deletion, a later success or a settled file-name conflict has made moot, grouped by error key in the
// order of each group's earliest rejection.
struct PendingRejections {
  std::int64_t total = 0;
  std::optional<std::string> first_key;  // "SYNC_REJECTED" for rejections without a key
  std::vector<RejectionGroup> groups;
};
LibraryResult<PendingRejections> count_pending_rejections(LibraryDatabase& db, std::string_view account_id);

// Pending conflicts that only the user can settle.
LibraryResult<std::uint32_t> count_action_required_conflicts(LibraryDatabase& db, std::string_view account_id);

// "SYNCING" and the attempt time; retry state and error key stay as they are. A first sync that waits for the
// user's decisions keeps "AWAITING_CONFIRMATION", so a pass neither hides the choice nor stages the snapshot again.
LibraryResult<void> mark_sync_started(const AppState& state, std::string_view account_id);
// Back to "AWAITING_CONFIRMATION" while a first-sync snapshot is staged (summary and cursor kept); retry state kept.
LibraryResult<void> restore_awaiting_confirmation(const AppState& state, std::string_view account_id);
// A fixed phase with its key: set_sync_runtime_phase (db/sync_client_state.hpp).
// "OFFLINE" for the two network keys, else "RETRYING", with the retry count and next retry time of the caller.
LibraryResult<void> store_sync_retry_state(const AppState& state, std::string_view account_id,
                                           std::string_view error_key, std::uint32_t retry_count,
                                           const std::optional<std::string>& next_retry_at);
// The phase a complete pass leaves: "CONFLICT", "FAILED", "PENDING" or "IDLE" (which also stamps the success).
// An account without a runtime row gets none.
LibraryResult<void> finish_sync_run(const AppState& state, std::string_view account_id);

// The status of the signed-in account, or the signed-out status when nobody is signed in.
LibraryResult<ReaderSyncStatusDto> load_sync_status(const AppState& state);
// Whether the account's first sync has been confirmed.
LibraryResult<bool> load_bootstrap_completed(const AppState& state, std::string_view account_id);

}  // namespace brelm
