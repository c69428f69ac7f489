// Entity kinds, their local types and the orders of remote changes.
#include "sync/remote_change_order.hpp"

#include <algorithm>
#include <array>

#include "sync/remote_snapshot.hpp"

namespace brelm {
namespace {

// Defines the orders in which remote changes are applied and finds the cloud publication a change
// belongs to. One table drives both orders: a kind's position is its rank in a pulled batch, and a
// separate column ranks it when parked changes are replayed. An unlisted kind gets the rank just
// past the end, 7, by which the other lookups know it as unknown.
struct KindEntry {
  std::string_view kind;
  std::string_view local_type;
  std::uint8_t deferred_rank;
};

// In rank order: the index is the rank.
constexpr std::array<KindEntry, 7> KINDS{{
    {"PUBLICATION", "publication", 4},
    {"SHELF", "shelf", 4},
    {"RELATION", "publication_shelf", 0},
    {"PROGRESS", "reading_progress", 1},
    {"ANNOTATION", "annotation", 2},
    {"ACTIVITY", "activity_component", 3},
    {"PREFERENCE", "preference", 4},
}};

std::uint8_t deferred_rank(std::string_view kind) {
  const auto rank = sync_entity_rank(kind);
  // Kinds that are never parked share rank 4 with unknown ones, behind RELATION, PROGRESS,
  // ANNOTATION and ACTIVITY.
  return rank < KINDS.size() ? KINDS[rank].deferred_rank : 4;
}

// The part of `id` before the first `separator`, or the whole id when `whole_when_missing`.
std::optional<std::string> leading_part(const std::string& id, char separator, bool whole_when_missing) {
  const auto at = id.find(separator);
  if (at == std::string::npos) return whole_when_missing ? std::optional<std::string>(id) : std::nullopt;
  return id.substr(0, at);
}

}  // namespace

std::uint8_t sync_entity_rank(std::string_view kind) {
  for (std::size_t i = 0; i < KINDS.size(); ++i)
    if (KINDS[i].kind == kind) return static_cast<std::uint8_t>(i);
  return static_cast<std::uint8_t>(KINDS.size());
}

std::string_view sync_entity_local_type(std::string_view kind) {
  const auto rank = sync_entity_rank(kind);
  return rank < KINDS.size() ? KINDS[rank].local_type : std::string_view("unknown");
}

bool is_known_sync_entity_kind(std::string_view kind) { return sync_entity_rank(kind) < KINDS.size(); }

void sort_remote_changes_by_kind(std::vector<RemoteChange>& changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const RemoteChange& a, const RemoteChange& b) {
    const auto ra = sync_entity_rank(a.entity_type), rb = sync_entity_rank(b.entity_type);
    if (ra != rb) return ra < rb;
    // Within a kind the older change goes first, so the newest state of an entity is applied last.
    return a.server_seq < b.server_seq;
  });
}

// Must stay a strict "less than", because `std::stable_sort` uses it as its ordering.
bool compare_sync_entity_kind(std::string_view a, std::string_view b) { return deferred_rank(a) < deferred_rank(b); }

std::optional<std::string> remote_change_cloud_publication_id(const RemoteChange& change) {
  const std::string& kind = change.entity_type;
  if (kind == "PROGRESS") return change.entity_id;
  if (kind != "RELATION" && kind != "ANNOTATION" && kind != "ACTIVITY") return std::nullopt;
  if (auto named = snapshot_text(change.snapshot, "cloudPublicationId")) return named;
  // An ACTIVITY id "12|x" or plain "12" gives "12"; for the other two kinds "12:x" gives "12", but
  // plain "12" gives none and the change is not parked.
  if (kind == "ACTIVITY") return leading_part(change.entity_id, '|', true);
  return leading_part(change.entity_id, ':', false);
}

}  // namespace brelm
