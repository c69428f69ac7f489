// The conflict and local-state lookups of the resolvers.
#include "sync/conflict_lookups.hpp"

namespace brelm {
namespace {

// Reads the columns by position, so a SELECT that uses this mapper must list entity_type,
// entity_id, remote_json and server_seq in that order. Only the fourth may be NULL, and it then
// becomes an empty optional.
PendingConflict pending_from(const Row& r) {
  return PendingConflict{r.text(0), r.text(1), r.text(2), r.optional_integer(3)};
}

// Wraps the given SELECT in EXISTS, which yields exactly one row holding 0 or 1. No match is
// therefore a plain false, and an error means the query itself failed. The text goes inside
// parentheses, so it must be one SELECT without a closing semicolon.
template <class... Args>
LibraryResult<bool> lookup_exists(LibraryDatabase& db, const std::string& sql, const Args&... args) {
  auto row = db.query_row("SELECT EXISTS(" + sql + ")", [](const Row& r) { return r.integer(0) != 0; }, args...);
  if (!row) return row.error();
  return *row;
}

// A missing row and a NULL column both come back as an empty optional. A caller that must tell
// them apart needs a second query, as live_or_history does.
template <class... Args>
LibraryResult<std::optional<std::string>> text_of(LibraryDatabase& db, std::string_view sql, const Args&... args) {
  auto row = db.query_optional(sql, [](const Row& r) { return r.optional_text(0); }, args...);
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>{};
  // The outer optional is the row and the inner one is the column, so a NULL column passes through
  // here as empty.
  return std::move(**row);
}

// Three outcomes: empty when there is no row, otherwise false for 0 and true for any other number.
template <class... Args>
LibraryResult<std::optional<bool>> flag_of(LibraryDatabase& db, std::string_view sql, const Args&... args) {
  return db.query_optional(sql, [](const Row& r) { return r.integer(0) != 0; }, args...);
}

// Live row first; the history row only when the publication has no live position at all.
LibraryResult<std::optional<std::string>> live_or_history(LibraryDatabase& db, const char* live_column,
                                                          const char* history_column, std::string_view publication_id,
                                                          std::string_view account_id) {
  // Column names cannot be bound as SQL parameters, so they are pasted into the text and must stay
  // fixed literals; the ids are bound.
  auto live = text_of(db, std::string("SELECT ") + live_column + " FROM reading_progress WHERE publication_id = ?1",
                      publication_id);
  // Ends here both on an error and on a value found; only an empty result goes on.
  if (!live || *live) return live;
  // Empty may mean no live row or a live row whose column is NULL. With a live row whose
  // updated_at is NULL, the answer stays empty instead of falling back to an older time from the
  // history.
  auto any_live = lookup_exists(db, "SELECT 1 FROM reading_progress WHERE publication_id = ?1", publication_id);
  if (!any_live) return any_live.error();
  if (*any_live) return std::optional<std::string>{};
  return text_of(db,
                 std::string("SELECT ") + history_column + " FROM reader_deleted_publication_history WHERE "
                     "publication_id = ?1 AND account_id = ?2 AND " + history_column + " IS NOT NULL",
                 publication_id, account_id);
}

}  // namespace

// Builds the SQL expression that orders conflicts of one entity. A preference ranks by the integer
// readerVersion inside remote_json, anything else by server_seq, and a missing value ranks 0. For
// a preference, {"readerVersion":7} ranks 7 whatever its server_seq, while {"readerVersion":"7"}
// is text and ranks 0. The alias is pasted in unquoted, so it must be a plain table alias.
std::string conflict_rank_sql(std::string_view alias) {
  const std::string a(alias);
  // json_valid is tested first because json_type raises an error on malformed text, which would
  // fail the whole query instead of ranking the damaged row 0.
  return "(CASE WHEN " + a + ".entity_type = 'PREFERENCE' THEN COALESCE(CASE WHEN json_valid(" + a +
         ".remote_json) AND json_type(" + a + ".remote_json, '$.readerVersion') = 'integer' THEN json_extract(" + a +
         ".remote_json, '$.readerVersion') END, 0) ELSE COALESCE(" + a + ".server_seq, 0) END)";
}

// Takes the conflict id before the account id, the reverse of the two loaders below. Both are
// string views, so swapped arguments compile and simply find nothing.
LibraryResult<std::optional<PendingConflict>> load_pending_conflict(LibraryDatabase& db, std::string_view conflict_id,
                                                                    std::string_view account_id) {
  return db.query_optional(
      "SELECT entity_type, entity_id, remote_json, server_seq FROM reader_sync_conflict WHERE conflict_id = ?1 "
      "AND account_id = ?2 AND status = 'PENDING'",
      pending_from, conflict_id, account_id);
}

// Stricter than load_pending_conflict: a publication conflict of another kind, or one that already
// points at a resolution event, comes back empty just like an unknown id.
LibraryResult<std::optional<PendingConflict>> load_pending_publication_conflict(LibraryDatabase& db,
                                                                                std::string_view account_id,
                                                                                std::string_view conflict_id) {
  return db.query_optional(
      "SELECT entity_type, entity_id, remote_json, server_seq FROM reader_sync_conflict WHERE account_id = ?1 "
      "AND conflict_id = ?2 AND status = 'PENDING' AND entity_type = 'PUBLICATION' "
      "AND conflict_kind = 'PUSH_CONFLICT' AND resolution_event_id IS NULL",
      pending_from, account_id, conflict_id);
}

// A NULL server_seq is read as 0 here, so the sequence in the result is filled in even when the
// row has none.
LibraryResult<std::optional<PendingConflict>> load_pending_preference_conflict(LibraryDatabase& db,
                                                                               std::string_view account_id,
                                                                               std::string_view conflict_id) {
  return db.query_optional(
      "SELECT entity_type, entity_id, remote_json, COALESCE(server_seq, 0) FROM reader_sync_conflict "
      "WHERE account_id = ?1 AND conflict_id = ?2 AND status = 'PENDING' AND entity_type = 'PREFERENCE'",
      pending_from, account_id, conflict_id);
}

// The conflict list is read before the rules run, on another connection. follow_up uses this
// inside its transaction to confirm that the row is still pending and still points at the event it
// was listed with.
LibraryResult<bool> is_conflict_pending_with_event(LibraryDatabase& db, std::string_view account_id,
                                                   std::string_view conflict_id, std::string_view event_id) {
  return lookup_exists(
      db,
      "SELECT 1 FROM reader_sync_conflict WHERE account_id = ?1 AND conflict_id = ?2 AND status = 'PENDING' "
      "AND resolution_event_id = ?3",
      account_id, conflict_id, event_id);
}

// Joins the conflict (c) to the conflicts of the same account and entity (o), itself included. The
// strict comparison keeps a row from superseding itself and leaves equal ranks both standing: of
// sequences 4 and 9 only 4 has a newer one. Status is not tested, so a resolved conflict with a
// higher rank counts too.
LibraryResult<bool> has_newer_conflict(LibraryDatabase& db, std::string_view account_id,
                                       std::string_view conflict_id) {
  return lookup_exists(
      db,
      "SELECT 1 FROM reader_sync_conflict c JOIN reader_sync_conflict o ON o.account_id = c.account_id "
      "AND o.entity_type = c.entity_type AND o.entity_id = c.entity_id WHERE c.account_id = ?1 "
      "AND c.conflict_id = ?2 AND " +
          conflict_rank_sql("o") + " > " + conflict_rank_sql("c"),
      account_id, conflict_id);
}

// Expects the outbox's own type names, such as shelf or publication_shelf, and the local entity
// id, not the SHELF or RELATION and cloud id of a conflict row. shelf_rule waits while this is
// true.
LibraryResult<bool> has_pending_event(LibraryDatabase& db, std::string_view account_id, std::string_view entity_type,
                                      std::string_view entity_id) {
  return lookup_exists(db,
                       "SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3 "
                       "AND status = 'PENDING'",
                       account_id, entity_type, entity_id);
}

// Several events may be pending for one publication; the highest local_revision wins, so of
// revisions 3 and 5 the event of 5 is returned. follow_up points the conflict at it rather than
// queueing another.
LibraryResult<std::optional<std::string>> latest_pending_progress_event(LibraryDatabase& db,
                                                                        std::string_view account_id,
                                                                        std::string_view publication_id) {
  return text_of(db,
                 "SELECT event_id FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = 'reading_progress' "
                 "AND entity_id = ?2 AND status = 'PENDING' ORDER BY local_revision DESC LIMIT 1",
                 account_id, publication_id);
}

// Gives the local publication id behind a progress event, and empty when the event is unknown or
// belongs to another entity type.
LibraryResult<std::optional<std::string>> progress_entity_of_event(LibraryDatabase& db, std::string_view account_id,
                                                                   std::string_view event_id) {
  return text_of(db,
                 "SELECT entity_id FROM reader_sync_outbox WHERE account_id = ?1 AND event_id = ?2 "
                 "AND entity_type = 'reading_progress'",
                 account_id, event_id);
}

// An ACK status alone is not enough: the event must carry no error key, and the entity's
// acknowledged revision must have reached the event's. For an event of revision 4, an acknowledged
// 3 gives false, 4 or 6 true. Without a metadata row the join finds nothing and the answer is
// false.
LibraryResult<bool> is_event_acknowledged_clean(LibraryDatabase& db, std::string_view account_id,
                                                std::string_view event_id) {
  return lookup_exists(db,
                       "SELECT 1 FROM reader_sync_outbox e JOIN reader_account_entity_sync_metadata m "
                       "ON m.account_id = e.account_id AND m.entity_type = e.entity_type AND m.entity_id = e.entity_id "
                       "WHERE e.account_id = ?1 AND e.event_id = ?2 AND e.status = 'ACK' AND e.last_error_key IS NULL "
                       "AND m.acknowledged_revision >= e.local_revision",
                       account_id, event_id);
}

// The second value is true when no local revision is still unacknowledged. shelf_rule needs it
// beside the version: a newer local version closes the conflict at once only if it is also
// acknowledged.
LibraryResult<std::optional<EntitySyncState>> load_entity_sync_state(LibraryDatabase& db, std::string_view account_id,
                                                                     std::string_view entity_type,
                                                                     std::string_view entity_id) {
  return db.query_optional(
      "SELECT entity_version, acknowledged_revision >= local_revision FROM reader_account_entity_sync_metadata "
      "WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
      [](const Row& r) { return EntitySyncState{r.integer(0), r.integer(1) != 0}; }, account_id, entity_type,
      entity_id);
}

// Empty means that no metadata is recorded, which differs from false, where local changes are
// still ahead: local revision 5 with 4 acknowledged gives false.
LibraryResult<std::optional<bool>> is_publication_acknowledged(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view publication_id) {
  return flag_of(db,
                 "SELECT acknowledged_revision >= local_revision FROM reader_account_entity_sync_metadata "
                 "WHERE account_id = ?1 AND entity_type = 'publication' AND entity_id = ?2",
                 account_id, publication_id);
}

LibraryResult<std::optional<std::int64_t>> load_publication_entity_version(LibraryDatabase& db,
                                                                           std::string_view account_id,
                                                                           std::string_view publication_id) {
  return db.query_optional(
      "SELECT entity_version FROM reader_account_entity_sync_metadata WHERE account_id = ?1 "
      "AND entity_type = 'publication' AND entity_id = ?2",
      [](const Row& r) { return r.integer(0); }, account_id, publication_id);
}

// Looks up the link that follow_up stores when it resends a rejected position. A hit makes it
// reuse that event instead of queueing a second one.
LibraryResult<std::optional<std::string>> find_recovery_event(LibraryDatabase& db, std::string_view account_id,
                                                              std::string_view rejected_event_id) {
  return text_of(db,
                 "SELECT recovery_event_id FROM reader_sync_resolution_recovery WHERE account_id = ?1 "
                 "AND rejected_event_id = ?2",
                 account_id, rejected_event_id);
}

// Searches the same table from the other side. This check limits recovery to one attempt; without
// it a rejected recovery would be recovered in turn, without end.
LibraryResult<bool> is_recovery_event(LibraryDatabase& db, std::string_view account_id, std::string_view event_id) {
  return lookup_exists(db,
                       "SELECT 1 FROM reader_sync_resolution_recovery WHERE account_id = ?1 AND recovery_event_id = ?2",
                       account_id, event_id);
}

LibraryResult<std::optional<std::string>> load_note_updated_at(LibraryDatabase& db, std::string_view note_id) {
  return text_of(db, "SELECT updated_at FROM reader_note WHERE id = ?1", note_id);
}

// A missing note stays empty here, unlike the shelf and membership checks below, which report a
// missing row as deleted.
LibraryResult<std::optional<bool>> is_note_deleted(LibraryDatabase& db, std::string_view note_id) {
  return flag_of(db, "SELECT is_deleted FROM reader_note WHERE id = ?1", note_id);
}

LibraryResult<bool> is_shelf_deleted(LibraryDatabase& db, std::string_view shelf_id) {
  auto deleted = flag_of(db, "SELECT is_deleted FROM shelf WHERE id = ?1", shelf_id);
  if (!deleted) return deleted.error();
  // A shelf without a row counts as deleted, so shelf_rule queues a delete for it rather than an
  // upsert.
  return deleted->value_or(true);
}

LibraryResult<bool> is_membership_deleted(LibraryDatabase& db, std::string_view publication_id,
                                          std::string_view shelf_id) {
  auto deleted = load_membership_state(db, publication_id, shelf_id);
  if (!deleted) return deleted.error();
  // Same rule as for shelves: a membership with no row is taken as deleted.
  return deleted->value_or(true);
}

// A deleted shelf is still returned, with its flag set; only a missing row gives empty.
LibraryResult<std::optional<ShelfState>> load_shelf_state(LibraryDatabase& db, std::string_view shelf_id) {
  return db.query_optional(
      "SELECT name, color, icon, sort_order, is_deleted FROM shelf WHERE id = ?1",
      [](const Row& r) { return ShelfState{r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4) != 0}; },
      shelf_id);
}

// Keeps the missing row apart from the deleted one, for callers that need the difference. The
// publication id comes first, as in the "publication:shelf" ids.
LibraryResult<std::optional<bool>> load_membership_state(LibraryDatabase& db, std::string_view publication_id,
                                                         std::string_view shelf_id) {
  return flag_of(db, "SELECT is_deleted FROM publication_shelf WHERE publication_id = ?1 AND shelf_id = ?2",
                 publication_id, shelf_id);
}

LibraryResult<std::optional<std::string>> load_local_progress_time(LibraryDatabase& db,
                                                                   std::string_view publication_id,
                                                                   std::string_view account_id) {
  return live_or_history(db, "updated_at", "progress_updated_at", publication_id, account_id);
}

// Follows the same live-or-history choice as the time above, so on unchanged data a live locator
// is not paired with a time from the history.
LibraryResult<std::optional<std::string>> load_local_progress_locator(LibraryDatabase& db,
                                                                      std::string_view publication_id,
                                                                      std::string_view account_id) {
  return live_or_history(db, "locator_json", "progress_locator_json", publication_id, account_id);
}

// Several deleted publications may share one cloud id; the one with the latest progress is taken,
// and unreadable or missing times sort last. julianday compares instants, not text: 10:00+02:00 is
// 08:00 UTC and so ranks behind 09:00Z.
LibraryResult<std::optional<std::string>> find_history_publication_for_cloud(LibraryDatabase& db,
                                                                             std::string_view account_id,
                                                                             std::string_view cloud_publication_id) {
  return text_of(db,
                 "SELECT publication_id FROM reader_deleted_publication_history WHERE account_id = ?1 "
                 "AND cloud_publication_id = ?2 ORDER BY julianday(progress_updated_at) IS NULL, "
                 "julianday(progress_updated_at) DESC LIMIT 1",
                 account_id, cloud_publication_id);
}

LibraryResult<std::optional<std::string>> load_local_progress_snapshot(LibraryDatabase& db,
                                                                       std::string_view account_id,
                                                                       std::string_view publication_id,
                                                                       std::string_view cloud_publication_id) {
  // json() embeds the stored locator as a nested value; without it json_object would write it as a
  // quoted string. The join requires the publication to be bound to exactly this cloud id in this
  // account.
  auto live = text_of(db,
                      "SELECT json_object('locator', json(p.locator_json), 'progression', p.progression, "
                      "'occurredAt', p.updated_at) FROM reading_progress p JOIN reader_publication_binding b "
                      "ON b.local_publication_id = p.publication_id WHERE b.account_id = ?1 "
                      "AND p.publication_id = ?2 AND b.cloud_publication_id = ?3",
                      account_id, publication_id, cloud_publication_id);
  if (!live || *live) return live;
  // A live position whose binding does not match gives empty instead of an old history position,
  // and follow_up then leaves the conflict untouched.
  auto any_live = lookup_exists(db, "SELECT 1 FROM reading_progress WHERE publication_id = ?1", publication_id);
  if (!any_live) return any_live.error();
  if (*any_live) return std::optional<std::string>{};
  // History rows carry their own cloud id, so no binding is needed. A row without a locator is
  // skipped, since json_object would otherwise return a snapshot with a null locator.
  return text_of(db,
                 "SELECT json_object('locator', json(progress_locator_json), 'progression', progress_progression, "
                 "'occurredAt', progress_updated_at) FROM reader_deleted_publication_history WHERE account_id = ?1 "
                 "AND publication_id = ?2 AND cloud_publication_id = ?3 AND progress_locator_json IS NOT NULL",
                 account_id, publication_id, cloud_publication_id);
}

}  // namespace brelm
