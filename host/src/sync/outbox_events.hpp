// The outbox of the signed-in reader account: each local change of a synced entity becomes one row of
// `reader_sync_outbox`, numbered in the account's send order. Recording runs on the caller's connection inside its
// write transaction, so the change, its event and the entity's per-account metadata commit or roll back together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// Message of a blank account id handed to the outbox.
inline constexpr const char* SYNC_ACCOUNT_ID_INVALID_TEXT = "同步账号标识无效";

// One row of `reader_sync_outbox` as the pending listing reads it.
struct OutboxEvent {
  std::string event_id;
  std::string account_id;
  std::string device_id;
  std::int64_t device_sequence = 0;
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  std::optional<std::string> payload_json;
  std::int64_t base_version = 0;
  std::int64_t base_server_seq = 0;
  std::int64_t protocol_version = 1;
  std::string created_at;
};

struct AccountSequence {
  std::string client_id;
  std::int64_t sequence = 0;
};

// This installation's client id and the account's next send number, consuming that number. Fails with the
// database's no-row error while the installation has no client identity yet.
LibraryResult<AccountSequence> next_account_sequence(LibraryDatabase& db, std::string_view account_id);

// Records one change ("upsert" or "delete") of an entity for `account_id`. Returns the id of the event that holds
// it (a new one, or the unfrozen pending upsert it folded into), or none when an upsert of a note or position whose
// locator still waits for relocation was held back.
LibraryResult<std::optional<std::string>> enqueue_outbox_event(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view entity_type,
                                                               std::string_view entity_id,
                                                               std::string_view operation,
                                                               const std::optional<std::string>& payload_json);

// The account's pending events in send order. Opens its own connection.
LibraryResult<std::vector<OutboxEvent>> list_pending_outbox_events(const AppState& state, std::string_view account_id);

}  // namespace brelm
