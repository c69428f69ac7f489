// Pulled publications: the account's cloud catalogue row, the tombstone of a deletion, the binding of a new cloud
// publication to the same local book, a reading-history reset, an older push conflict refreshed, and the user's
// title and author edits made on another device.
#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "core/record_bounds.hpp"
#include "db/publication_removal.hpp"
#include "platform/clock.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/publication_records.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/sync_conflicts.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// One decoded form of a pulled snapshot, shared by the catalogue row and the record used for
// matching, so both work on the same cut texts and the same defaults. An empty optional is written
// as SQL NULL; the plain strings and the size hold a default instead.
struct CatalogueValues {
  std::optional<std::string> reset_token;
  std::string publication_type, format, title, author;
  std::optional<std::string> content_hash, content_fingerprint;
  std::optional<std::int64_t> fingerprint_version;
  std::optional<std::string> cover_blob_id;
  std::int64_t size_bytes = 0;
  std::string resource_sync_policy, cloud_file_state;
  std::optional<std::string> source_file_name, source_file_name_key;
};

// Compares without regard to ASCII case: "COMIC" and "Comic" both match. The length test turns
// away other texts before the copy is lowered, and the cast to unsigned char is needed because
// std::tolower is undefined for negative char values.
bool is_comic_text(const json::value& s) {
  auto type = snapshot_text(s, "publicationType");
  if (!type || type->size() != 5) return false;
  std::string lower = *type;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "comic";
}

// Reports no error for a missing field: each one becomes either an empty optional or a default, so
// a sparse snapshot still gives a row that can be written. An absent or unfamiliar publication
// type counts as "ebook".
CatalogueValues catalogue_values(const json::value& s) {
  CatalogueValues v;
  v.reset_token = snapshot_text(s, "readingHistoryResetToken");
  v.publication_type = is_comic_text(s) ? "comic" : "ebook";
  v.format = snapshot_text(s, "format").value_or("");
  // Another device's record holds the bounds this one does; a server's that passes them is cut as a file's is.
  v.title = bounded_text(read_json_string_either(s, "userTitle", "title"), TITLE_CHARACTERS);
  v.author = bounded_text(read_json_string_either(s, "userAuthor", "author"), AUTHOR_CHARACTERS);
  v.content_hash = snapshot_text(s, "contentHash");
  v.content_fingerprint = snapshot_text(s, "contentFingerprint");
  v.fingerprint_version = snapshot_integer(s, "fingerprintVersion");
  // The snapshot carries the cover id as a number while the cache keeps it as text, so 42 is
  // stored as "42".
  if (auto cover = snapshot_integer(s, "coverBlobId")) v.cover_blob_id = std::to_string(*cover);
  // A missing or negative size becomes 0, so -5 is stored as 0.
  v.size_bytes = std::max<std::int64_t>(snapshot_integer(s, "sizeBytes").value_or(0), 0);
  const auto* o = s.if_object();
  const auto* format = o ? o->if_contains("format") : nullptr;
  // Exact match on "DIR"; any other format, "dir" included, takes the BOOK_FILE default below. The
  // default matters just when the snapshot names no policy of its own.
  const bool packages = format && format->is_string() && format->get_string() == "DIR";
  v.resource_sync_policy = snapshot_text(s, "resourceSyncPolicy").value_or(packages ? "COMIC_PACKAGES" : "BOOK_FILE");
  v.cloud_file_state = snapshot_text(s, "cloudFileState").value_or("NONE");
  v.source_file_name = bounded_optional(snapshot_text(s, "sourceFileName"), FILE_NAME_CHARACTERS);
  v.source_file_name_key = bounded_optional(snapshot_text(s, "sourceFileNameKey"), FILE_NAME_CHARACTERS);
  return v;
}

// A download that failed its hash against the cloud file as it was can work against another one: once the record
// names other content, the failed task gives way and the card offers the download again.
LibraryResult<void> release_mismatched_downloads(LibraryDatabase& db, std::string_view account_id,
                                                 const RemoteChange& change, const CatalogueValues& v,
                                                 const std::string& now) {
  // Without a hash in the record there is nothing to say that the cloud file changed, so the
  // failed task keeps its error.
  if (!v.content_hash) return {};
  // IS NOT compares NULL as a value: a failed task with no expected hash counts as different and
  // is cancelled, where <> would give NULL and pass it over. A task that expected "aa" stays in
  // ERROR while the record still says "aa".
  auto released = db.execute(
      "UPDATE reader_transfer_task SET state = 'CANCELLED', updated_at = ?4 WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2 AND direction = 'DOWNLOAD' AND state = 'ERROR' AND error_key = 'HASH_MISMATCH' "
      "AND expected_sha256 IS NOT ?3",
      account_id, change.entity_id, v.content_hash, now);
  if (!released) return released.error();
  return {};
}

// The row is replaced column by column with no comparison of versions, so the change applied last
// decides its content. That includes the reset token, which is why the caller reads the old token
// first and reset_reading_history may have to put it back.
LibraryResult<void> write_catalogue_row(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                        const CatalogueValues& v, const std::string& now) {
  // A deletion keeps the row and stamps deleted_at. A later upsert of the same publication writes
  // NULL there, which brings the row back into use.
  const bool deleted = change.operation == "DELETE";
  if (auto released = release_mismatched_downloads(db, account_id, change, v, now); !released)
    return released.error();
  // Failed downloads are released before this write, but they are matched against the new hash
  // from the snapshot and not against the stored row.
  auto written = db.execute(
      "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, title, "
      "author, content_hash, content_fingerprint, fingerprint_version, cover_blob_id, resource_sync_policy, "
      "cloud_file_state, entity_version, server_seq, deleted_at, updated_at, size_bytes, source_file_name, "
      "source_file_name_key, reading_history_reset_token) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
      "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) ON CONFLICT (account_id, cloud_publication_id) DO UPDATE SET "
      "publication_type = excluded.publication_type, format = excluded.format, title = excluded.title, "
      "author = excluded.author, content_hash = excluded.content_hash, content_fingerprint = "
      "excluded.content_fingerprint, fingerprint_version = excluded.fingerprint_version, cover_blob_id = "
      "excluded.cover_blob_id, resource_sync_policy = excluded.resource_sync_policy, cloud_file_state = "
      "excluded.cloud_file_state, entity_version = excluded.entity_version, server_seq = excluded.server_seq, "
      "deleted_at = excluded.deleted_at, updated_at = excluded.updated_at, size_bytes = excluded.size_bytes, "
      "source_file_name = excluded.source_file_name, source_file_name_key = excluded.source_file_name_key, "
      "reading_history_reset_token = excluded.reading_history_reset_token",
      account_id, change.entity_id, v.publication_type, v.format, v.title, v.author, v.content_hash,
      v.content_fingerprint, v.fingerprint_version, v.cover_blob_id, v.resource_sync_policy, v.cloud_file_state,
      change.entity_version, change.server_seq, deleted ? std::optional<std::string>(now) : std::nullopt, now,
      v.size_bytes, v.source_file_name, v.source_file_name_key, v.reset_token);
  if (!written) return written.error();
  return {};
}

// Leaves the local book and its binding as they are: a remote deletion stops pending pushes of the
// publication and leaves a tombstone. When no local book is bound, the tombstone is the whole
// effect.
LibraryResult<void> apply_deletion(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                   const std::string& now) {
  auto bound = find_bound_local_publication(db, account_id, change.entity_id);
  if (!bound) return bound.error();
  if (*bound) {
    // The outbox knows the book by its local id and the lower-case local type, while the tombstone
    // below uses the cloud id and the upper-case kind. Mixing the two would match no rows. Pending
    // progress and annotation events are not touched by this statement.
    auto rejected = db.execute(
        "UPDATE reader_sync_outbox SET status = 'REJECTED', last_error_key = 'REMOTE_TOMBSTONE', acknowledged_at = ?3 "
        "WHERE account_id = ?1 AND entity_type = 'publication' AND entity_id = ?2 AND status = 'PENDING'",
        account_id, **bound, now);
    if (!rejected) return rejected.error();
  }
  // The key is account, type and cloud id, so a deletion pulled twice updates the same tombstone
  // instead of failing on a duplicate.
  auto tombstone = db.execute(
      "INSERT INTO reader_remote_tombstone (account_id, entity_type, entity_id, entity_version, server_seq, "
      "deleted_at) VALUES (?1, 'PUBLICATION', ?2, ?3, ?4, ?5) ON CONFLICT (account_id, entity_type, entity_id) "
      "DO UPDATE SET entity_version = excluded.entity_version, server_seq = excluded.server_seq, "
      "deleted_at = excluded.deleted_at",
      account_id, change.entity_id, change.entity_version, change.server_seq, now);
  if (!tombstone) return tombstone.error();
  return {};
}

// Takes the texts from the decoded values, so matching sees what the catalogue stores; the
// snapshot itself is passed on uncut. File names that are absent become empty strings here, while
// the content fields stay optional.
CloudPublicationRecord record_of(const RemoteChange& change, const CatalogueValues& v) {
  CloudPublicationRecord r;
  r.id = change.entity_id;
  r.publication_type = v.publication_type;
  r.source_file_name = v.source_file_name.value_or("");
  r.source_file_name_key = v.source_file_name_key.value_or("");
  r.title = v.title;
  r.author = v.author;
  r.content_hash = v.content_hash;
  r.content_fingerprint = v.content_fingerprint;
  r.fingerprint_version = v.fingerprint_version;
  r.resource_sync_policy = v.resource_sync_policy;
  r.cloud_file_state = v.cloud_file_state;
  r.snapshot = change.snapshot;
  r.entity_version = change.entity_version;
  r.server_seq = change.server_seq;
  return r;
}

// The values come from the local record: its own id and content fields, in the form that
// upsert_publication_binding takes.
LocalPublicationIdentity remote_identity_of(const LocalPublicationRecord& local) {
  return LocalPublicationIdentity{local.id, local.content_hash, local.content_fingerprint, local.fingerprint_version};
}

// Loads the whole local list and scans it for the id. An unknown id is a success with an empty
// optional, kept apart from a failed load. The loop variable is not const so that the found record
// can be moved out.
LibraryResult<std::optional<LocalPublicationRecord>> listed_local(LibraryDatabase& db, std::string_view id) {
  auto locals = load_local_publication(db);
  if (!locals) return locals.error();
  for (auto& local : *locals)
    if (local.id == id) return std::optional<LocalPublicationRecord>(std::move(local));
  return std::optional<LocalPublicationRecord>{};
}

// A new cloud publication is bound without asking only to a local book with the same content.
LibraryResult<void> bind_matching_local(LibraryDatabase& db, std::string_view account_id,
                                        const CloudPublicationRecord& cloud) {
  // The first confirmed match in load order is bound and the search ends, so one cloud publication
  // gets at most one binding from this call. Finding no match is also a success, which is why
  // apply_upsert looks the binding up again afterwards.
  auto locals = load_local_publication(db);
  if (!locals) return locals.error();
  for (const auto& local : *locals)
    if (is_confirmed_publication_match(local, cloud))
      return upsert_publication_binding(db, account_id, remote_identity_of(local), cloud.id);
  return {};
}

// Whether the user has notes or a position of the publication that the server has not received yet.
LibraryResult<bool> has_unsent_reading_edits(LibraryDatabase& db, std::string_view account_id,
                                             std::string_view publication_id) {
  // A progress event carries the publication id as its entity id, but an annotation event carries
  // the note id, so notes are traced to the book through reader_note. EXISTS gives exactly one row
  // even for an empty outbox, which suits query_row.
  return db.query_row(
      "SELECT EXISTS (SELECT 1 FROM reader_sync_outbox o WHERE o.account_id = ?1 AND o.status = 'PENDING' "
      "AND ((o.entity_type = 'reading_progress' AND o.entity_id = ?2) OR (o.entity_type = 'annotation' "
      "AND o.entity_id IN (SELECT id FROM reader_note WHERE publication_id = ?2))))",
      [](const Row& r) { return r.integer(0) != 0; }, account_id, publication_id);
}

// Once a reset has been carried out, an older held one of the same book has nothing left to do.
LibraryResult<void> close_held_resets(LibraryDatabase& db, std::string_view account_id, std::string_view local_id) {
  // Held resets are recorded under the local book id, so that id is the one to search by. Finding
  // none is no error, and this lets the ordinary reset path call it without checking first.
  auto closed = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?4 WHERE account_id = ?1 "
      "AND entity_type = 'PUBLICATION' AND entity_id = ?2 AND conflict_kind = ?3 AND status = 'PENDING'",
      account_id, local_id, READING_HISTORY_RESET_HELD_KIND, now_rfc3339_utc());
  if (!closed) return closed.error();
  return {};
}

// A reset asked for by another device clears the book's reading data here. While this device still holds
// unsent notes or positions of the book, the purge would lose them, so it is held: the previous token stays in
// the catalogue (the next change carrying the new token tries again, after those edits went out) and the user
// sees a pending record of the held reset.
LibraryResult<void> reset_reading_history(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                          const std::string& local_id, const std::optional<std::string>& previous) {
  // Runs after the catalogue row has taken the new token. Once the purge succeeds no further token
  // write is needed, and the same token in a later change no longer counts as a reset.
  auto unsent = has_unsent_reading_edits(db, account_id, local_id);
  if (!unsent) return unsent.error();
  if (!*unsent) {
    if (auto purged = purge_publication_reading_data(db, local_id); !purged) return purged.error();
    return close_held_resets(db, account_id, local_id);
  }
  // Example: the row held "A" and the change brings "B", so the row already says "B" here. Putting
  // "A" back makes the next change with "B" differ again; left at "B", the reset would be taken as
  // done and not tried by later changes.
  auto kept = db.execute(
      "UPDATE reader_cloud_publication_cache SET reading_history_reset_token = ?3 WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2",
      account_id, change.entity_id, previous);
  if (!kept) return kept.error();
  // No local side is recorded. The server snapshot goes in because it holds the reset token, which
  // settling the held reset needs.
  return record_sync_conflict(db, account_id, "PUBLICATION", local_id, READING_HISTORY_RESET_HELD_KIND,
                              ConflictInput{change.server_seq, std::nullopt, change.snapshot});
}

// The steps depend on each other: a binding is needed before anything local can be touched, the
// reset comes next, and the title and author are copied last, when no local edit or open conflict
// stands against them.
LibraryResult<void> apply_upsert(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                 const CatalogueValues& v, const std::optional<std::string>& previous_token,
                                 const std::string& now) {
  auto bound = find_bound_local_publication(db, account_id, change.entity_id);
  if (!bound) return bound.error();
  if (!*bound) {
    if (auto bound_now = bind_matching_local(db, account_id, record_of(change, v)); !bound_now)
      return bound_now.error();
    // A successful bind_matching_local does not tell whether it bound anything, so the binding is
    // read again. If there is still none, the catalogue row already written is all this change
    // does.
    bound = find_bound_local_publication(db, account_id, change.entity_id);
    if (!bound) return bound.error();
    if (!*bound) return {};
  }
  const std::string local_id = **bound;
  // A snapshot without a token asks for no reset. With one, any difference counts, including no
  // earlier token at all, so the first token seen for a bound book also starts a reset.
  if (v.reset_token && v.reset_token != previous_token)
    if (auto reset = reset_reading_history(db, account_id, change, local_id, previous_token); !reset)
      return reset.error();

  auto pending_event = query_pending_publication_event(db, account_id, local_id);
  if (!pending_event) return pending_event.error();
  auto pending_conflict = query_pending_publication_push_conflict(db, account_id, local_id);
  if (!pending_conflict) return pending_conflict.error();
  // An open push conflict from an earlier server sequence would show the user an outdated server
  // side, so it is recorded again with this snapshot and sequence.
  auto older = query_older_pending_publication_push_conflict(db, account_id, local_id, change.server_seq);
  if (!older) return older.error();
  if (*older) {
    auto local = listed_local(db, local_id);
    if (!local) return local.error();
    // Stays empty when the bound book is not in the local list; the conflict is then refreshed
    // with the server side alone.
    std::optional<json::value> local_side;
    if (*local) local_side = (*local)->snapshot;
    if (auto refreshed = record_sync_conflict(db, account_id, "PUBLICATION", local_id, "PUSH_CONFLICT",
                                              ConflictInput{change.server_seq, std::move(local_side), change.snapshot});
        !refreshed)
      return refreshed.error();
  }
  // A title or author edit that is still waiting to go out, or is in an open conflict, must not be
  // overwritten by the pulled one. Both answers were read before the refresh above, so the refresh
  // does not affect them.
  if (*pending_event || *pending_conflict) return {};
  // Reads the user fields alone, without the fallback to "title" and "author" that the catalogue
  // row uses. With the fallback, the plain title of the book would be stored as if the user had
  // typed it.
  auto copied = db.execute("UPDATE publication SET user_title = ?2, user_author = ?3, updated_at = ?4 WHERE id = ?1",
                           local_id, bounded_optional(snapshot_text(change.snapshot, "userTitle"), TITLE_CHARACTERS),
                           bounded_optional(snapshot_text(change.snapshot, "userAuthor"), AUTHOR_CHARACTERS), now);
  if (!copied) return copied.error();
  return {};
}

}  // namespace

// Retries a held reset for one conflict record. True means the record was closed, either because
// the reset was carried out or because nothing was left to do; false means unsent edits still hold
// it and nothing was changed.
LibraryResult<bool> settle_held_reading_history_reset(LibraryDatabase& db, std::string_view account_id,
                                                      std::string_view conflict_id, std::string_view local_id,
                                                      std::string_view remote_json) {
  // Closes exactly the given record by its id, whatever its kind or status, and supplies the true
  // result for each path that ends the matter.
  auto close = [&]() -> LibraryResult<bool> {
    auto closed = db.execute(
        "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 "
        "AND conflict_id = ?2",
        account_id, conflict_id, now_rfc3339_utc());
    if (!closed) return closed.error();
    return true;
  };
  // Text that does not parse gives no token, just as a snapshot without one does, so such a record
  // is closed and not reported as an error.
  auto snapshot = parse_json_strict(remote_json);
  std::optional<std::string> token;
  if (snapshot) token = snapshot_text(*snapshot, "readingHistoryResetToken");
  // Looks the binding up from the local side, since the record names the local book while the
  // token is stored under the cloud publication.
  auto cloud = db.query_optional(
      "SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = ?1 AND "
      "local_publication_id = ?2",
      [](const Row& r) { return r.text(0); }, account_id, local_id);
  if (!cloud) return cloud.error();
  // Without a token or a bound book there is nothing left to reset.
  if (!token || !*cloud) return close();
  auto current = query_reading_history_reset_token(db, account_id, **cloud);
  if (!current) return current.error();
  if (*current == token) return close();  // a later change carried the same reset out
  auto unsent = has_unsent_reading_edits(db, account_id, local_id);
  if (!unsent) return unsent.error();
  if (*unsent) return false;
  // The purge comes before the token is stored: if it fails, the function returns with the old
  // token in place and the reset still counts as outstanding.
  if (auto purged = purge_publication_reading_data(db, local_id); !purged) return purged.error();
  // Storing the token marks the reset as carried out; otherwise the next pulled change with this
  // token would purge the book again, along with anything read since.
  auto stored = db.execute(
      "UPDATE reader_cloud_publication_cache SET reading_history_reset_token = ?3 WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2",
      account_id, **cloud, *token);
  if (!stored) return stored.error();
  // Other held resets of the book are settled by the same purge, so they are closed as well before
  // this record is closed by id.
  if (auto closed = close_held_resets(db, account_id, local_id); !closed) return closed.error();
  return close();
}

// The previous token has to be read before write_catalogue_row replaces it, or no change of token
// could be noticed. The row is written for deletions too, and any operation other than the exact
// text "DELETE" is applied as an upsert.
LibraryResult<void> apply_remote_publication(LibraryDatabase& db, std::string_view account_id,
                                             const RemoteChange& change) {
  auto previous = query_reading_history_reset_token(db, account_id, change.entity_id);
  if (!previous) return previous.error();
  const CatalogueValues values = catalogue_values(change.snapshot);
  // One time text serves the whole change, so deleted_at, updated_at and the tombstone agree.
  const std::string now = now_rfc3339_utc();
  if (auto written = write_catalogue_row(db, account_id, change, values, now); !written) return written.error();
  if (change.operation == "DELETE") return apply_deletion(db, account_id, change, now);
  return apply_upsert(db, account_id, change, values, *previous, now);
}

}  // namespace brelm
