// The push-side test helpers (see push_test_support.hpp).
#include "push_test_support.hpp"

namespace brelm::test {

// Writes outbox rows directly from an EventRow and reads one back as an OutboxEvent, so a test can
// put an event into any state without queueing it. Each row belongs to an ACCOUNT owner and starts
// with base_server_seq and retry_count at 0. Both methods take the event id as the key, so a test
// has to give each row its own.
void PushTest::add_event(const EventRow& e) const {
  auto c = db();
  auto added = c.execute(
      "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
      "entity_id, operation, base_version, base_server_seq, payload_json, status, retry_count, created_at, "
      "local_revision, prepared_payload_json, prepared_mutation_json) VALUES (?1, 'ACCOUNT', ?2, 'dev', ?3, ?4, ?5, "
      "?6, ?7, 0, ?8, ?9, 0, ?10, ?11, ?12, ?13)",
      e.id, e.account, e.sequence, e.type, e.entity_id, e.operation, e.base_version, e.payload, e.status,
      e.created_at, e.local_revision, e.prepared_payload, e.prepared_mutation);
  ASSERT_TRUE(added) << added.error().detail();
}

// The fields are read by position, so the select list and the indexes must change together.
// ADD_FAILURE stands here because ASSERT macros cannot be used in a function that returns a value.
OutboxEvent PushTest::event(const std::string& id) const {
  auto c = db();
  auto row = c.query_row(
      "SELECT event_id, account_id, device_id, device_sequence, entity_type, entity_id, operation, payload_json, "
      "base_version, base_server_seq, protocol_version, created_at FROM reader_sync_outbox WHERE event_id = ?1",
      [](const Row& r) {
        OutboxEvent e;
        e.event_id = r.text(0);
        e.account_id = r.text(1);
        e.device_id = r.text(2);
        e.device_sequence = r.integer(3);
        e.entity_type = r.text(4);
        e.entity_id = r.text(5);
        e.operation = r.text(6);
        e.payload_json = r.optional_text(7);
        e.base_version = r.integer(8);
        e.base_server_seq = r.integer(9);
        e.protocol_version = r.integer(10);
        e.created_at = r.text(11);
        return e;
      },
      id);
  if (!row) ADD_FAILURE() << row.error().detail();
  return row ? *row : OutboxEvent{};
}

}  // namespace brelm::test
