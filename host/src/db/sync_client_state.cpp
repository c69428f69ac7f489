// Creation and read of the installation's sync client row, the active account and the runtime phase (see
// sync_client_state.hpp).
#include "db/sync_client_state.hpp"

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"

namespace brelm {

namespace {

// Run both before and after the insert in ensure_sync_client. The fixed singleton_id keeps the
// table to one row, so the read needs no ordering.
constexpr const char* READ_CLIENT_ID = "SELECT client_id FROM reader_sync_client_state WHERE singleton_id = 1";

}  // namespace

LibraryResult<std::string> ensure_sync_client(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto text = [](const Row& row) { return row.text(0); };
  auto existing = db->query_optional(READ_CLIENT_ID, text);
  if (!existing) return existing.error();
  if (*existing) return std::move(**existing);
  // OR IGNORE covers a row that another connection inserted after the read above: the statement
  // then changes nothing and the UUID made here is dropped. A new row starts its client sequence
  // at 1.
  auto inserted = db->execute(
      "INSERT OR IGNORE INTO reader_sync_client_state"
      " (singleton_id, client_id, next_client_sequence, protocol_version, updated_at) VALUES (1, ?1, 1, 1, ?2)",
      new_uuid_v4(), now_rfc3339_utc());
  if (!inserted) return inserted.error();
  // The id is read back instead of returning the generated one, because after an ignored insert
  // the stored id is a different one.
  return db->query_row(READ_CLIENT_ID, text);
}

LibraryResult<std::optional<std::string>> active_account_id(LibraryDatabase& db) {
  return db.query_optional("SELECT account_id FROM reader_account_cache WHERE is_active = 1 LIMIT 1",
                           [](const Row& r) { return r.text(0); });
}

LibraryResult<void> set_sync_runtime_phase(const AppState& state, std::string_view account_id, std::string_view phase,
                                           const std::optional<std::string>& error_key) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The first phase of an account inserts its row; later ones overwrite it through the conflict on
  // account_id. Both paths leave retry_count at 0, and the update also empties next_retry_at, so
  // no earlier retry time outlives the new phase.
  auto done = db->execute(
      "INSERT INTO reader_sync_runtime (account_id, phase, retry_count, last_error_key, updated_at) "
      "VALUES (?1, ?2, 0, ?3, ?4) ON CONFLICT (account_id) DO UPDATE SET phase = excluded.phase, retry_count = 0, "
      "next_retry_at = NULL, last_error_key = excluded.last_error_key, updated_at = excluded.updated_at",
      account_id, phase, error_key, now_rfc3339_utc());
  if (!done) return done.error();
  return {};
}

}  // namespace brelm
