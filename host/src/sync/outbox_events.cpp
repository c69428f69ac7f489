// Recording of outbox events: the relocation guard, the base read from the per-account metadata, coalescing of the
// high-frequency upserts into their unfrozen pending event, and the metadata's local revision that every recorded
// change raises.
#include "sync/outbox_events.hpp"

#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

// For these types a new upsert overwrites the payload of an unfrozen pending one: ten position
// changes with no freeze between them leave one event with the tenth payload. Other types,
// annotation included, get a new event for each recorded change.
bool is_coalescing_type(std::string_view type) {
  return type == "reading_progress" || type == "activity_component" || type == "preference";
}

// True when the note or position row exists and its locator cannot be pushed as it stands: not JSON, or marked as
// waiting for relocation.
LibraryResult<bool> waits_for_relocation(LibraryDatabase& db, std::string_view type, std::string_view id) {
  // json_valid has to be tested first, because json_extract raises an error on malformed text and
  // would fail the whole query instead of holding the row. A NULL locator also lands in the ELSE
  // branch and counts as waiting. JSON true is extracted as 1; a missing member gives NULL, which
  // does not match.
  const char* sql = type == "annotation"
                        ? "SELECT 1 FROM reader_note WHERE id = ?1 AND CASE WHEN json_valid(locator_json) "
                          "THEN json_extract(locator_json, '$.relocationRequired') = 1 ELSE 1 END"
                        : "SELECT 1 FROM reading_progress WHERE publication_id = ?1 AND CASE WHEN "
                          "json_valid(locator_json) THEN json_extract(locator_json, '$.relocationRequired') = 1 "
                          "ELSE 1 END";
  auto row = db.query_optional(sql, [](const Row&) { return true; }, id);
  if (!row) return row.error();
  // A missing row is not held back, so the upsert goes on to be recorded.
  return row->has_value();
}

// Both values stay 0 for an entity that has no metadata row yet.
struct Base {
  std::int64_t version = 0;
  std::int64_t server_seq = 0;
};

// Recording a change never alters entity_version on an existing row, so several local changes in a
// row are queued on the same base version until something else updates the metadata.
LibraryResult<Base> read_base(LibraryDatabase& db, std::string_view account, std::string_view type,
                              std::string_view id) {
  auto row = db.query_optional(
      "SELECT entity_version, base_server_seq FROM reader_account_entity_sync_metadata "
      "WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
      [](const Row& r) { return Base{r.integer(0), r.integer(1)}; }, account, type, id);
  if (!row) return row.error();
  return row->value_or(Base{});
}

// Finds the entity's newest pending upsert that has neither prepared column set and replaces its
// payload and time. The event keeps its id, send number and base: if event 7 holds payload A and B
// arrives, 7 now holds B and no number is consumed. A frozen event is left alone because it may
// already have reached the server and must be replayed unchanged.
LibraryResult<std::optional<std::string>> fold_into_pending(LibraryDatabase& db, std::string_view account,
                                                            std::string_view type, std::string_view id,
                                                            const std::optional<std::string>& payload,
                                                            const std::string& now) {
  auto found = db.query_optional(
      "SELECT event_id FROM reader_sync_outbox WHERE owner_kind = 'ACCOUNT' AND account_id = ?1 "
      "AND entity_type = ?2 AND entity_id = ?3 AND operation = 'upsert' AND status = 'PENDING' "
      "AND prepared_payload_json IS NULL AND prepared_mutation_json IS NULL "
      "ORDER BY device_sequence DESC LIMIT 1",
      [](const Row& r) { return r.text(0); }, account, type, id);
  // Passes on either a failure or an empty success; the empty one tells the caller to insert a new
  // event.
  if (!found || !*found) return found;
  auto updated = db.execute("UPDATE reader_sync_outbox SET payload_json = ?2, created_at = ?3 WHERE event_id = ?1",
                            **found, payload, now);
  if (!updated) return updated.error();
  return found;
}

// Consumes one send number per row. The row's local_revision is not set here; raise_local_revision
// fills it in, so that call has to follow in the same transaction.
LibraryResult<std::string> insert_event(LibraryDatabase& db, std::string_view account, std::string_view type,
                                        std::string_view id, std::string_view operation,
                                        const std::optional<std::string>& payload, const Base& base,
                                        const std::string& now) {
  auto sequence = next_account_sequence(db, account);
  if (!sequence) return sequence.error();
  std::string event_id = new_uuid_v4();
  auto inserted = db.execute(
      "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
      "entity_id, operation, base_version, base_server_seq, payload_json, protocol_version, status, retry_count, "
      "created_at) VALUES (?1, 'ACCOUNT', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, 'PENDING', 0, ?11)",
      event_id, account, sequence->client_id, sequence->sequence, type, id, operation, base.version,
      base.server_seq, payload, now);
  if (!inserted) return inserted.error();
  return event_id;
}

// Counts every recorded change of the entity, folded ones too: the first creates the row at
// revision 1, the next two make it 2 and 3. Setting updated_at to the recording time is also what
// keeps note capture from listing the same note again until it is edited later than that.
LibraryResult<void> raise_local_revision(LibraryDatabase& db, std::string_view account, std::string_view type,
                                         std::string_view id, std::string_view operation, const std::string& now,
                                         const std::string& event_id) {
  const std::int64_t deleted = operation == "delete" ? 1 : 0;
  auto metadata = db.execute(
      "INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, entity_version, "
      "is_deleted, updated_at, local_revision) VALUES (?1, ?2, ?3, 0, ?4, ?5, 1) "
      "ON CONFLICT (account_id, entity_type, entity_id) DO UPDATE SET local_revision = local_revision + 1, "
      "is_deleted = excluded.is_deleted, updated_at = excluded.updated_at",
      account, type, id, deleted, now);
  if (!metadata) return metadata.error();
  // The event row must already exist here. has_unresolved_rejection compares the two revisions: an
  // event rejected at revision 2 stops counting as unresolved once a newer change raises the
  // metadata to 3.
  auto copied = db.execute(
      "UPDATE reader_sync_outbox SET local_revision = (SELECT local_revision FROM "
      "reader_account_entity_sync_metadata WHERE account_id = ?2 AND entity_type = ?3 AND entity_id = ?4) "
      "WHERE event_id = ?1",
      event_id, account, type, id);
  if (!copied) return copied.error();
  return {};
}

// Columns are read by position, so this order must match the SELECT in list_pending_outbox_events.
// The query in list_outbox_batch has no account_id column, so its positions differ from the second
// column on.
OutboxEvent read_event(const Row& r) {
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
}

}  // namespace

// Reads the number and advances it in separate statements, so it relies on the caller's write
// transaction to keep two callers from taking the same one. An account's first call seeds 1,
// returns 1 and leaves 2 stored.
LibraryResult<AccountSequence> next_account_sequence(LibraryDatabase& db, std::string_view account_id) {
  auto client = db.query_row("SELECT client_id FROM reader_sync_client_state WHERE singleton_id = 1",
                             [](const Row& r) { return r.text(0); });
  if (!client) return client.error();
  // DO NOTHING keeps an existing counter; overwriting it would restart the account at 1 and repeat
  // numbers already used.
  auto seeded = db.execute(
      "INSERT INTO reader_account_sequence (account_id, next_sequence) VALUES (?1, 1) "
      "ON CONFLICT (account_id) DO NOTHING",
      account_id);
  if (!seeded) return seeded.error();
  auto next = db.query_row("SELECT next_sequence FROM reader_account_sequence WHERE account_id = ?1",
                           [](const Row& r) { return r.integer(0); }, account_id);
  if (!next) return next.error();
  auto advanced = db.execute(
      "UPDATE reader_account_sequence SET next_sequence = next_sequence + 1 WHERE account_id = ?1", account_id);
  if (!advanced) return advanced.error();
  return AccountSequence{std::move(*client), *next};
}

LibraryResult<std::optional<std::string>> enqueue_outbox_event(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view entity_type,
                                                               std::string_view entity_id,
                                                               std::string_view operation,
                                                               const std::optional<std::string>& payload_json) {
  // Trimming serves only this check; the id is stored as it was passed in.
  if (trim_unicode_space(account_id).empty()) return LibraryError::other(SYNC_ACCOUNT_ID_INVALID_TEXT);
  const bool upsert = operation == "upsert";
  // Deletes skip this check, so a note with an unusable locator can still be deleted remotely.
  if (upsert && (entity_type == "annotation" || entity_type == "reading_progress")) {
    auto held = waits_for_relocation(db, entity_type, entity_id);
    if (!held) return held.error();
    // Returns before anything is written, so neither a send number nor a local revision is used
    // up.
    if (*held) return std::optional<std::string>{};
  }
  // One timestamp serves both the event and the metadata, so the two agree exactly.
  const std::string now = now_rfc3339_utc();
  // A folded upsert does not use this base, since its event keeps the one it was inserted with.
  // rebase_outbox_event overwrites the base columns after this function returns.
  auto base = read_base(db, account_id, entity_type, entity_id);
  if (!base) return base.error();

  std::optional<std::string> event_id;
  if (upsert && is_coalescing_type(entity_type)) {
    auto folded = fold_into_pending(db, account_id, entity_type, entity_id, payload_json, now);
    if (!folded) return folded.error();
    event_id = std::move(*folded);
  }
  if (!event_id) {
    auto inserted = insert_event(db, account_id, entity_type, entity_id, operation, payload_json, *base, now);
    if (!inserted) return inserted.error();
    event_id = std::move(*inserted);
  }
  // Runs for folded and new events alike, so a folded event also moves up to the latest revision.
  if (auto done = raise_local_revision(db, account_id, entity_type, entity_id, operation, now, *event_id); !done)
    return done.error();
  return event_id;
}

// Unlike list_outbox_batch, this freezes nothing, has no limit and can return several events of
// one entity.
LibraryResult<std::vector<OutboxEvent>> list_pending_outbox_events(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_rows(
      "SELECT event_id, account_id, device_id, device_sequence, entity_type, entity_id, operation, payload_json, "
      "base_version, base_server_seq, protocol_version, created_at FROM reader_sync_outbox "
      "WHERE owner_kind = 'ACCOUNT' AND account_id = ?1 AND status = 'PENDING' "
      "ORDER BY device_sequence ASC, created_at ASC",
      read_event, account_id);
}

}  // namespace brelm
