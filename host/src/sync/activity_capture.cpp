// Activity component capture: which components grew since the acknowledged baseline, and the payload recorded.
#include "sync/activity_capture.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"
#include "sync/outbox_events.hpp"
#include "sync/outbox_rebasing.hpp"

namespace brelm {
namespace {

// Turns this installation's stored reading totals into outbox events for publications bound to the
// account. Each stored row passes one gate: an unresolved rejection or a pending event holds it
// back, otherwise its totals are compared with the payload of the latest error-free acknowledged
// event. The outbox is therefore both the destination and the memory of what was acknowledged. The
// reads, the gate and the inserts share one write transaction, and an error on one row ends the
// run without a count.
struct Component {
  std::string publication_id, device_id, activity_date;
  std::int64_t history_epoch = 0, total_seconds = 0, session_count = 0;
  std::optional<std::string> first_read_at, last_read_at;

  // The same text is stored with the event and looked up again by the gate, for example
  // "p1:d1:<date>:2". A changed format would no longer match earlier events, so known components
  // would look as if they had never been acknowledged.
  std::string entity_id() const {
    return publication_id + ":" + device_id + ":" + activity_date + ":" + std::to_string(history_epoch);
  }
};

boost::json::value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

// Keys in ascending order, as every payload the store assembles.
std::string component_payload(const Component& c, std::int64_t offset_minutes) {
  // The object keeps insertion order, so the ascending keys depend on the order of these
  // assignments. The totals are absolute, not increments, and "totalSeconds" and "sessionCount"
  // are read back later as the baseline, so both sides must spell them alike.
  boost::json::object payload;
  payload["activityDate"] = c.activity_date;
  payload["deviceId"] = c.device_id;
  payload["firstReadAt"] = optional_text(c.first_read_at);
  payload["historyEpoch"] = c.history_epoch;
  payload["lastReadAt"] = optional_text(c.last_read_at);
  payload["publicationId"] = c.publication_id;
  payload["sessionCount"] = c.session_count;
  payload["timezoneOffsetMinutes"] = offset_minutes;
  payload["totalSeconds"] = c.total_seconds;
  return to_json_text(payload);
}

// A member written as a plain integer in the signed 64-bit range; anything else counts as 0.
std::int64_t baseline_integer(const boost::json::object& baseline, std::string_view key) {
  const auto* member = baseline.if_contains(key);
  // A missing member, a text or a fraction such as 12.0 fails the is_int64 test and gives 0, which
  // makes positive local totals look grown rather than losing them.
  return member && member->is_int64() ? member->get_int64() : 0;
}

// Whether the component grew beyond the acknowledged baseline; no baseline, or one that does not read, means yes.
bool grew_beyond(const std::optional<std::string>& baseline_text, const Component& c) {
  if (!baseline_text) return true;
  auto parsed = parse_json_strict(*baseline_text);
  if (!parsed) return true;
  const auto* baseline = parsed->if_object();
  if (!baseline) return true;  // a value that is not an object has no totals: both count as 0
  // Growth in either total is enough. Against a baseline of 600 seconds and 2 sessions, 600 and 3
  // is recorded, while 540 and 2 is not, because a smaller total never counts as growth.
  if (baseline_integer(*baseline, "totalSeconds") < c.total_seconds) return true;
  return baseline_integer(*baseline, "sessionCount") < c.session_count;
}

LibraryResult<bool> should_record(LibraryDatabase& db, std::string_view account, const Component& c,
                                  const std::string& entity_id) {
  auto rejected = has_unresolved_rejection(db, account, "activity_component", entity_id);
  if (!rejected) return rejected.error();
  if (*rejected) return false;
  // While one event is pending, no second one is queued for the component. Later growth isn't
  // lost: the totals are cumulative, so a run after that event is no longer pending compares the
  // full amount.
  auto pending = db.query_optional(
      "SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = 'activity_component' "
      "AND entity_id = ?2 AND status = 'PENDING' LIMIT 1",
      [](const Row&) { return true; }, account, entity_id);
  if (!pending) return pending.error();
  if (*pending) return false;
  // Acknowledged rows that carry an error key are passed over, and the highest device sequence
  // picks the newest of the rest.
  auto baseline = db.query_optional(
      "SELECT prepared_payload_json FROM reader_sync_outbox WHERE account_id = ?1 "
      "AND entity_type = 'activity_component' AND entity_id = ?2 AND status = 'ACK' AND last_error_key IS NULL "
      "ORDER BY device_sequence DESC LIMIT 1",
      [](const Row& r) { return r.optional_text(0); }, account, entity_id);
  if (!baseline) return baseline.error();
  // The outer optional is empty without a row, the inner one when the payload is NULL; both
  // collapse to "no baseline" and so to recording.
  return grew_beyond(baseline->value_or(std::nullopt), c);
}

}  // namespace

LibraryResult<std::uint64_t> capture_activity_components(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::uint64_t recorded = 0;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    // Without a client state row the subquery is NULL, the comparison matches nothing and the run
    // records 0 events. EXISTS instead of a join keeps one row per component even if several
    // bindings match.
    auto components = c.query_rows(
        "SELECT a.publication_id, a.device_id, a.activity_date, a.history_epoch, a.total_seconds, a.session_count, "
        "a.first_read_at, a.last_read_at FROM reader_activity_local_component a "
        "WHERE a.device_id = (SELECT client_id FROM reader_sync_client_state WHERE singleton_id = 1) "
        "AND EXISTS (SELECT 1 FROM reader_publication_binding b WHERE b.account_id = ?1 "
        "AND b.local_publication_id = a.publication_id)",
        [](const Row& r) {
          return Component{r.text(0),    r.text(1),          r.text(2),         r.integer(3),
                           r.integer(4), r.integer(5),       r.optional_text(6), r.optional_text(7)};
        },
        account_id);
    if (!components) return components.error();
    // One offset, taken at capture time, serves every event of the run; a count of 19800 gives
    // 330.
    const std::int64_t offset_minutes = local_utc_offset(now()).count() / 60;
    for (const auto& component : *components) {
      const std::string entity_id = component.entity_id();
      auto record = should_record(c, account_id, component, entity_id);
      if (!record) return record.error();
      if (!*record) continue;
      auto event = enqueue_outbox_event(c, account_id, "activity_component", entity_id, "upsert",
                                        component_payload(component, offset_minutes));
      if (!event) return event.error();
      ++recorded;
    }
    return {};
  });
  if (!done) return done.error();
  return recorded;
}

}  // namespace brelm
