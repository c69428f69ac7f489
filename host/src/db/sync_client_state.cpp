// Creation and read of the installation's sync client row (see sync_client_state.hpp).
#include "db/sync_client_state.hpp"

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"

namespace brelm {

namespace {

constexpr const char* READ_CLIENT_ID = "SELECT client_id FROM reader_sync_client_state WHERE singleton_id = 1";

}  // namespace

LibraryResult<std::string> ensure_sync_client(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto text = [](const Row& row) { return row.text(0); };
  auto existing = db->query_optional(READ_CLIENT_ID, text);
  if (!existing) return existing.error();
  if (*existing) return std::move(**existing);
  auto inserted = db->execute(
      "INSERT OR IGNORE INTO reader_sync_client_state"
      " (singleton_id, client_id, next_client_sequence, protocol_version, updated_at) VALUES (1, ?1, 1, 1, ?2)",
      new_uuid_v4(), now_rfc3339_utc());
  if (!inserted) return inserted.error();
  return db->query_row(READ_CLIENT_ID, text);
}

}  // namespace brelm
