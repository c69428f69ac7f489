// The local-change, shelf-state, snapshot and supersession probes.
#include "sync/sync_probes.hpp"

#include "sync/conflict_lookups.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/shelf_names.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Compares what the server reports with what the local store holds. A remote change is first
// mapped to the key of its local entity, and that key then tells whether a local event for the
// same entity is still pending. Shelf states and publication snapshots are compared field by
// field, and a conflict can be checked for a newer one. No state is kept between calls, and a
// store failure is returned as an error, apart from a plain "no" or "no such entity".
constexpr const char* DEFAULT_SHELF_COLOR = "#5F8F7F";
constexpr const char* DEFAULT_SHELF_ICON = "books";

// Lives as long as the program, so member_or_null can return a reference to it for a member that
// is not there.
const json::value NULL_VALUE;

// A value that is not an object, a missing key and an explicit null all read as null, so callers
// cannot tell them apart.
const json::value& member_or_null(const json::value& v, std::string_view key) {
  const auto* object = v.if_object();
  const auto* found = object ? object->if_contains(key) : nullptr;
  return found ? *found : NULL_VALUE;
}

bool is_number(const json::value& v) { return v.is_int64() || v.is_uint64() || v.is_double(); }

// JSON equality where two numbers compare by value (5 equals 5.0), as the server may write either.
bool json_values_equal(const json::value& a, const json::value& b) {
  if (is_number(a) && is_number(b)) {
    // One double is enough to compare both sides as doubles; two integers are compared exactly,
    // even when one is signed and the other unsigned. Numbers nested in arrays or objects do not
    // get this treatment, so there 5 and 5.0 differ.
    if (a.is_double() || b.is_double()) return a.to_number<double>() == b.to_number<double>();
    return a == b;
  }
  return a == b;
}

// Passes a lookup's error on, turns "not bound" into an empty result, and otherwise moves the
// local id into a key of the given type.
LibraryResult<std::optional<LocalEntityKey>> key_of(LibraryResult<std::optional<std::string>> local,
                                                    const char* local_type) {
  if (!local) return local.error();
  if (!*local) return std::optional<LocalEntityKey>{};
  return std::optional<LocalEntityKey>{LocalEntityKey{local_type, std::move(**local)}};
}

}  // namespace

LibraryResult<std::optional<LocalEntityKey>> local_entity_of_change(LibraryDatabase& db, std::string_view account_id,
                                                                    const RemoteChange& change) {
  const std::string& kind = change.entity_type;
  const json::value& snapshot = change.snapshot;
  if (kind == "PUBLICATION") return key_of(find_bound_local_publication(db, account_id, change.entity_id), "publication");
  // Progress has no binding of its own: its entity id is looked up as a publication's, and only
  // the key's type differs.
  if (kind == "PROGRESS") {
    return key_of(find_bound_local_publication(db, account_id, change.entity_id), "reading_progress");
  }
  if (kind == "SHELF") return key_of(find_bound_local_entity(db, account_id, "SHELF", change.entity_id), "shelf");
  if (kind == "ANNOTATION") {
    return key_of(find_bound_local_entity(db, account_id, "ANNOTATION", change.entity_id), "annotation");
  }
  // Preferences share one fixed key, so no lookup is needed.
  if (kind == "PREFERENCE") return std::optional<LocalEntityKey>{LocalEntityKey{"preference", "reader"}};
  if (kind != "RELATION" && kind != "ACTIVITY") return std::optional<LocalEntityKey>{};

  // Relations and activity are identified by their snapshot, not by the entity id. A missing field
  // or an unbound publication or shelf gives an empty result, not an error.
  auto cloud_publication = snapshot_text(snapshot, "cloudPublicationId");
  if (!cloud_publication) return std::optional<LocalEntityKey>{};
  auto publication = find_bound_local_publication(db, account_id, *cloud_publication);
  if (!publication) return publication.error();
  if (!*publication) return std::optional<LocalEntityKey>{};
  if (kind == "RELATION") {
    auto shelf_cloud = snapshot_text(snapshot, "shelfId");
    if (!shelf_cloud) return std::optional<LocalEntityKey>{};
    auto shelf = find_bound_local_entity(db, account_id, "SHELF", *shelf_cloud);
    if (!shelf) return shelf.error();
    if (!*shelf) return std::optional<LocalEntityKey>{};
    // The publication comes first, as in "p1:s1"; local_shelf_state_matches splits the id in that
    // order.
    return std::optional<LocalEntityKey>{LocalEntityKey{"publication_shelf", **publication + ":" + **shelf}};
  }
  auto device = snapshot_text(snapshot, "deviceId");
  auto date = snapshot_text(snapshot, "activityDate");
  if (!device || !date) return std::optional<LocalEntityKey>{};
  // A snapshot without an epoch gets the same key as one with epoch 0, ending in ":0".
  const std::int64_t epoch = snapshot_integer(snapshot, "historyEpoch").value_or(0);
  return std::optional<LocalEntityKey>{LocalEntityKey{
      "activity_component",
      **publication + ":" + *device + ":" + activity_date_key(*date) + ":" + std::to_string(epoch)}};
}

LibraryResult<bool> has_pending_local_change(LibraryDatabase& db, std::string_view account_id,
                                             const RemoteChange& change) {
  auto local = local_entity_of_change(db, account_id, change);
  if (!local) return local.error();
  // Without a local entity there is no key that a pending event could be stored under.
  if (!*local) return false;
  return has_pending_event(db, account_id, (*local)->entity_type, (*local)->entity_id);
}

LibraryResult<bool> local_shelf_state_matches(LibraryDatabase& db, std::string_view local_id,
                                              const RemoteChange& change) {
  const bool remote_deleted = change.operation == "DELETE" || snapshot_flag(change.snapshot, "tombstone");
  if (change.entity_type == "SHELF") {
    auto shelf = load_shelf_state(db, local_id);
    if (!shelf) return shelf.error();
    // A shelf that is not in the store does not match, even when the remote change is a deletion.
    if (!*shelf) return false;
    const auto& s = **shelf;
    if (s.is_deleted != remote_deleted) return false;
    // Both sides are deleted here, so name, colour and the rest no longer matter.
    if (s.is_deleted) return true;
    // Fields missing from the snapshot are read as defaults, so a shelf with the default colour
    // and icon and sort order 0 matches a snapshot that leaves these three out.
    return snapshot_shelf_name(change.snapshot) == s.name &&
           s.color == snapshot_text(change.snapshot, "color").value_or(DEFAULT_SHELF_COLOR) &&
           s.icon == snapshot_text(change.snapshot, "icon").value_or(DEFAULT_SHELF_ICON) &&
           s.sort_order == snapshot_integer(change.snapshot, "sortOrder").value_or(0);
  }
  // Any type other than SHELF is handled as a membership, whose id must contain a colon: "p1:s1"
  // splits into "p1" and "s1".
  auto colon = local_id.find(':');
  if (colon == std::string_view::npos) return LibraryError::other(SYNC_RELATION_INVALID_TEXT);
  auto membership = load_membership_state(db, local_id.substr(0, colon), local_id.substr(colon + 1));
  if (!membership) return membership.error();
  if (!*membership) return false;
  return **membership == remote_deleted;
}

bool publication_snapshots_match(const json::value& local, const json::value& remote) {
  const auto& hash = member_or_null(local, "contentHash");
  // Two missing or empty hashes must not count as equal, so the local hash has to be non-empty
  // text before it is compared.
  if (!hash.is_string() || hash.get_string().empty() || member_or_null(remote, "contentHash") != hash) return false;
  // The two flags are read from different sides: the tombstone from the remote snapshot, the
  // history reset from the local one.
  if (snapshot_flag(remote, "tombstone") || snapshot_flag(local, "resetReadingHistory")) return false;
  for (std::string_view key : {"publicationType", "format", "title", "author", "userTitle", "userAuthor",
                               "sourceFileName", "sourceFileNameKey", "contentFingerprint", "fingerprintVersion",
                               "sizeBytes"}) {
    // A field absent on both sides matches, as does one absent here and null there.
    if (!json_values_equal(member_or_null(local, key), member_or_null(remote, key))) return false;
  }
  return true;
}

// The answer is carried by success or failure: success means no newer conflict was found, and a
// newer one gives the SYNC_CONFLICT_STALE_TEXT error, which callers can pass on like a store
// failure.
LibraryResult<void> is_conflict_superseded(LibraryDatabase& db, std::string_view account_id,
                                           std::string_view conflict_id) {
  auto newer = has_newer_conflict(db, account_id, conflict_id);
  if (!newer) return newer.error();
  if (*newer) return LibraryError::other(SYNC_CONFLICT_STALE_TEXT);
  return {};
}

}  // namespace brelm
