// The entity sync metadata a pulled or answered server state leaves behind: per account, local entity type and
// local entity key, the greatest server version and sequence seen, the deletion flag, and the acknowledged
// snapshot while the entity has no unacknowledged local change. Caller's connection and transaction.
#pragma once

#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

// The local key of a change's entity: bound local ids where bindings exist, the cloud ids otherwise ("reader" for
// the preference document); SYNC_RELATION_INVALID_TEXT for a membership id without ":".
LibraryResult<std::string> local_entity_key_of_change(LibraryDatabase& db, std::string_view account_id,
                                                      const RemoteChange& change);

LibraryResult<void> record_entity_sync_metadata(LibraryDatabase& db, std::string_view account_id,
                                                const RemoteChange& change);

}  // namespace brelm
