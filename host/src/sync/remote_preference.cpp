// The pulled preference document merged field by field into the account's roaming document, then acknowledged
// when the server already holds the merge, or queued for push when the local side added something.
#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/roaming_preference_document.hpp"
#include "platform/clock.hpp"
#include "sync/applier_rows.hpp"
#include "sync/outbox_events.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/sync_json.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

json::value object_or_empty(const std::optional<std::string>& text) {
  if (!text) return json::object();
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return json::object();
  return std::move(*parsed);
}

const json::value* preference_member(const json::value& v, std::string_view key) {
  const auto* object = v.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// The server's field clocks: where it keeps them ("/extra/readerFieldClocks"), else the "fieldClocks" of the push
// form when the server hands the pushed document back as it came. Reading only the first would take a document
// that carries its clocks in the push form for one without clocks, and queue the same document again after every
// pull of it.
json::value remote_field_clocks(const json::value& snapshot, const json::value* extra) {
  const json::value* kept = extra ? preference_member(*extra, "readerFieldClocks") : nullptr;
  if (!kept) kept = preference_member(snapshot, "fieldClocks");
  return kept && kept->is_object() ? *kept : json::value(json::object());
}

// The version of the preference the server acknowledged for one of this device's pushes.
LibraryResult<std::int64_t> acknowledged_preference_version(LibraryDatabase& db, std::string_view account_id) {
  auto row = db.query_optional(
      "SELECT entity_version FROM reader_account_entity_sync_metadata WHERE account_id = ?1 "
      "AND entity_type = 'preference' AND entity_id = 'reader' AND acknowledged_revision >= local_revision",
      [](const Row& r) { return r.integer(0); }, account_id);
  if (!row) return row.error();
  return row->value_or(0);
}

// The most recent clock as a time text; now when there is none or it cannot be written.
std::string clocks_time(const json::value& clocks) {
  constexpr std::int64_t LATEST_MILLIS = 253'402'300'799'999;
  const auto latest = max_field_clock(clocks);
  if (!latest || *latest <= 0 || *latest > LATEST_MILLIS) return now_rfc3339_utc();
  return format_rfc3339_utc(SystemTime(std::chrono::milliseconds(*latest)));
}

// The pending local change carries this device's side to the server, but only on the version just taken: sent
// on the one it was recorded against, the server refuses it as a version conflict. Its payload is built from the
// stored document when a batch first takes it, so the merge goes with it. A frozen event may already have reached
// the server and is sent again as it stands; the server's answer to it brings the document back to merge.
LibraryResult<void> rebase_pending_preference(LibraryDatabase& db, std::string_view account_id,
                                              const RemoteChange& change) {
  auto rebased = db.execute(
      "UPDATE reader_sync_outbox SET base_version = ?2, base_server_seq = MAX(base_server_seq, ?3) "
      "WHERE account_id = ?1 AND entity_type = 'preference' AND status = 'PENDING' "
      "AND prepared_payload_json IS NULL AND prepared_mutation_json IS NULL AND base_version < ?2",
      account_id, change.entity_version, change.server_seq);
  if (!rebased) return rebased.error();
  return {};
}

}  // namespace

LibraryResult<void> apply_remote_preference(LibraryDatabase& db, std::string_view account_id,
                                            const RemoteChange& change) {
  const std::string owner = std::string("ACCOUNT:") + std::string(account_id);
  auto stored = load_roaming_preference_row(db, owner);
  if (!stored) return stored.error();
  const json::value local_value = object_or_empty(*stored ? std::optional((*stored)->value_json) : std::nullopt);
  const json::value local_clocks =
      object_or_empty(*stored ? std::optional((*stored)->field_versions_json) : std::nullopt);

  const json::value& snapshot = change.snapshot;
  const json::value* extra = preference_member(snapshot, "extra");
  const json::value* reader = extra ? preference_member(*extra, "reader") : nullptr;
  const json::value remote_value = map_preference_field_names(
      map_preference_field_names(reader ? *reader : snapshot, PreferenceNames::to_stored), PreferenceNames::to_exchange);
  const json::value remote_clocks = remote_field_clocks(snapshot, extra);

  auto merged = merge_preference_documents(map_preference_field_names(local_value, PreferenceNames::to_exchange),
                                           local_clocks, remote_value, remote_clocks);
  const std::string local_text =
      preference_json_text(map_preference_field_names(merged.value, PreferenceNames::to_stored));
  auto written = db.execute(
      "INSERT INTO reader_roaming_preference (owner_key, account_id, value_json, field_versions_json, entity_version, "
      "migrated_from_local_storage, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) ON CONFLICT (owner_key) DO UPDATE "
      "SET value_json = excluded.value_json, field_versions_json = excluded.field_versions_json, "
      "updated_at = excluded.updated_at, entity_version = MAX(entity_version, excluded.entity_version)",
      owner, account_id, local_text, preference_json_text(merged.versions), change.entity_version,
      clocks_time(merged.versions));
  if (!written) return written.error();

  auto pending = has_pending_preference_change(db, account_id);
  if (!pending) return pending.error();
  auto closed = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?2 WHERE account_id = ?1 "
      "AND entity_type = 'PREFERENCE' AND status = 'PENDING' AND resolution_event_id IS NULL",
      account_id, now_rfc3339_utc());
  if (!closed) return closed.error();
  if (*pending) return rebase_pending_preference(db, account_id, change);

  // The server already holds this document, and the change is no newer than what it acknowledged of this
  // device's own push: only clocks the server did not keep differ, and sending them again would bring the same
  // document back on the next pull, and again after that.
  bool same_document = merged.value == remote_value && merged.versions == remote_clocks;
  if (!same_document && merged.value == remote_value) {
    auto acknowledged = acknowledged_preference_version(db, account_id);
    if (!acknowledged) return acknowledged.error();
    same_document = change.entity_version <= *acknowledged;
  }
  if (same_document) {
    auto acknowledged = db.execute(
        "UPDATE reader_account_entity_sync_metadata SET acknowledged_revision = local_revision, "
        "acknowledged_snapshot_json = ?2 WHERE account_id = ?1 AND entity_type = 'preference' "
        "AND entity_id = 'reader'",
        account_id, sorted_json_text(snapshot));
    if (!acknowledged) return acknowledged.error();
    return {};
  }
  auto queued = enqueue_outbox_event(db, account_id, "preference", "reader", "upsert", local_text);
  if (!queued) return queued.error();
  return {};
}

}  // namespace brelm
