// Cloud note capture: the changed notes of the account's live cloud publications, oldest change first.
#include "sync/note_capture.hpp"

#include <string>
#include <utility>
#include <vector>

#include "db/library_database.hpp"
#include "sync/outbox_events.hpp"

namespace brelm {
namespace {

// An account that is not active gets no rows, so a capture for it succeeds with 0. A publication
// matches a note when its cloud id equals the note's publication id, either directly or through a
// binding. A note with a pending event is passed over: annotation events do not fold, so listing
// it would add a second event. If it was edited in the meantime, it can be listed once that event
// is no longer pending.
constexpr const char* CHANGED_NOTES_SQL = R"sql(
SELECT DISTINCT n.id, CASE WHEN n.is_deleted = 1 THEN 'delete' ELSE 'upsert' END, n.updated_at
FROM reader_note n
WHERE EXISTS (SELECT 1 FROM reader_account_cache a WHERE a.account_id = ?1 AND a.is_active = 1)
  AND EXISTS (
    SELECT 1 FROM reader_cloud_publication_cache c
    WHERE c.account_id = ?1 AND c.deleted_at IS NULL
      AND (c.cloud_publication_id = n.publication_id OR c.cloud_publication_id IN (
        SELECT b.cloud_publication_id FROM reader_publication_binding b
        WHERE b.account_id = ?1 AND b.local_publication_id = n.publication_id)))
  AND NOT EXISTS (
    SELECT 1 FROM reader_account_entity_sync_metadata m
    WHERE m.account_id = ?1 AND m.entity_type = 'annotation' AND m.entity_id = n.id AND n.updated_at <= m.updated_at)
  AND NOT EXISTS (
    SELECT 1 FROM reader_sync_outbox o
    WHERE o.owner_kind = 'ACCOUNT' AND o.account_id = ?1 AND o.entity_type = 'annotation' AND o.entity_id = n.id
      AND o.status = 'PENDING')
ORDER BY n.updated_at, n.id
)sql";

}  // namespace

LibraryResult<std::uint64_t> capture_cloud_notes(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::uint64_t listed = 0;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    auto notes = c.query_rows(
        CHANGED_NOTES_SQL, [](const Row& r) { return std::pair{r.text(0), r.text(1)}; }, account_id);
    if (!notes) return notes.error();
    for (const auto& [note_id, operation] : *notes) {
      // An upsert held back for relocation succeeds without an event id and leaves the metadata
      // untouched, so the note still counts in the total and can come up again on the next
      // capture.
      auto event = enqueue_outbox_event(c, account_id, "annotation", note_id, operation, std::nullopt);
      if (!event) return event.error();
    }
    listed = notes->size();
    return {};
  });
  if (!done) return done.error();
  return listed;
}

}  // namespace brelm
