// Entity bindings and the cloud-id lookup of local publications.
#include "sync/entity_bindings.hpp"

#include "db/reading_time.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "sync/publication_lookups.hpp"

namespace brelm {

// Translates between local and cloud ids for one account, backed by the rows of
// reader_entity_binding. The two ensure functions look a binding up first, from the local or from
// the cloud side, and insert one only when there is none, so repeated calls in one transaction
// give the same id. find_bound_cloud_entity and find_cloud_publication_id only read.
LibraryResult<std::optional<std::string>> find_bound_cloud_entity(LibraryDatabase& db, std::string_view account_id,
                                                                  std::string_view entity_type,
                                                                  std::string_view local_entity_id) {
  return db.query_optional(
      "SELECT cloud_entity_id FROM reader_entity_binding WHERE account_id = ?1 AND entity_type = ?2 "
      "AND local_entity_id = ?3",
      [](const Row& r) { return r.text(0); }, account_id, entity_type, local_entity_id);
}

// An existing binding wins over the preferred id, which matters only on the first call. A
// preferred id "abc" is not a UUID and is passed over for a new one.
LibraryResult<std::string> ensure_entity_binding(LibraryDatabase& db, std::string_view account_id,
                                                 std::string_view entity_type, std::string_view local_entity_id,
                                                 const std::optional<std::string>& preferred_cloud_id) {
  auto bound = find_bound_cloud_entity(db, account_id, entity_type, local_entity_id);
  if (!bound) return bound.error();
  if (*bound) return std::move(**bound);
  std::string cloud_id =
      preferred_cloud_id && is_uuid_text(*preferred_cloud_id) ? *preferred_cloud_id : new_uuid_v4();
  // One timestamp is bound to both created_at and updated_at, so a fresh row shows equal times.
  const std::string now = now_rfc3339_utc();
  auto inserted = db.execute(
      "INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
      account_id, entity_type, cloud_id, local_entity_id, now);
  if (!inserted) return inserted.error();
  return cloud_id;
}

// The mirror image of ensure_entity_binding, with the cloud id given and the local one found or
// made. The cloud id is stored as it came even when it is not a UUID; only the local id is then
// replaced.
LibraryResult<std::string> ensure_local_entity_binding(LibraryDatabase& db, std::string_view account_id,
                                                       std::string_view entity_type, const std::string& cloud_entity_id) {
  auto bound = find_bound_local_entity(db, account_id, entity_type, cloud_entity_id);
  if (!bound) return bound.error();
  if (*bound) return std::move(**bound);
  std::string local = is_uuid_text(cloud_entity_id) ? cloud_entity_id : new_uuid_v4();
  auto inserted = db.execute(
      "INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
      account_id, entity_type, cloud_entity_id, local, now_rfc3339_utc());
  if (!inserted) return inserted.error();
  return local;
}

// Tries the sources in order of precedence, so a later one is asked only when those before it
// found nothing. A new source needs the same signature to fit into the list.
LibraryResult<std::optional<std::string>> find_cloud_publication_id(LibraryDatabase& db, std::string_view account_id,
                                                                    std::string_view publication_id) {
  for (auto* source : {&query_binding_cloud_id, &query_history_cloud_id, &query_live_cloud_publication_id}) {
    auto found = source(db, account_id, publication_id);
    // Leaves the loop on an error as well as on a hit: an error must not be passed over, or a less
    // exact source could answer in its place.
    if (!found || *found) return found;
  }
  return std::optional<std::string>{};
}

}  // namespace brelm
