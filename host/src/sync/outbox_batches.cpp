// Taking and freezing a batch of pending outbox events for one push request.
#include "sync/outbox_batches.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace brelm {

LibraryResult<std::vector<PreparedMutation>> list_outbox_batch(const AppState& state, std::string_view account_id,
                                                               std::uint32_t limit) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::vector<PreparedMutation> batch;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    const std::int64_t taken = std::min(limit, MAX_OUTBOX_BATCH);
    auto events = c.query_rows(
        "SELECT event_id, device_id, device_sequence, entity_type, entity_id, operation, payload_json, "
        "base_version, base_server_seq, protocol_version, created_at FROM reader_sync_outbox "
        "WHERE owner_kind = 'ACCOUNT' AND account_id = ?1 AND status = 'PENDING' "
        "ORDER BY device_sequence ASC, created_at ASC LIMIT ?2",
        [&](const Row& r) {
          OutboxEvent e;
          e.event_id = r.text(0);
          e.account_id = std::string(account_id);
          e.device_id = r.text(1);
          e.device_sequence = r.integer(2);
          e.entity_type = r.text(3);
          e.entity_id = r.text(4);
          e.operation = r.text(5);
          e.payload_json = r.optional_text(6);
          e.base_version = r.integer(7);
          e.base_server_seq = r.integer(8);
          e.protocol_version = r.integer(9);
          e.created_at = r.text(10);
          return e;
        },
        account_id, taken);
    if (!events) return events.error();
    std::set<std::pair<std::string, std::string>> entities;
    for (const auto& event : *events) {
      if (!entities.emplace(event.entity_type, event.entity_id).second) break;
      auto mutation = prepare_outbox_mutation(c, account_id, event);
      if (!mutation && mutation.error().kind() == LibraryError::Kind::Other) {
        // An event whose own content cannot be prepared will fail the same way every time; left pending it would
        // stop every later batch. It is closed as a rejection the user sees, and the batch goes on.
        auto closed = c.execute(
            "UPDATE reader_sync_outbox SET status = 'REJECTED', last_error_key = ?2 WHERE event_id = ?1",
            event.event_id, std::string(OUTBOX_PREPARATION_FAILED_KEY));
        if (!closed) return closed.error();
        entities.erase({event.entity_type, event.entity_id});
        continue;
      }
      if (!mutation) return mutation.error();
      batch.push_back(std::move(*mutation));
    }
    return {};
  });
  if (!done) return done.error();
  return batch;
}

}  // namespace brelm
