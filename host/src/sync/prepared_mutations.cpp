// Freezing outbox events into their push form, and the stored and request texts of that form.
#include "sync/prepared_mutations.hpp"

#include <atomic>
#include <cstdio>
#include <optional>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "platform/clock.hpp"
#include "sync/push_payloads.hpp"
#include "sync/sync_json.hpp"
#include "sync/sync_time.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Turns an outbox event into the mutation a push sends and freezes it in the event's row, so that
// later attempts carry the same content. prepare_outbox_mutation uses the stored mutation if there
// is one, then a stored payload, and takes the payload from resolve_push_entity only when neither
// exists; each newly built part is written back to the row. The stored form is read back by
// parse_prepared_mutation, so writer and reader must agree on its keys, while the request form is
// only written. Both writers share append_member, which puts a comma before each member except the
// first of its object.
void append_member(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  first = false;
  append_json_string(out, key);
  out += ':';
}

// The stored form: snake_case keys in the declared field order.
void append_stored_mutation(std::string& out, const PreparedMutation& m) {
  // These keys must match those parse_prepared_mutation reads and the eleven that
  // rewritten_mutation in outbox_renumbering.cpp demands. A member added here alone would make the
  // re-issue of frozen events fail.
  bool first = true;
  out += '{';
  append_member(out, "event_id", first);
  append_json_string(out, m.event_id);
  append_member(out, "device_id", first);
  append_json_string(out, m.device_id);
  append_member(out, "device_sequence", first);
  append_json_integer(out, m.device_sequence);
  append_member(out, "entity_type", first);
  append_json_string(out, m.entity_type);
  append_member(out, "entity_id", first);
  append_json_string(out, m.entity_id);
  append_member(out, "operation", first);
  append_json_string(out, m.operation);
  append_member(out, "base_version", first);
  append_json_integer(out, m.base_version);
  append_member(out, "base_server_seq", first);
  append_json_integer(out, m.base_server_seq);
  append_member(out, "payload", first);
  append_sorted_json(out, m.payload);
  append_member(out, "occurred_at", first);
  append_json_string(out, m.occurred_at);
  append_member(out, "protocol_version", first);
  append_json_integer(out, m.protocol_version);
  out += '}';
}

// The request form: camelCase keys, written in ascending byte order like every request body the sync sends.
void append_request_mutation(std::string& out, const PreparedMutation& m) {
  // Nothing sorts these members at run time, so a new one has to be put in its place by hand:
  // baseServerSeq stands before baseVersion because S sorts before V.
  bool first = true;
  out += '{';
  append_member(out, "baseServerSeq", first);
  append_json_integer(out, m.base_server_seq);
  append_member(out, "baseVersion", first);
  append_json_integer(out, m.base_version);
  append_member(out, "deviceId", first);
  append_json_string(out, m.device_id);
  append_member(out, "deviceSeq", first);
  append_json_integer(out, m.device_sequence);
  append_member(out, "entityId", first);
  append_json_string(out, m.entity_id);
  append_member(out, "entityType", first);
  append_json_string(out, m.entity_type);
  append_member(out, "eventId", first);
  append_json_string(out, m.event_id);
  append_member(out, "occurredAt", first);
  append_json_string(out, m.occurred_at);
  append_member(out, "operation", first);
  append_json_string(out, m.operation);
  append_member(out, "payload", first);
  append_sorted_json(out, m.payload);
  append_member(out, "protocolVersion", first);
  append_json_integer(out, m.protocol_version);
  out += '}';
}

// Gives null for an absent key; otherwise the pointer leads into the object and is valid only as
// long as that member stays there.
const json::value* member(const json::object& o, std::string_view key) { return o.if_contains(key); }

// A missing key and a value of another type both give false, and the output is then left as it
// was.
bool read_text(const json::object& o, std::string_view key, std::string& out) {
  const auto* v = member(o, key);
  if (!v || !v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// Accepts only a value held as a signed 64-bit integer; one held as a double or as an unsigned
// integer counts as unreadable.
bool read_integer(const json::object& o, std::string_view key, std::int64_t& out) {
  const auto* v = member(o, key);
  if (!v || !v->is_int64()) return false;
  out = v->get_int64();
  return true;
}

// Changes only a to z, whatever the locale: "upsert" becomes "UPSERT", and other bytes pass
// through.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Folds two cases into one empty result: no such row, and a row whose column is NULL. Callers
// cannot tell them apart.
LibraryResult<std::optional<std::string>> read_freeze_column(LibraryDatabase& db, const char* sql,
                                                             std::string_view account, std::string_view event_id) {
  auto row = db.query_optional(sql, [](const Row& r) { return r.optional_text(0); }, account, event_id);
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>{};
  return std::move(**row);
}

// The note's or preference document's own change time, which the frozen payload carries as "occurredAt".
LibraryResult<void> stamp_occurrence(LibraryDatabase& db, std::string_view account, const OutboxEvent& event,
                                     json::value& payload) {
  // Stays empty for other entity types and when the row is gone, and the payload then keeps
  // whatever time it already has.
  LibraryResult<std::optional<std::string>> time = std::optional<std::string>{};
  if (event.entity_type == "annotation")
    time = db.query_optional("SELECT updated_at FROM reader_note WHERE id = ?1",
                             [](const Row& r) { return r.text(0); }, event.entity_id);
  else if (event.entity_type == "preference")
    time = db.query_optional("SELECT updated_at FROM reader_roaming_preference WHERE owner_key = ?1",
                             [](const Row& r) { return r.text(0); }, "ACCOUNT:" + std::string(account));
  if (!time) return time.error();
  // Replaces an "occurredAt" that is already in the payload, so the time in the database wins.
  if (*time && payload.is_object()) payload.get_object()["occurredAt"] = **time;
  return {};
}

// Zero and negative times fail like unparsable text: 1970-01-01T00:00:00Z is 0 milliseconds and
// does not count as real.
bool is_real_time(std::string_view text) {
  auto millis = parse_timestamp_millis(text);
  return millis && *millis > 0;
}

// An event that holds no real time of its own (none, or the epoch that older rows were dated at when nothing
// better was known) would reach the server as a change of 1970, and lose every comparison by time there. It goes
// with the time it was queued instead, or, when that is missing too, the time it is sent; the fault is told once.
std::string time_of_change(std::optional<std::string_view> own, const OutboxEvent& event) {
  // A usable time is passed on as the text it was, without being reformatted.
  if (own && is_real_time(*own)) return std::string(*own);
  if (is_real_time(event.created_at)) return event.created_at;
  static std::atomic<bool> told{false};
  // The exchange returns the previous value, so even with several threads just one call prints;
  // the flag lasts for the whole process and covers all events.
  if (!told.exchange(true))
    std::fprintf(stderr, "brelm: outbox event %s holds no time of its change; it is sent with the current time\n",
                 event.event_id.c_str());
  return now_rfc3339_utc();
}

// A mutation frozen before its time was checked is sent again with a real one; the mended form is stored, so
// every later push of the event is the same text.
LibraryResult<PreparedMutation> with_real_time(LibraryDatabase& db, PreparedMutation m, const OutboxEvent& event) {
  // A real time returns at once, without a write. Otherwise only the mutation's own occurred_at is
  // mended; an "occurredAt" inside the payload keeps its old text.
  if (is_real_time(m.occurred_at)) return m;
  m.occurred_at = time_of_change(std::nullopt, event);
  auto written = db.execute("UPDATE reader_sync_outbox SET prepared_mutation_json = ?2 WHERE event_id = ?1",
                            event.event_id, prepared_mutation_text(m));
  if (!written) return written.error();
  return m;
}

}  // namespace

std::string prepared_mutation_text(const PreparedMutation& mutation) {
  std::string out;
  append_stored_mutation(out, mutation);
  return out;
}

void append_mutation_request_json(std::string& out, const PreparedMutation& mutation) {
  append_request_mutation(out, mutation);
}

// Gives one JSON object text per mutation, in the order passed in; the enclosing array and its
// separators are left to the caller.
std::vector<std::string> build_mutation_body(const std::vector<PreparedMutation>& mutations) {
  std::vector<std::string> objects;
  objects.reserve(mutations.size());
  for (const auto& m : mutations) {
    std::string text;
    append_request_mutation(text, m);
    objects.push_back(std::move(text));
  }
  return objects;
}

// Gives nothing for text that is not JSON, is not an object, or lacks a member or holds it in
// another type. The payload only has to be present, so null is accepted, and unknown members are
// ignored.
std::optional<PreparedMutation> parse_prepared_mutation(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::nullopt;
  const auto* o = parsed->if_object();
  if (!o) return std::nullopt;
  PreparedMutation m;
  const bool complete =
      read_text(*o, "event_id", m.event_id) && read_text(*o, "device_id", m.device_id) &&
      read_integer(*o, "device_sequence", m.device_sequence) && read_text(*o, "entity_type", m.entity_type) &&
      read_text(*o, "entity_id", m.entity_id) && read_text(*o, "operation", m.operation) &&
      read_integer(*o, "base_version", m.base_version) && read_integer(*o, "base_server_seq", m.base_server_seq) &&
      member(*o, "payload") != nullptr && read_text(*o, "occurred_at", m.occurred_at) &&
      read_integer(*o, "protocol_version", m.protocol_version);
  if (!complete) return std::nullopt;
  m.payload = *member(*o, "payload");
  return m;
}

// Writes the payload once. The IS NULL condition keeps an earlier frozen payload from being
// overwritten, so a second call for the same event changes no row.
LibraryResult<void> store_prepared_payload(LibraryDatabase& db, std::string_view account_id,
                                           std::string_view event_id, const boost::json::value& payload) {
  auto changed = db.execute(
      "UPDATE reader_sync_outbox SET prepared_payload_json = ?3 WHERE account_id = ?1 AND event_id = ?2 "
      "AND prepared_payload_json IS NULL",
      account_id, event_id, sorted_json_text(payload));
  if (!changed) return changed.error();
  // Zero changed rows means the event does not exist for this account or already has a payload;
  // both end in the same error.
  if (*changed != 1) return LibraryError::other(PAYLOAD_FREEZE_FAILED_TEXT);
  return {};
}

// The three sources are tried in order of completeness: whole mutation, payload, current entity.
// All reads and writes use the caller's connection.
LibraryResult<PreparedMutation> prepare_outbox_mutation(LibraryDatabase& db, std::string_view account_id,
                                                        const OutboxEvent& event) {
  auto stored = db.query_row(
      "SELECT prepared_mutation_json FROM reader_sync_outbox WHERE account_id = ?1 AND event_id = ?2",
      [](const Row& r) { return r.optional_text(0); }, account_id, event.event_id);
  if (!stored) return stored.error();
  if (*stored) {
    auto mutation = parse_prepared_mutation(**stored);
    // A damaged snapshot ends the call instead of being rebuilt, because a rebuild could put
    // different content under an id that may already have been sent.
    if (!mutation) return LibraryError::other(MUTATION_SNAPSHOT_CORRUPT_TEXT);
    return with_real_time(db, std::move(*mutation), event);
  }

  auto frozen_text = read_freeze_column(
      db, "SELECT prepared_payload_json FROM reader_sync_outbox WHERE account_id = ?1 AND event_id = ?2",
      account_id, event.event_id);
  if (!frozen_text) return frozen_text.error();
  std::optional<json::value> frozen;
  // The payload may be frozen without the whole mutation, since store_prepared_payload can be
  // called on its own; the rest is then built around it.
  if (*frozen_text) {
    auto parsed = parse_json_strict(**frozen_text);
    if (!parsed) return LibraryError::other(PAYLOAD_SNAPSHOT_CORRUPT_TEXT);
    frozen = std::move(*parsed);
  }

  // Needed even with a frozen payload, because the server's kind and id for the entity come from
  // here; the payload it returns is used only when none was frozen.
  auto resolved = resolve_push_entity(db, account_id, event, frozen.has_value());
  if (!resolved) return resolved.error();
  json::value payload;
  if (frozen) {
    payload = std::move(*frozen);
  } else {
    payload = std::move(resolved->payload);
    // Stamping has to come before storing: a later call that starts from the frozen payload does
    // not stamp it again and takes the time from its text.
    if (auto stamped = stamp_occurrence(db, account_id, event, payload); !stamped) return stamped.error();
    if (auto stored_payload = store_prepared_payload(db, account_id, event.event_id, payload); !stored_payload)
      return stored_payload.error();
  }

  PreparedMutation m;
  m.event_id = event.event_id;
  m.device_id = event.device_id;
  m.device_sequence = event.device_sequence;
  m.entity_type = std::move(resolved->server_kind);
  m.entity_id = std::move(resolved->server_entity_id);
  m.operation = upper_ascii(event.operation);
  m.base_version = event.base_version;
  m.base_server_seq = event.base_server_seq;
  // These pointers lead into the payload, so the time must be read before the member is erased and
  // the payload moved away below.
  const auto* object = payload.if_object();
  const auto* time = object ? object->if_contains("occurredAt") : nullptr;
  m.occurred_at = time_of_change(time && time->is_string() ? std::optional<std::string_view>(time->get_string())
                                                           : std::nullopt,
                                 event);
  // A preference goes out without the time inside its payload. It has already been copied to
  // occurred_at, and the row's prepared payload still holds it.
  if (m.entity_type == "PREFERENCE")
    if (auto* o = payload.if_object()) o->erase("occurredAt");
  m.payload = std::move(payload);
  m.protocol_version = event.protocol_version;

  // From here on the first lookup of this method finds the finished form, and later calls no
  // longer consult the entity.
  auto written = db.execute("UPDATE reader_sync_outbox SET prepared_mutation_json = ?2 WHERE event_id = ?1",
                            m.event_id, prepared_mutation_text(m));
  if (!written) return written.error();
  return m;
}

}  // namespace brelm
