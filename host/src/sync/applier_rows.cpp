// Applier row reads, local conflict sides and snapshot defaults.
#include "sync/applier_rows.hpp"

#include <cmath>

#include "core/json/json_text.hpp"
#include "sync/remote_snapshot.hpp"

namespace brelm {
namespace {

// Answers what must be known about local state before a pulled change is applied, each function by
// one read on the caller's connection. The yes-or-no checks go through a shared helper that
// expects a statement yielding exactly one row and takes any non-zero first column as true. Other
// reads hand back stored text or an empty optional, with a default description standing in for an
// uncached cloud publication. The remaining functions work on values already loaded, building the
// local progress side or picking text out of a remote snapshot.
template <class... Args>
LibraryResult<bool> exists(LibraryDatabase& db, std::string_view sql, const Args&... args) {
  return db.query_row(sql, [](const Row& r) { return r.integer(0) != 0; }, args...);
}

}  // namespace

LibraryResult<std::string> load_publication_type(LibraryDatabase& db, std::string_view publication_id) {
  return db.query_row("SELECT publication_type FROM publication WHERE id = ?1", [](const Row& r) { return r.text(0); },
                      publication_id);
}

LibraryResult<std::optional<std::string>> load_local_annotation_snapshot(LibraryDatabase& db,
                                                                         std::string_view note_id,
                                                                         std::string_view account_id) {
  // The account test belongs to the join condition: a note without an attachment binding for this
  // account still comes back, with a null "attachmentBlobId", whereas in the WHERE clause it would
  // drop the note. The json() calls embed locator and tags as nested values instead of quoted
  // strings. Deleted notes aren't filtered out; "tombstone" tells them apart.
  return db.query_optional(
      "SELECT json_object('locator', json(n.locator_json), 'excerpt', n.quote_text, 'body', n.note_text, "
      "'tags', json(n.tags_json), 'color', n.color, 'attachmentBlobId', b.attachment_blob_id, "
      "'tombstone', n.is_deleted, 'occurredAt', n.updated_at) FROM reader_note n "
      "LEFT JOIN reader_annotation_attachment_binding b ON b.local_annotation_id = n.id AND b.account_id = ?2 "
      "WHERE n.id = ?1",
      [](const Row& r) { return r.text(0); }, note_id, account_id);
}

LibraryResult<CloudPublicationDescription> load_cloud_publication_description(LibraryDatabase& db,
                                                                              std::string_view account_id,
                                                                              std::string_view cloud_id) {
  auto row = db.query_optional(
      "SELECT publication_type, format, title || char(0) || author FROM reader_cloud_publication_cache "
      "WHERE account_id = ?1 AND cloud_publication_id = ?2",
      [](const Row& r) {
        CloudPublicationDescription d{r.text(0), r.text(1), {}, {}};
        const std::string joined = r.text(2);
        // Title and author arrive as one text joined by a NUL character and are cut at the first
        // one, so "T", NUL, "A" gives title "T" and author "A". If no NUL is found, substr takes
        // the whole text as the title and the author stays empty.
        auto nul = joined.find('\0');
        d.title = joined.substr(0, nul);
        if (nul != std::string::npos) d.author = joined.substr(nul + 1);
        return d;
      },
      account_id, cloud_id);
  if (!row) return row.error();
  // Only a missing row gives the default of type "ebook" and format "EPUB" with empty title and
  // author; a failed query has already returned its error.
  return row->value_or(CloudPublicationDescription{});
}

LibraryResult<bool> is_annotation_bound_elsewhere(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view annotation_id) {
  // The one id serves as local note id and as cloud id. If note "n1" is bound to cloud annotation
  // "c9", asking for "n1" gives true; bound to "n1", not bound at all, or no such note gives
  // false.
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_note n JOIN reader_entity_binding b ON b.local_entity_id = n.id "
                "WHERE n.id = ?2 AND b.account_id = ?1 AND b.entity_type = 'ANNOTATION' "
                "AND b.cloud_entity_id <> ?2)",
                account_id, annotation_id);
}

LibraryResult<bool> has_pending_annotation_change(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view note_id) {
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = 'annotation' "
                "AND entity_id = ?2 AND status = 'PENDING')",
                account_id, note_id);
}

LibraryResult<std::optional<LocalProgressRow>> load_local_progress_row(LibraryDatabase& db,
                                                                       std::string_view publication_id) {
  return db.query_optional(
      "SELECT locator_json, progression, updated_at FROM reading_progress WHERE publication_id = ?1",
      [](const Row& r) { return LocalProgressRow{r.text(0), r.real(1), r.text(2)}; }, publication_id);
}

LibraryResult<bool> has_pending_progress_change_or_conflict(LibraryDatabase& db, std::string_view account_id,
                                                            std::string_view publication_id,
                                                            std::string_view remote_entity_id) {
  // The two tables use different keys: the outbox is searched by the local publication id under
  // 'reading_progress', the conflicts by the remote entity id under 'PROGRESS'. Swapped arguments
  // would raise no error, the check would just look for the wrong rows.
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = "
                "'reading_progress' AND entity_id = ?2 AND status = 'PENDING') OR EXISTS(SELECT 1 FROM "
                "reader_sync_conflict WHERE account_id = ?1 AND entity_type = 'PROGRESS' AND entity_id = ?3 "
                "AND status = 'PENDING' AND conflict_kind <> 'REMOTE_CHANGE_INVALID')",
                account_id, publication_id, remote_entity_id);
}

boost::json::value local_progress_snapshot(const LocalProgressRow& row) {
  boost::json::object s;
  auto locator = parse_json_strict(row.locator_json);
  // An unreadable locator becomes null here, so the snapshot can still be built, unlike the note
  // snapshot, whose read fails in that case.
  s["locator"] = locator ? std::move(*locator) : boost::json::value(nullptr);
  // JSON has no notation for NaN or infinity, so such a value must not reach the serialiser as a
  // number.
  s["progression"] = std::isfinite(row.progression) ? boost::json::value(row.progression) : boost::json::value(nullptr);
  s["occurredAt"] = row.updated_at;
  return s;
}

LibraryResult<std::optional<RoamingPreferenceRow>> load_roaming_preference_row(LibraryDatabase& db,
                                                                               std::string_view owner_key) {
  return db.query_optional(
      "SELECT value_json, field_versions_json FROM reader_roaming_preference WHERE owner_key = ?1",
      [](const Row& r) { return RoamingPreferenceRow{r.text(0), r.text(1)}; }, owner_key);
}

LibraryResult<bool> has_pending_preference_change(LibraryDatabase& db, std::string_view account_id) {
  // No entity id takes part, so a single pending preference event counts for the whole account.
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = 'preference' "
                "AND status = 'PENDING')",
                account_id);
}

LibraryResult<bool> is_account_switched(LibraryDatabase& db, std::string_view account_id) {
  // With A cached as active and B as inactive, A gives false, while B and an uncached C give true.
  // The first EXISTS keeps an empty cache from counting as a switch.
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_account_cache) AND NOT EXISTS(SELECT 1 FROM "
                "reader_account_cache WHERE account_id = ?1 AND is_active = 1)",
                account_id);
}

LibraryResult<bool> is_account_still_active(LibraryDatabase& db, std::string_view account_id) {
  // Not the exact opposite of the switched check: with an empty account cache both give false, so
  // one can't replace the other by negation.
  return exists(db, "SELECT EXISTS(SELECT 1 FROM reader_account_cache WHERE account_id = ?1 AND is_active = 1)",
                account_id);
}

std::string snapshot_text_or(const boost::json::value& snapshot, std::string_view key, std::string_view fallback) {
  auto text = snapshot_text(snapshot, key);
  return text ? *text : std::string(fallback);
}

std::optional<std::string> remote_annotation_occurred_at(const boost::json::value& snapshot) {
  // No default is filled in here, so the caller can tell a missing time from a given one.
  return snapshot_text(snapshot, "occurredAt");
}

}  // namespace brelm
