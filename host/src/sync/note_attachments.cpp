// Note attachment bindings: work lists and the records of uploads, downloads and refused blobs.
#include "sync/note_attachments.hpp"

#include <algorithm>

#include "platform/clock.hpp"
#include "sync/outbox_events.hpp"

namespace brelm {
namespace {

// Keeps one binding per account and note, whose blob id and `pending_upload` together give its
// state: owed (no blob, 1), uploaded (blob, 0) or dormant (no blob, 0). An image goes from the
// upload listing through queueing and hash correction to `prepare_attachment_upload`, which stores
// the blob and sees to the annotation event that carries it; a refused blob takes the binding back
// to owed or dormant. In the other direction, uploaded bindings are listed for download and the
// fetched image is installed in the note. The writes repeat the expected path, hash, blob or state
// in their conditions, so a result that arrives after a change has no effect. `updated_at` doubles
// as the queue position in both listings.
constexpr std::uint32_t MAX_ATTACHMENT_ITEMS = 32;

// A request for 100 gives 32, one for 0 gives no rows.
std::int64_t effective_limit(std::uint32_t limit) { return std::min(limit, MAX_ATTACHMENT_ITEMS); }

// Accepts a hash by its length alone, the 64 hex digits of a SHA-256. Anything else, such as the
// empty hash of an upload item, becomes none, so that the SQL can tell "unknown" from a different
// image.
std::optional<std::string> full_hash(std::string_view hash) {
  if (hash.size() != 64) return std::nullopt;
  return std::string(hash);
}

LibraryResult<bool> has_pending_annotation_upsert(LibraryDatabase& db, std::string_view account,
                                                  std::string_view note_id) {
  auto found = db.query_optional(
      "SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = 'annotation' AND entity_id = ?2 "
      "AND operation = 'upsert' AND status = 'PENDING' LIMIT 1",
      [](const Row&) { return true; }, account, note_id);
  if (!found) return found.error();
  return found->has_value();
}

// The binding as it was before `record_uploaded` overwrites it; the upsert there clears both
// values, so they have to be read first.
struct ExistingBinding {
  bool pending_upload = false;
  std::optional<std::int64_t> retry_base_version;
};

// Needs the caller's write transaction: it checks the note, rewrites the binding and queues the
// event as one step. False means that nothing was written.
LibraryResult<bool> record_uploaded(LibraryDatabase& c, std::string_view account, const AttachmentUploadItem& item,
                                    std::int64_t blob_id) {
  // The image must still be the one that was uploaded. A note whose stored hash is NULL does not
  // match even an item with an empty hash, so the hash has to be recorded with
  // `update_attachment_hash` first.
  auto matches = c.query_optional(
      "SELECT 1 FROM reader_note WHERE id = ?1 AND is_deleted = 0 AND image_relative_path = ?2 "
      "AND image_content_sha256 = ?3",
      [](const Row&) { return true; }, item.note_id, item.image_relative_path, item.content_hash);
  if (!matches) return matches.error();
  if (!*matches) return false;
  auto existing = c.query_optional(
      "SELECT pending_upload, retry_base_version FROM reader_annotation_attachment_binding "
      "WHERE account_id = ?1 AND local_annotation_id = ?2",
      [](const Row& r) { return ExistingBinding{r.integer(0) == 1, r.optional_integer(1)}; }, account, item.note_id);
  if (!existing) return existing.error();
  auto bound = c.execute(
      "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
      "content_sha256, pending_upload, updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5) "
      "ON CONFLICT (account_id, local_annotation_id) DO UPDATE SET attachment_blob_id = excluded.attachment_blob_id, "
      "content_sha256 = excluded.content_sha256, pending_upload = 0, retry_base_version = NULL, "
      "updated_at = excluded.updated_at",
      account, item.note_id, blob_id, item.content_hash, now_rfc3339_utc());
  if (!bound) return bound.error();
  auto pending = has_pending_annotation_upsert(c, account, item.note_id);
  if (!pending) return pending.error();
  const bool was_owed = *existing && (*existing)->pending_upload;
  // A pending upsert is enough just when no upload was owed. If one was owed, an event is queued
  // even beside a pending one; if neither holds, one is queued because nothing else would carry
  // the blob.
  if (!was_owed && *pending) return true;
  auto event = enqueue_outbox_event(c, account, "annotation", item.note_id, "upsert", std::nullopt);
  if (!event) return event.error();
  // After a refused blob the new event has to carry the base version that
  // `reset_attachment_binding` left in the binding. The upsert above has already cleared it there,
  // so it is used once.
  if (*event && *existing && (*existing)->retry_base_version) {
    auto based = c.execute("UPDATE reader_sync_outbox SET base_version = ?2 WHERE event_id = ?1", **event,
                           *(*existing)->retry_base_version);
    if (!based) return based.error();
  }
  return true;
}

}  // namespace

// A note qualifies without a binding, with an owed one, or with a dormant one whose recorded hash
// differs from the note's full hash; `IS NOT` also counts a recorded NULL as different. It must
// also belong to the account through a pending upsert, an entity binding, sync metadata or its
// bound publication. The longest untouched come first: if 40 are owed and the 32 returned are
// queued again, the other 8 lead the next list.
LibraryResult<std::vector<AttachmentUploadItem>> list_attachment_uploads(const AppState& state,
                                                                         std::string_view account_id,
                                                                         std::uint32_t limit) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_rows(
      "SELECT n.id, n.image_relative_path, COALESCE(n.image_content_sha256, '') FROM reader_note n "
      "LEFT JOIN reader_annotation_attachment_binding b ON b.account_id = ?1 AND b.local_annotation_id = n.id "
      "WHERE n.is_deleted = 0 AND n.target_kind = 'page' AND n.image_relative_path IS NOT NULL "
      "AND (b.local_annotation_id IS NULL OR b.pending_upload = 1 "
      "OR (b.attachment_blob_id IS NULL AND length(n.image_content_sha256) = 64 "
      "AND b.content_sha256 IS NOT n.image_content_sha256)) "
      "AND (EXISTS (SELECT 1 FROM reader_sync_outbox o WHERE o.account_id = ?1 AND o.entity_type = 'annotation' "
      "AND o.entity_id = n.id AND o.operation = 'upsert' AND o.status = 'PENDING') "
      "OR EXISTS (SELECT 1 FROM reader_entity_binding e WHERE e.account_id = ?1 AND e.entity_type = 'ANNOTATION' "
      "AND e.local_entity_id = n.id) "
      "OR EXISTS (SELECT 1 FROM reader_account_entity_sync_metadata m WHERE m.account_id = ?1 "
      "AND m.entity_type = 'annotation' AND m.entity_id = n.id) "
      "OR EXISTS (SELECT 1 FROM reader_publication_binding p WHERE p.account_id = ?1 "
      "AND p.local_publication_id = n.publication_id)) "
      "ORDER BY COALESCE(b.updated_at, n.updated_at), n.id LIMIT ?2",
      [](const Row& r) { return AttachmentUploadItem{r.text(0), r.text(1), r.text(2)}; }, account_id,
      effective_limit(limit));
}

// One statement covers all cases: no binding inserts an owed one, an owed one gets a new time and
// so moves back in the listing, and a dormant one is owed again if the item has a full hash other
// than the recorded one. Dormant for A and offered A, or offered no hash, gives false; offered B
// gives true. On a conflict the recorded hash stays as it was; `update_attachment_hash` replaces
// it while the upload is owed.
LibraryResult<bool> queue_attachment_upload(const AppState& state, std::string_view account_id,
                                            const AttachmentUploadItem& item) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto changed = db->execute(
      "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
      "content_sha256, pending_upload, updated_at) VALUES (?1, ?2, NULL, ?3, 1, ?4) "
      "ON CONFLICT (account_id, local_annotation_id) DO UPDATE SET updated_at = excluded.updated_at, "
      "pending_upload = 1 WHERE attachment_blob_id IS NULL AND (pending_upload = 1 "
      "OR (excluded.content_sha256 IS NOT NULL AND content_sha256 IS NOT excluded.content_sha256))",
      account_id, item.note_id, full_hash(item.content_hash), now_rfc3339_utc());
  if (!changed) return changed.error();
  return *changed == 1;
}

// The hash stored here is what the listing and `queue_attachment_upload` later compare with, so it
// must be that of the image that failed. A binding that already has a blob or is no longer owed is
// left alone and gives false.
LibraryResult<bool> mark_attachment_dormant(const AppState& state, std::string_view account_id,
                                            std::string_view note_id, std::string_view content_hash) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto changed = db->execute(
      "UPDATE reader_annotation_attachment_binding SET pending_upload = 0, content_sha256 = ?3, updated_at = ?4 "
      "WHERE account_id = ?1 AND local_annotation_id = ?2 AND attachment_blob_id IS NULL AND pending_upload = 1",
      account_id, note_id, content_hash, now_rfc3339_utc());
  if (!changed) return changed.error();
  return *changed == 1;
}

LibraryResult<bool> update_attachment_hash(const AppState& state, std::string_view account_id,
                                           std::string_view note_id, std::string_view image_relative_path,
                                           std::string_view content_hash) {
  auto db = open_connection(state);
  if (!db) return db.error();
  bool taken = false;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    // The path in the condition keeps the hash of one file from being recorded for another image
    // that the note has taken since.
    auto notes = c.execute(
        "UPDATE reader_note SET image_content_sha256 = ?3 WHERE id = ?1 AND is_deleted = 0 "
        "AND image_relative_path = ?2",
        note_id, image_relative_path, content_hash);
    if (!notes) return notes.error();
    taken = *notes == 1;
    if (!taken) return {};
    // Finding no owed binding is no failure: the note's hash is kept and the call still returns
    // true.
    auto bound = c.execute(
        "UPDATE reader_annotation_attachment_binding SET content_sha256 = ?3, updated_at = ?4 "
        "WHERE account_id = ?1 AND local_annotation_id = ?2 AND pending_upload = 1",
        account_id, note_id, content_hash, now_rfc3339_utc());
    if (!bound) return bound.error();
    return {};
  });
  if (!done) return done.error();
  return taken;
}

LibraryResult<bool> prepare_attachment_upload(const AppState& state, std::string_view account_id,
                                              const AttachmentUploadItem& item, std::int64_t blob_id) {
  if (blob_id < 1) return LibraryError::other(ATTACHMENT_ID_INVALID_TEXT);
  auto db = open_connection(state);
  if (!db) return db.error();
  // The write lock is taken before the note is checked, so no other writer can change the note
  // between the check and the commit.
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  auto recorded = record_uploaded(*db, account_id, item, blob_id);
  if (!recorded) return recorded.error();
  if (!*recorded) return false;  // the transaction rolls back when dropped
  if (auto committed = tx->commit(); !committed) return committed.error();
  return true;
}

// Bindings whose two hashes are known and equal sort last, as their image is already in place; a
// missing hash on either side counts as a difference. Both hashes go out with the item, so the
// caller can tell the two groups apart.
LibraryResult<std::vector<AttachmentDownloadItem>> list_attachment_downloads(const AppState& state,
                                                                             std::string_view account_id,
                                                                             std::uint32_t limit) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_rows(
      "SELECT n.id, b.attachment_blob_id, n.image_relative_path, n.image_content_sha256, b.content_sha256 "
      "FROM reader_annotation_attachment_binding b JOIN reader_note n ON n.id = b.local_annotation_id "
      "WHERE b.account_id = ?1 AND b.attachment_blob_id IS NOT NULL AND n.is_deleted = 0 "
      "ORDER BY CASE WHEN n.image_content_sha256 IS NOT NULL AND b.content_sha256 IS NOT NULL "
      "AND n.image_content_sha256 = b.content_sha256 THEN 1 ELSE 0 END, b.updated_at, n.id LIMIT ?2",
      [](const Row& r) {
        return AttachmentDownloadItem{r.text(0), r.integer(1), r.optional_text(2), r.optional_text(3),
                                      r.optional_text(4)};
      },
      account_id, effective_limit(limit));
}

// Changes nothing but the time, which puts the binding behind the others of its group in the
// download listing. False means that it names another blob by now or owes an upload.
LibraryResult<bool> touch_attachment_binding(const AppState& state, std::string_view account_id,
                                             std::string_view note_id, std::int64_t blob_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto changed = db->execute(
      "UPDATE reader_annotation_attachment_binding SET updated_at = ?4 WHERE account_id = ?1 "
      "AND local_annotation_id = ?2 AND attachment_blob_id = ?3 AND pending_upload = 0",
      account_id, note_id, blob_id, now_rfc3339_utc());
  if (!changed) return changed.error();
  return *changed == 1;
}

LibraryResult<StoredAttachment> store_downloaded_attachment(const AppState& state, std::string_view account_id,
                                                            std::string_view note_id, std::int64_t blob_id,
                                                            std::string_view image_relative_path,
                                                            std::string_view content_hash) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  // Shared by the two statements below, so both must bind the account as ?1 and the blob as ?3.
  constexpr const char* STILL_BOUND =
      "EXISTS (SELECT 1 FROM reader_annotation_attachment_binding b WHERE b.account_id = ?1 "
      "AND b.local_annotation_id = reader_note.id AND b.attachment_blob_id = ?3)";
  // Read before the update replaces the path; afterwards the former file could no longer be named.
  auto former = db->query_optional(std::string("SELECT image_relative_path FROM reader_note WHERE id = ?2 AND "
                                               "is_deleted = 0 AND ") + STILL_BOUND,
                                   [](const Row& r) { return r.optional_text(0); }, account_id, note_id, blob_id);
  if (!former) return former.error();
  auto notes = db->execute(std::string("UPDATE reader_note SET image_relative_path = ?4, image_content_sha256 = ?5 "
                                       "WHERE id = ?2 AND is_deleted = 0 AND ") + STILL_BOUND,
                           account_id, note_id, blob_id, image_relative_path, content_hash);
  if (!notes) return notes.error();
  // The note is deleted or its binding names another blob. The transaction is dropped without a
  // commit, and the caller gets `stored` as false.
  if (*notes == 0) return StoredAttachment{};
  // Gives the binding the same hash as the note, which moves it to the group the download listing
  // puts last.
  auto bound = db->execute(
      "UPDATE reader_annotation_attachment_binding SET content_sha256 = ?4, pending_upload = 0, updated_at = ?5 "
      "WHERE account_id = ?1 AND local_annotation_id = ?2 AND attachment_blob_id = ?3",
      account_id, note_id, blob_id, content_hash, now_rfc3339_utc());
  if (!bound) return bound.error();
  if (auto committed = tx->commit(); !committed) return committed.error();
  // The outer optional says whether the row was found, the inner one whether it had a path; a note
  // without an earlier image gives none.
  return StoredAttachment{true, former->value_or(std::nullopt)};
}

// Looks at live notes of the whole library, not of one account, because the path is stored in the
// note itself.
LibraryResult<bool> is_note_image_shared(const AppState& state, std::string_view note_id,
                                         std::string_view image_relative_path) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto found = db->query_optional(
      "SELECT 1 FROM reader_note WHERE id <> ?1 AND is_deleted = 0 AND image_relative_path = ?2 LIMIT 1",
      [](const Row&) { return true; }, note_id, image_relative_path);
  if (!found) return found.error();
  return found->has_value();
}

LibraryResult<void> reset_attachment_binding(LibraryDatabase& db, std::string_view account_id,
                                             std::string_view note_id, std::int64_t blob_id,
                                             std::int64_t base_version) {
  auto stored = db.query_optional(
      "SELECT attachment_blob_id FROM reader_annotation_attachment_binding WHERE account_id = ?1 "
      "AND local_annotation_id = ?2",
      [](const Row& r) { return r.optional_integer(0); }, account_id, note_id);
  if (!stored) return stored.error();
  // No binding, a binding without a blob, or one that names another blob: the refusal concerns an
  // earlier state, so nothing changes and the call succeeds.
  if (!*stored || !**stored || ***stored != blob_id) return {};
  // A new upload can be owed just for a live note with an image path and a full hash.
  auto hash = db.query_optional(
      "SELECT image_content_sha256 FROM reader_note WHERE id = ?1 AND is_deleted = 0 "
      "AND image_relative_path IS NOT NULL AND length(image_content_sha256) = 64",
      [](const Row& r) { return r.text(0); }, note_id);
  if (!hash) return hash.error();
  const bool owed = hash->has_value();
  // An owed binding keeps the base version, at least 0 (-3 becomes 0), until `record_uploaded`
  // puts it into the next event. A dormant one gets a NULL hash and no base version; once the note
  // has a full hash, that differs from NULL and the upload can be owed again.
  auto reset = db.execute(
      "UPDATE reader_annotation_attachment_binding SET attachment_blob_id = NULL, content_sha256 = ?4, "
      "pending_upload = ?5, retry_base_version = ?6, updated_at = ?7 WHERE account_id = ?1 "
      "AND local_annotation_id = ?2 AND attachment_blob_id = ?3",
      account_id, note_id, blob_id, *hash, owed ? 1 : 0,
      owed ? std::optional<std::int64_t>(std::max<std::int64_t>(base_version, 0)) : std::nullopt, now_rfc3339_utc());
  if (!reset) return reset.error();
  return {};
}

}  // namespace brelm
