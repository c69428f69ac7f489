// The closed vocabulary of entity kinds that pulled changes carry: how a kind string is recognised, which local
// entity type it stands for, the cloud publication a change belongs to, and the two orders remote changes are
// applied in (a pulled batch by kind rank and server sequence; the changes parked for one publication by the
// deferred rank). Pure functions; nothing here touches the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader_api/sync_payloads.hpp"

namespace brelm {

// 0 "PUBLICATION" … 6 "PREFERENCE"; 7 for any other text. Kinds compare by exact bytes.
std::uint8_t sync_entity_rank(std::string_view kind);
// The outbox and metadata entity type of a kind ("RELATION" → "publication_shelf"); "unknown" for other texts.
std::string_view sync_entity_local_type(std::string_view kind);
bool is_known_sync_entity_kind(std::string_view kind);

// Stable sort into apply order: by rank, then by server sequence (signed), arrival order kept on ties.
void sort_remote_changes_by_kind(std::vector<RemoteChange>& changes);
// The deferred order of parked changes: RELATION, PROGRESS, ANNOTATION, ACTIVITY, anything else.
bool compare_sync_entity_kind(std::string_view a, std::string_view b);

// The cloud publication a RELATION, PROGRESS, ANNOTATION or ACTIVITY change belongs to; none for other kinds.
std::optional<std::string> remote_change_cloud_publication_id(const RemoteChange& change);

}  // namespace brelm
