// The publication and entity lookups and the same-publication rule.
#include "sync/publication_lookups.hpp"

#include "sync/remote_snapshot.hpp"

namespace brelm {
namespace {

// Answers single questions about bindings, the cloud cache, the outbox and conflicts, and decides
// whether a local and a cloud record are the same book. The text lookups share first_text and the
// yes/no ones share exists, so errors and missing rows are treated alike throughout. The matching
// is in two stages: is_same_publication finds a candidate, and is_confirmed_publication_match also
// asks for equal content. Nothing here writes.
template <class... Args>
Lookup first_text(LibraryDatabase& db, std::string_view sql, const Args&... args) {
  auto row = db.query_optional(sql, [](const Row& r) { return r.optional_text(0); }, args...);
  if (!row) return row.error();
  // The outer optional says whether a row was found, the inner whether its column was non-NULL.
  // Both cases come out as the same empty result, so a caller can't tell a missing row from a NULL
  // one.
  if (!*row) return std::optional<std::string>{};
  return std::move(**row);
}

// Expects a SELECT EXISTS statement, which yields exactly one row holding 0 or 1; that is why
// query_row is used and not the optional form.
template <class... Args>
LibraryResult<bool> exists(LibraryDatabase& db, std::string_view sql, const Args&... args) {
  return db.query_row(sql, [](const Row& r) { return r.integer(0) != 0; }, args...);
}

// Folds ASCII letters only, independent of locale: "Comic" and "COMIC" pass, "comics" fails on
// length. The length test also keeps the index inside both strings.
bool is_comic(std::string_view type) {
  if (type.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "comic"[i]) return false;
  }
  return true;
}

}  // namespace

Lookup query_binding_cloud_id(LibraryDatabase& db, std::string_view account_id, std::string_view local_id) {
  return first_text(db,
                    "SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = ?1 "
                    "AND local_publication_id = ?2",
                    account_id, local_id);
}

// Empty both when the account has no deletion record of the publication and when that record holds
// no cloud id.
Lookup query_history_cloud_id(LibraryDatabase& db, std::string_view account_id, std::string_view local_id) {
  return first_text(db,
                    "SELECT cloud_publication_id FROM reader_deleted_publication_history WHERE account_id = ?1 "
                    "AND publication_id = ?2",
                    account_id, local_id);
}

// Returns the id it was given as a sign that the cached row exists and is not deleted; an unknown
// id and a deleted one both come back empty.
Lookup query_live_cloud_publication_id(LibraryDatabase& db, std::string_view account_id, std::string_view id) {
  return first_text(db,
                    "SELECT cloud_publication_id FROM reader_cloud_publication_cache WHERE account_id = ?1 "
                    "AND cloud_publication_id = ?2 AND deleted_at IS NULL",
                    account_id, id);
}

// Also empty for a binding row that was released and now has no local publication.
Lookup query_binding_local_id(LibraryDatabase& db, std::string_view account_id, std::string_view cloud_id) {
  return first_text(db,
                    "SELECT local_publication_id FROM reader_publication_binding WHERE account_id = ?1 "
                    "AND cloud_publication_id = ?2",
                    account_id, cloud_id);
}

// Has no deleted_at condition, so the token of a deleted cloud publication is still found.
Lookup query_reading_history_reset_token(LibraryDatabase& db, std::string_view account_id, std::string_view cloud_id) {
  return first_text(db,
                    "SELECT reading_history_reset_token FROM reader_cloud_publication_cache WHERE account_id = ?1 "
                    "AND cloud_publication_id = ?2",
                    account_id, cloud_id);
}

Lookup query_entity_binding_local_id(LibraryDatabase& db, std::string_view account_id, std::string_view entity_type,
                                     std::string_view cloud_entity_id) {
  return first_text(db,
                    "SELECT local_entity_id FROM reader_entity_binding WHERE account_id = ?1 AND entity_type = ?2 "
                    "AND cloud_entity_id = ?3",
                    account_id, entity_type, cloud_entity_id);
}

// With no ORDER BY, which row wins is unspecified if the book has several.
// rebind_cloud_publication takes the earlier cloud id from here.
Lookup query_any_binding_cloud_id(LibraryDatabase& db, std::string_view account_id, std::string_view local_id) {
  return first_text(db,
                    "SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = ?1 "
                    "AND local_publication_id = ?2 LIMIT 1",
                    account_id, local_id);
}

// Takes the cloud id before the local id, the reverse of the function it calls. Both are string
// views, so the compiler won't notice a swap. Only the binding row is tested; no upload state is
// read.
LibraryResult<bool> query_uploaded_binding_exists(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view cloud_id, std::string_view local_id) {
  return query_binding_pair_exists(db, account_id, local_id, cloud_id);
}

LibraryResult<bool> query_binding_pair_exists(LibraryDatabase& db, std::string_view account_id,
                                              std::string_view local_id, std::string_view cloud_id) {
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_publication_binding WHERE account_id = ?1 "
                "AND local_publication_id = ?2 AND cloud_publication_id = ?3)",
                account_id, local_id, cloud_id);
}

LibraryResult<bool> query_pending_publication_event(LibraryDatabase& db, std::string_view account_id,
                                                    std::string_view publication_id) {
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = "
                "'publication' AND entity_id = ?2 AND status = 'PENDING')",
                account_id, publication_id);
}

// Conflict rows spell the entity type in upper case, outbox rows in lower case; the comparison is
// case-sensitive, so the two literals are not interchangeable.
LibraryResult<bool> query_pending_publication_push_conflict(LibraryDatabase& db, std::string_view account_id,
                                                            std::string_view publication_id) {
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_sync_conflict WHERE account_id = ?1 AND entity_type = "
                "'PUBLICATION' AND entity_id = ?2 AND conflict_kind = 'PUSH_CONFLICT' AND status = 'PENDING')",
                account_id, publication_id);
}

// Narrower than the lookup above: the conflict must have no resolution event and a lower sequence.
// A NULL sequence counts as 0, so for server_seq 12 both 11 and NULL match but 12 does not; for
// server_seq 0 a NULL does not match.
LibraryResult<bool> query_older_pending_publication_push_conflict(LibraryDatabase& db, std::string_view account_id,
                                                                  std::string_view publication_id,
                                                                  std::int64_t server_seq) {
  return exists(db,
                "SELECT EXISTS(SELECT 1 FROM reader_sync_conflict WHERE account_id = ?1 AND entity_type = "
                "'PUBLICATION' AND entity_id = ?2 AND conflict_kind = 'PUSH_CONFLICT' AND status = 'PENDING' "
                "AND resolution_event_id IS NULL AND COALESCE(server_seq, 0) < ?3)",
                account_id, publication_id, server_seq);
}

LibraryResult<std::vector<std::pair<std::int64_t, std::int64_t>>> load_comic_volume_page_counts(
    LibraryDatabase& db, std::string_view publication_id) {
  auto rows = db.query_rows(
      "SELECT volume_index, page_count FROM comic_volume WHERE publication_id = ?1 ORDER BY volume_index",
      [](const Row& r) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        // SQLite columns may hold values of another type, so each is checked before it is read.
        // The mapper marks a bad row as empty, and the loop below turns one such row into an error
        // for the whole load instead of a shortened list.
        if (!r.is_integer(0) || !r.is_integer(1)) return std::nullopt;
        return std::pair{r.integer(0), r.integer(1)};
      },
      publication_id);
  if (!rows) return rows.error();
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (auto& row : *rows) {
    if (!row) return LibraryError::database("datatype mismatch");
    out.push_back(*row);
  }
  return out;
}

bool is_same_publication(const LocalPublicationRecord& local, const CloudPublicationRecord& cloud) {
  // For a tombstone the file name is ignored and the content hash must be equal and not empty.
  // Types are compared only as comic or not comic, so two different non-comic types can still
  // match.
  if (snapshot_flag(cloud.snapshot, "tombstone")) {
    return is_comic(local.publication_type) == is_comic(cloud.publication_type) && local.content_hash &&
           cloud.content_hash && !local.content_hash->empty() && *local.content_hash == *cloud.content_hash;
  }
  // Without the empty check, two records that both lack a name key would count as the same book.
  return !local.source_file_name_key.empty() && local.source_file_name_key == cloud.source_file_name_key;
}

bool is_confirmed_publication_match(const LocalPublicationRecord& local, const CloudPublicationRecord& cloud) {
  if (!is_same_publication(local, cloud)) return false;
  // A tombstone that passed the first test has equal hashes already and ends here, so the
  // fingerprint rule below is reached only for records without that flag.
  if (local.content_hash && cloud.content_hash && !local.content_hash->empty() &&
      *local.content_hash == *cloud.content_hash)
    return true;
  // Lets comics match when their hashes differ or are missing. Fingerprints count only under the
  // same version: 2 and 2 match, 2 and 1 do not, and two missing versions do not either, because
  // the local one must be present.
  return is_comic(local.publication_type) && is_comic(cloud.publication_type) && local.content_fingerprint &&
         cloud.content_fingerprint && !local.content_fingerprint->empty() &&
         *local.content_fingerprint == *cloud.content_fingerprint && local.fingerprint_version &&
         local.fingerprint_version == cloud.fingerprint_version;
}

}  // namespace brelm
