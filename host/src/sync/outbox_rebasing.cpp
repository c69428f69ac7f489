// Rebasing of outbox events and the reads of an entity's outbox history it needs.
#include "sync/outbox_rebasing.hpp"

#include <array>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json/json_text.hpp"
#include "sync/outbox_events.hpp"
#include "sync/sync_time.hpp"

namespace brelm {
namespace {

bool is_dated_type(std::string_view type) {
  return type == "publication" || type == "shelf" || type == "publication_shelf";
}

// The member `key` of the stored JSON object `text`, when present and not null. Stored text that is not JSON, or a
// member that is not a string, is a fault of the stored row.
LibraryResult<std::optional<std::string>> stored_time_member(const std::optional<std::string>& text,
                                                             std::string_view key) {
  if (!text) return std::optional<std::string>{};
  auto parsed = parse_json_strict(*text);
  if (!parsed) return LibraryError::database("malformed JSON in a stored outbox event");
  const auto* object = parsed->if_object();
  if (!object) return std::optional<std::string>{};
  const auto* member = object->if_contains(key);
  if (!member || member->is_null()) return std::optional<std::string>{};
  if (!member->is_string()) return LibraryError::database("occurrence time of a stored outbox event is not text");
  return std::optional<std::string>{std::string(member->get_string())};
}

LibraryResult<std::optional<std::string>> newest_version_one_time(LibraryDatabase& db, std::string_view type,
                                                                  std::string_view id) {
  return db.query_optional(
      "SELECT created_at FROM sync_outbox WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY created_at DESC LIMIT 1",
      [](const Row& r) { return r.text(0); }, type, id);
}

// The valid candidate with the greatest time; a later candidate wins a tie. Its text is kept as it stands. None
// valid: the change is dated when it is recorded, never at the epoch, which would send it as a change of 1970.
std::optional<std::string> pick_occurrence(const std::vector<std::optional<std::string>>& candidates) {
  std::optional<std::string> chosen;
  std::int64_t chosen_ms = 0;
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    auto ms = parse_timestamp_millis(*candidate);
    if (!ms || *ms <= 0) continue;
    if (!chosen || *ms >= chosen_ms) {
      chosen = *candidate;
      chosen_ms = *ms;
    }
  }
  return chosen;
}

std::optional<std::string> payload_occurred_at(const boost::json::value& payload) {
  const auto* object = payload.if_object();
  if (!object) return std::nullopt;
  const auto* member = object->if_contains("occurredAt");
  if (!member || !member->is_string()) return std::nullopt;
  return std::string(member->get_string());
}

bool resets_reading_history(const boost::json::value& payload) {
  const auto* object = payload.if_object();
  if (!object) return false;
  const auto* member = object->if_contains("resetReadingHistory");
  return member && member->is_bool() && member->get_bool();
}

}  // namespace

LibraryResult<std::optional<std::string>> latest_outbox_occurred_at(LibraryDatabase& db, std::string_view account_id,
                                                                    std::string_view entity_type,
                                                                    std::string_view entity_id) {
  struct Latest {
    std::optional<std::string> mutation, prepared, payload;
    std::string created_at;
  };
  auto latest = db.query_optional(
      "SELECT prepared_mutation_json, prepared_payload_json, payload_json, created_at FROM reader_sync_outbox "
      "WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3 "
      "ORDER BY local_revision DESC, device_sequence DESC LIMIT 1",
      [](const Row& r) { return Latest{r.optional_text(0), r.optional_text(1), r.optional_text(2), r.text(3)}; },
      account_id, entity_type, entity_id);
  if (!latest) return latest.error();
  if (!*latest) return std::optional<std::string>{};
  const Latest& event = **latest;
  const std::array<std::pair<const std::optional<std::string>*, std::string_view>, 3> members{
      {{&event.mutation, "occurred_at"}, {&event.prepared, "occurredAt"}, {&event.payload, "occurredAt"}}};
  for (const auto& [text, key] : members) {
    auto found = stored_time_member(*text, key);
    if (!found) return found.error();
    if (*found) return found;
  }
  return std::optional<std::string>{event.created_at};
}

LibraryResult<bool> has_unresolved_rejection(LibraryDatabase& db, std::string_view account_id,
                                             std::string_view entity_type, std::string_view entity_id) {
  auto found = db.query_optional(
      "SELECT 1 FROM reader_sync_outbox o JOIN reader_account_entity_sync_metadata m "
      "ON m.account_id = o.account_id AND m.entity_type = o.entity_type AND m.entity_id = o.entity_id "
      "WHERE o.account_id = ?1 AND o.entity_type = ?2 AND o.entity_id = ?3 AND o.status = 'REJECTED' "
      "AND o.local_revision >= m.local_revision "
      "AND COALESCE(o.last_error_key, '') NOT IN ('SYNC_REBASED', 'MERGED_REMOTE_PROGRESS') LIMIT 1",
      [](const Row&) { return true; }, account_id, entity_type, entity_id);
  if (!found) return found.error();
  return found->has_value();
}

namespace {

// The rebased event is built from the entity's current rows, so it carries every unsent change the entity had.
// Other unsent events of the entity (a full resync finds those of the pass before it) would reach the server as
// second mutations of the same change: they are closed as re-based, and what waited for them waits for the new
// one. Frozen events may already have reached the server and stay, to be replayed as they were.
LibraryResult<void> supersede_unsent_events(LibraryDatabase& db, std::string_view account_id,
                                            std::string_view entity_type, std::string_view entity_id,
                                            std::string_view kept_event_id) {
  constexpr const char* UNSENT =
      "SELECT event_id FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3 "
      "AND event_id <> ?4 AND status = 'PENDING' AND prepared_payload_json IS NULL AND prepared_mutation_json IS NULL";
  auto moved = db.execute(std::string("UPDATE reader_sync_conflict SET resolution_event_id = ?4 WHERE account_id = ?1 "
                                      "AND resolution_event_id IN (") + UNSENT + ")",
                          account_id, entity_type, entity_id, kept_event_id);
  if (!moved) return moved.error();
  auto closed = db.execute(std::string("UPDATE reader_sync_outbox SET status = 'REJECTED', last_error_key = "
                                       "'SYNC_REBASED' WHERE event_id IN (") + UNSENT + ")",
                           account_id, entity_type, entity_id, kept_event_id);
  if (!closed) return closed.error();
  return {};
}

}  // namespace

LibraryResult<std::string> rebase_outbox_event(LibraryDatabase& db, std::string_view account_id,
                                               std::string_view entity_type, std::string_view entity_id,
                                               std::string_view operation, const boost::json::value& payload,
                                               std::int64_t base_version, std::int64_t base_server_seq) {
  const bool dated = is_dated_type(entity_type);
  std::optional<std::string> occurred_at;
  if (dated) {
    auto latest = latest_outbox_occurred_at(db, account_id, entity_type, entity_id);
    if (!latest) return latest.error();
    auto version_one = newest_version_one_time(db, entity_type, entity_id);
    if (!version_one) return version_one.error();
    occurred_at = pick_occurrence({*latest, *version_one, payload_occurred_at(payload)});
  }
  auto event_id = enqueue_outbox_event(db, account_id, entity_type, entity_id, operation, to_json_text(payload));
  if (!event_id) return event_id.error();
  if (!*event_id) return LibraryError::other(FIRST_SYNC_EVENT_FAILED_TEXT);

  const std::int64_t base = dated && base_version > 0 && !resets_reading_history(payload) ? 0 : base_version;
  auto updated = occurred_at ? db.execute(
                             "UPDATE reader_sync_outbox SET base_version = ?2, base_server_seq = ?3, created_at = ?4 "
                             "WHERE event_id = ?1",
                             **event_id, base, base_server_seq, *occurred_at)
                       : db.execute("UPDATE reader_sync_outbox SET base_version = ?2, base_server_seq = ?3 "
                                    "WHERE event_id = ?1",
                                    **event_id, base, base_server_seq);
  if (!updated) return updated.error();
  if (auto superseded = supersede_unsent_events(db, account_id, entity_type, entity_id, **event_id); !superseded)
    return superseded.error();
  return std::move(**event_id);
}

}  // namespace brelm
