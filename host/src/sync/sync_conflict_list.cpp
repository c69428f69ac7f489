// Reading of the pending conflict list (see sync_conflict_list.hpp).
#include "sync/sync_conflict_list.hpp"

#include "core/app_state.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {

namespace {

// The join is on the account too: an event id of another account never lends its status to this one's conflict.
// The conflict id breaks ties of `created_at` so the order is stable between calls.
constexpr const char* PENDING_CONFLICTS_SQL =
    "SELECT c.conflict_id, c.entity_type, c.entity_id, c.conflict_kind, c.resolution_event_id, o.status, "
    "o.last_error_key, c.local_json, c.remote_json, c.server_seq, c.created_at "
    "FROM reader_sync_conflict c LEFT JOIN reader_sync_outbox o "
    "ON o.account_id = c.account_id AND o.event_id = c.resolution_event_id "
    "WHERE c.account_id = ?1 AND c.status = 'PENDING' ORDER BY c.created_at, c.conflict_id";

ReaderSyncConflictDto conflict_from_row(const Row& r) {
  ReaderSyncConflictDto c;
  c.conflict_id = r.text(0);
  c.entity_type = r.text(1);
  c.entity_id = r.text(2);
  c.conflict_kind = r.text(3);
  c.resolution_event_id = r.optional_text(4);
  c.resolution_status = r.optional_text(5);
  c.resolution_error_key = r.optional_text(6);
  c.local_json = r.optional_text(7);
  c.remote_json = r.text(8);
  if (!r.is_null(9)) c.server_seq = r.integer(9);
  c.created_at = r.text(10);
  return c;
}

}  // namespace

LibraryResult<std::vector<ReaderSyncConflictDto>> load_sync_conflicts(LibraryDatabase& db,
                                                                      std::string_view account_id) {
  return db.query_rows(PENDING_CONFLICTS_SQL, conflict_from_row, account_id);
}

LibraryResult<std::vector<ReaderSyncConflictDto>> load_active_sync_conflicts(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto account = active_account_id(*db);
  if (!account) return account.error();
  if (!*account) return std::vector<ReaderSyncConflictDto>{};
  return load_sync_conflicts(*db, **account);
}

}  // namespace brelm
