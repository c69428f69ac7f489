// Renumbering and re-issuing of pending outbox events, with the conflict links that wait for a re-issued event.
#include "sync/outbox_renumbering.hpp"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

// Closes the gaps in the numbers of an account's pending outbox events, so that they run on from
// the last sequence the server accepted. Pending rows are walked in ascending order with a running
// next number: an unfrozen row takes that number by a plain update, while a frozen one goes
// through reissue, which copies it under a new id, closes the old row and points waiting conflicts
// at the copy. The account's counter is written last, from the same running number and in the same
// transaction as the events.
constexpr const char* SYNC_REQUEST_INVALID_TEXT = "SYNC_REQUEST_INVALID";

// The frozen flag is set when either prepared column holds a value, so an event whose payload
// alone was stored counts as frozen too.
struct PendingEvent {
  std::string event_id;
  std::int64_t device_sequence = 0;
  bool frozen = false;
};

// The stored push form with its event id and sequence replaced; member order is kept.
LibraryResult<std::optional<std::string>> rewritten_mutation(const std::optional<std::string>& stored,
                                                             const std::string& event_id, std::int64_t sequence) {
  // An event frozen by its payload alone has no push form yet; the copy then keeps NULL in that
  // column.
  if (!stored) return std::optional<std::string>{};
  auto parsed = parse_json_strict(*stored);
  if (!parsed || !parsed->is_object()) return LibraryError::other(SYNC_REQUEST_INVALID_TEXT);
  auto& object = parsed->get_object();
  static constexpr std::array<std::string_view, 11> KEYS{
      "event_id", "device_id",       "device_sequence", "entity_type", "entity_id",       "operation",
      "base_version", "base_server_seq", "payload",         "occurred_at", "protocol_version"};
  // An equal count together with the presence of each key means the object holds exactly these
  // eleven members; a form with an extra one is refused, not passed on.
  if (object.size() != KEYS.size()) return LibraryError::other(SYNC_REQUEST_INVALID_TEXT);
  for (auto key : KEYS)
    if (!object.contains(key)) return LibraryError::other(SYNC_REQUEST_INVALID_TEXT);
  if (!object["event_id"].is_string() || !object["device_sequence"].is_int64())
    return LibraryError::other(SYNC_REQUEST_INVALID_TEXT);
  // Both keys exist by now, so the assignments replace values in place and append nothing, which
  // is what keeps the member order.
  object["event_id"] = event_id;
  object["device_sequence"] = sequence;
  return std::optional<std::string>{to_json_text(*parsed)};
}

// Runs on the caller's connection, inside its transaction. With event 9 and sequence 6, a new
// PENDING row numbered 6 appears under a fresh id, and the old row keeps 9 but ends as REJECTED.
LibraryResult<void> reissue(LibraryDatabase& db, std::string_view account, const PendingEvent& event,
                            std::int64_t sequence) {
  const std::string new_id = new_uuid_v4();
  auto stored = db.query_row("SELECT prepared_mutation_json FROM reader_sync_outbox WHERE event_id = ?1",
                             [](const Row& r) { return r.optional_text(0); }, event.event_id);
  if (!stored) return stored.error();
  auto mutation = rewritten_mutation(*stored, new_id, sequence);
  if (!mutation) return mutation.error();
  // The copy starts afresh in status, retries, error and acknowledgement, but keeps created_at,
  // the base values, the local revision and the frozen payload, so it still describes the same
  // change.
  auto copied = db.execute(
      "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
      "entity_id, operation, base_version, base_server_seq, payload_json, protocol_version, status, retry_count, "
      "last_error_key, created_at, acknowledged_at, prepared_payload_json, local_revision, prepared_mutation_json) "
      "SELECT ?2, owner_kind, account_id, device_id, ?3, entity_type, entity_id, operation, base_version, "
      "base_server_seq, payload_json, protocol_version, 'PENDING', 0, NULL, created_at, NULL, "
      "prepared_payload_json, local_revision, ?4 FROM reader_sync_outbox WHERE event_id = ?1",
      event.event_id, new_id, sequence, *mutation);
  if (!copied) return copied.error();
  // The closed row stays in the table; its error key tells it apart from events rejected for other
  // reasons.
  auto closed = db.execute(
      "UPDATE reader_sync_outbox SET status = 'REJECTED', last_error_key = 'SYNC_REBASED' WHERE event_id = ?1",
      event.event_id);
  if (!closed) return closed.error();
  // A conflict that names the old id as its resolution would otherwise wait for an event that is
  // no longer pending.
  auto moved = db.execute(
      "UPDATE reader_sync_conflict SET resolution_event_id = ?3 WHERE account_id = ?1 AND resolution_event_id = ?2",
      account, event.event_id, new_id);
  if (!moved) return moved.error();
  return {};
}

}  // namespace

// With 5 as the last accepted sequence and pending events 4 (frozen), 5 (unfrozen), 8 (unfrozen)
// and 9 (frozen), event 4 is left alone, 5 becomes 6, 8 becomes 7 and 9 is re-issued as 8. The
// counter is set to 9 and the result is 3.
LibraryResult<std::uint64_t> renumber_outbox_events(const AppState& state, std::string_view account_id,
                                                    std::uint64_t last_accepted_sequence) {
  constexpr auto LARGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (last_accepted_sequence >= LARGEST) return LibraryError::other(SERVER_SEQUENCE_INVALID_TEXT);
  const auto last = static_cast<std::int64_t>(last_accepted_sequence);

  auto db = open_connection(state);
  if (!db) return db.error();
  std::uint64_t changed = 0;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    auto pending = c.query_rows(
        "SELECT event_id, device_sequence, prepared_payload_json IS NOT NULL OR prepared_mutation_json IS NOT NULL "
        "FROM reader_sync_outbox WHERE account_id = ?1 AND status = 'PENDING' ORDER BY device_sequence ASC",
        [](const Row& r) { return PendingEvent{r.text(0), r.integer(1), r.integer(2) != 0}; }, account_id);
    if (!pending) return pending.error();
    std::int64_t next = last + 1;
    for (const auto& event : *pending) {
      // A frozen event at or below the server's last sequence may have been accepted already: it is replayed by
      // its id. An unfrozen one was never sent, so it is numbered on like any other; left in place it would be
      // refused on every push.
      if (event.device_sequence <= last && event.frozen) continue;
      // An event already in its place still uses up its number, so repeating the call on unchanged
      // rows returns 0.
      if (event.device_sequence != next) {
        if (!event.frozen) {
          auto moved = c.execute("UPDATE reader_sync_outbox SET device_sequence = ?2 WHERE event_id = ?1",
                                 event.event_id, next);
          if (!moved) return moved.error();
        } else if (auto reissued = reissue(c, account_id, event, next); !reissued) {
          return reissued.error();
        }
        ++changed;
      }
      ++next;
    }
    // Written even when nothing was pending: a last accepted sequence of 5 then gives 6. The
    // stored value is replaced whether it was higher or lower.
    auto counter = c.execute(
        "INSERT INTO reader_account_sequence (account_id, next_sequence) VALUES (?1, ?2) "
        "ON CONFLICT (account_id) DO UPDATE SET next_sequence = excluded.next_sequence",
        account_id, next);
    if (!counter) return counter.error();
    return {};
  });
  if (!done) return done.error();
  return changed;
}

}  // namespace brelm
