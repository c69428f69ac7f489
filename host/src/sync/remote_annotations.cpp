// Pulled notes and highlights: the local note bound to the cloud annotation, the conflict that keeps an unsent or
// newer local note, the note written under its publication (or under the cloud publication id while the book is
// not on this device), and the note's attachment binding.
#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "core/record_bounds.hpp"
#include "db/reader_notes.hpp"
#include "platform/clock.hpp"
#include "sync/applier_rows.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/sync_conflicts.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

inline constexpr const char* REMOTE_ANNOTATION_PUBLICATION_MISSING_TEXT = "远端标注缺少作品标识";

// Null means that the value is no object or lacks the key. A member that is present but holds JSON
// null still gives a pointer, a difference apply_remote_annotation relies on for attachments.
const json::value* member(const json::value& v, std::string_view key) {
  const auto* object = v.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// The fallback covers a missing member only; an explicit null is serialized as the text "null".
std::string member_json_or(const json::value& snapshot, std::string_view key, std::string_view fallback) {
  const auto* v = member(snapshot, key);
  return v ? json::serialize(*v) : std::string(fallback);
}

// The note's tags as this device saves them: at most MAX_NOTE_TAGS texts, each cut to MAX_NOTE_TAG_CHARS; whatever
// else the server sends in their place (a megabyte's array, objects) is not kept.
std::string bounded_tags_json(const json::value& snapshot) {
  json::array kept;
  if (const auto* tags = member(snapshot, "tags"); tags && tags->is_array()) {
    for (const auto& tag : tags->get_array()) {
      // The limit counts kept texts, not the elements read: ["a", 5, "b"] becomes ["a","b"], and
      // the 5 takes no place. Checking before adding also ends the walk through a huge array
      // early.
      if (kept.size() >= MAX_NOTE_TAGS) break;
      if (tag.is_string()) kept.emplace_back(bounded_text(std::string_view(tag.get_string()), MAX_NOTE_TAG_CHARS));
    }
  }
  return json::serialize(kept);
}

// The note's place in its book: a locator past what any reader saves is no place in a book, and the note is kept
// without one.
std::string bounded_locator_json(const json::value& snapshot) {
  std::string locator = member_json_or(snapshot, "locator", "{}");
  // Dropped whole instead of being cut, because a shortened JSON text would no longer parse. The
  // limit is in bytes of the serialized form.
  return locator.size() <= MAX_NOTE_LOCATOR_BYTES ? locator : "{}";
}

// clash marks a cloud id that is_annotation_bound_elsewhere reports as taken; id is then the cloud
// id itself and not one bound for this account.
struct LocalNote {
  std::string id;
  bool clash = false;
};

// Finds the local id in a fixed order: an existing binding, then the check for a binding
// elsewhere, and only then ensure_local_entity_binding. Asking for the binding earlier would skip
// the clash check, and the caller could not keep the two notes apart.
LibraryResult<LocalNote> local_note_of(LibraryDatabase& db, std::string_view account_id, const std::string& cloud_id) {
  auto bound = find_bound_local_entity(db, account_id, "ANNOTATION", cloud_id);
  if (!bound) return bound.error();
  if (*bound) return LocalNote{std::move(**bound), false};
  auto elsewhere = is_annotation_bound_elsewhere(db, account_id, cloud_id);
  if (!elsewhere) return elsewhere.error();
  if (*elsewhere) return LocalNote{cloud_id, true};
  auto local = ensure_local_entity_binding(db, account_id, "ANNOTATION", cloud_id);
  if (!local) return local.error();
  return LocalNote{std::move(*local), false};
}

// Inserts the note or overwrites the one with the same id. A deletion is written too: the row
// stays, with is_deleted set, so it keeps its version. The snapshot's time serves as both
// created_at and updated_at for a new note, while an existing one keeps its created_at,
// publication type and format. The image columns are not touched here; clear_unbound_note_image
// looks after them.
LibraryResult<void> write_note(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                               const std::string& note_id, const std::string& publication_id,
                               const std::string& cloud_publication_id) {
  auto description = load_cloud_publication_description(db, account_id, cloud_publication_id);
  if (!description) return description.error();
  const json::value& s = change.snapshot;
  const std::string time = remote_occurred_at_text(s);
  auto written = db.execute(
      "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, publication_author, "
      "annotation_kind, target_kind, locator_json, quote_text, note_text, tags_json, color, created_at, updated_at, "
      "sync_version, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14, ?15, ?16) "
      "ON CONFLICT (id) DO UPDATE SET publication_id = excluded.publication_id, publication_title = "
      "excluded.publication_title, publication_author = excluded.publication_author, annotation_kind = "
      "excluded.annotation_kind, target_kind = excluded.target_kind, locator_json = excluded.locator_json, "
      "quote_text = excluded.quote_text, note_text = excluded.note_text, tags_json = excluded.tags_json, "
      "color = excluded.color, updated_at = excluded.updated_at, sync_version = excluded.sync_version, "
      "is_deleted = excluded.is_deleted",
      note_id, publication_id, description->publication_type, description->format, description->title,
      description->author, snapshot_text_or(s, "annotationType", DEFAULT_ANNOTATION_KIND),
      snapshot_text_or(s, "targetType", DEFAULT_TARGET_KIND), bounded_locator_json(s),
      bounded_text(snapshot_text_or(s, "excerpt", ""), QUOTE_TEXT_CHARACTERS),
      bounded_text(snapshot_text_or(s, "body", ""), NOTE_TEXT_CHARACTERS), bounded_tags_json(s),
      snapshot_text_or(s, "color", DEFAULT_NOTE_COLOR), time, change.entity_version, change.operation == "DELETE");
  if (!written) return written.error();
  return {};
}

// Unqualified columns in the update mean the old row, and each expression sees the values from
// before the update. The stored hash survives only while the blob stays the same: 7 to 7 keeps it,
// 7 to 9 clears it. An image still waiting for its upload stays marked if neither side has a blob
// id and force is off; a remote blob id or force ends the wait. IS is used because it treats two
// NULLs as equal, where = would not.
LibraryResult<void> write_attachment_binding(LibraryDatabase& db, std::string_view account_id,
                                             const std::string& note_id, std::optional<std::int64_t> blob_id,
                                             bool force) {
  auto written = db.execute(
      "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
      "content_sha256, pending_upload, updated_at) VALUES (?1, ?2, ?3, NULL, 0, ?5) "
      "ON CONFLICT (account_id, local_annotation_id) DO UPDATE SET "
      "content_sha256 = CASE WHEN attachment_blob_id IS excluded.attachment_blob_id THEN content_sha256 END, "
      "pending_upload = CASE WHEN NOT ?4 AND pending_upload = 1 AND attachment_blob_id IS NULL "
      "AND excluded.attachment_blob_id IS NULL THEN 1 ELSE 0 END, "
      "attachment_blob_id = excluded.attachment_blob_id, retry_base_version = NULL, updated_at = excluded.updated_at",
      account_id, note_id, blob_id, force, now_rfc3339_utc());
  if (!written) return written.error();
  return {};
}

}  // namespace

// Drops the note's reference to its image unless some binding still vouches for it. A binding
// counts when its hash equals the note's, two NULLs included, and it has a blob id or a pending
// upload. Bindings of every account are looked at, so one account's change does not take away an
// image another still uses. Only the columns are cleared; no file is removed here.
LibraryResult<void> clear_unbound_note_image(LibraryDatabase& db, std::string_view note_id) {
  auto cleared = db.execute(
      "UPDATE reader_note AS n SET image_relative_path = NULL, image_content_sha256 = NULL WHERE n.id = ?1 "
      "AND n.image_relative_path IS NOT NULL AND NOT EXISTS (SELECT 1 FROM reader_annotation_attachment_binding b "
      "WHERE b.local_annotation_id = n.id AND b.content_sha256 IS n.image_content_sha256 "
      "AND (b.attachment_blob_id IS NOT NULL OR b.pending_upload = 1))",
      note_id);
  if (!cleared) return cleared.error();
  return {};
}

// Resolves the publication and the local note, then either records a conflict and leaves the note
// as it is, or writes the note, its attachment binding and its image reference. force skips the
// conflict check altogether, so the remote side replaces pending and newer local edits. A recorded
// conflict counts as success for the caller. The steps are separate writes, so they belong in one
// transaction of the caller.
LibraryResult<void> apply_remote_annotation(LibraryDatabase& db, std::string_view account_id,
                                            const RemoteChange& change, bool force) {
  const json::value& s = change.snapshot;
  auto cloud_publication = snapshot_text(s, "cloudPublicationId");
  if (!cloud_publication) return LibraryError::other(REMOTE_ANNOTATION_PUBLICATION_MISSING_TEXT);
  auto bound = find_bound_local_publication(db, account_id, *cloud_publication);
  if (!bound) return bound.error();
  const std::string publication_id = bound->value_or(*cloud_publication);
  auto note = local_note_of(db, account_id, change.entity_id);
  if (!note) return note.error();

  if (!force) {
    auto local = load_local_annotation_snapshot(db, note->id, account_id);
    if (!local) return local.error();
    auto pending = has_pending_annotation_change(db, account_id, note->id);
    if (!pending) return pending.error();
    std::optional<json::value> local_side;
    std::optional<std::string> local_time;
    if (*local)
      if (auto parsed = parse_json_strict(**local)) {
        // The time is read before the parsed value is moved into local_side; the other way round
        // it would be taken from a moved-from value.
        local_time = snapshot_text(*parsed, "occurredAt");
        local_side = std::move(*parsed);
      }
    // One reason is enough: a change not yet sent, a cloud id bound elsewhere, or a later local
    // time. The local side may be empty, for instance when no local snapshot was found, and the
    // conflict is then recorded with the remote side alone.
    if (*pending || note->clash || is_local_newer_than_remote(local_time, s))
      return record_sync_conflict(db, account_id, "ANNOTATION", change.entity_id, "CONCURRENT_ANNOTATION",
                                  ConflictInput{change.server_seq, std::move(local_side), s});
  }

  // Read before anything is written to the note, so an attachment id that cannot be accepted ends
  // the call with the note unchanged.
  auto blob = read_remote_attachment_blob_id(s);
  if (!blob) return blob.error();
  if (auto written = write_note(db, account_id, change, note->id, publication_id, *cloud_publication); !written)
    return written.error();
  const bool deleted = change.operation == "DELETE";
  // A snapshot that does not mention the attachment says nothing about it, so the binding and the
  // image stay. One that names the member, even as null, is taken as the server's statement and is
  // written.
  const bool states_attachment = member(s, "attachmentBlobId") != nullptr;
  if (deleted) {
    auto removed = db.execute(
        "DELETE FROM reader_annotation_attachment_binding WHERE account_id = ?1 AND local_annotation_id = ?2",
        account_id, note->id);
    if (!removed) return removed.error();
  } else if (states_attachment) {
    if (auto bound_image = write_attachment_binding(db, account_id, note->id, *blob, force); !bound_image)
      return bound_image.error();
  }
  // Has to follow the binding change, because it decides by what the binding table now holds.
  // After a move from blob 7 to 9 the binding's hash is NULL, so an image with a known hash no
  // longer matches it and its reference is cleared.
  if (deleted || states_attachment) return clear_unbound_note_image(db, note->id);
  return {};
}

}  // namespace brelm
