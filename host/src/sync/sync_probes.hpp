// Questions about the local side before a remote change overwrites it or a conflict is settled: whether the local
// counterpart of a change still has an edit waiting to be pushed, whether a local shelf or membership already
// looks like a remote one, whether two publication snapshots agree in every field a conflict is about, and whether
// a conflict has been superseded by a newer remote state. Read-only, on the caller's connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

inline constexpr const char* SYNC_RELATION_INVALID_TEXT = "SYNC_RELATION_INVALID";
inline constexpr const char* SYNC_CONFLICT_STALE_TEXT = "SYNC_CONFLICT_STALE";

struct LocalEntityKey {
  std::string entity_type;  // the outbox's local type ("publication", "shelf", ...)
  std::string entity_id;
};

// The local type and id of a remote change's counterpart; none for an unknown kind, a missing snapshot text or a
// cloud id without a local counterpart.
LibraryResult<std::optional<LocalEntityKey>> local_entity_of_change(LibraryDatabase& db, std::string_view account_id,
                                                                    const RemoteChange& change);

// Whether that counterpart has a "PENDING" outbox event of the account.
LibraryResult<bool> has_pending_local_change(LibraryDatabase& db, std::string_view account_id,
                                             const RemoteChange& change);

// Whether the local shelf (a SHELF change) or membership "publication:shelf" (any other kind) already matches
// the remote change; SYNC_RELATION_INVALID_TEXT for a membership id without a colon.
LibraryResult<bool> local_shelf_state_matches(LibraryDatabase& db, std::string_view local_id,
                                              const RemoteChange& change);

// Equal non-empty content hashes, no remote tombstone, no local history reset, and equal values (missing = null)
// of the eleven descriptive fields.
bool publication_snapshots_match(const boost::json::value& local, const boost::json::value& remote);

// SYNC_CONFLICT_STALE_TEXT when a conflict of the same entity, of any status, ranks above this one.
LibraryResult<void> is_conflict_superseded(LibraryDatabase& db, std::string_view account_id,
                                           std::string_view conflict_id);

}  // namespace brelm
