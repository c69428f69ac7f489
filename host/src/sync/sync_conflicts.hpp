// Recording of sync conflicts (`reader_sync_conflict`): one pending record per entity and remote state, refreshed
// when the same state comes again, with older pending states of the entity settled by a newer one. Caller's
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

struct ConflictInput {
  std::optional<std::int64_t> server_seq;
  std::optional<boost::json::value> local_json;
  boost::json::value remote_json;
};

// The record's id is account, entity type, entity id and order joined by ":"; the order is the server sequence
// (0 when absent), or for "PREFERENCE" the remote document's integer "readerVersion". An existing record of that id
// keeps its kind and is pending again with the new local and remote sides.
LibraryResult<void> record_sync_conflict(LibraryDatabase& db, std::string_view account_id,
                                         std::string_view entity_type, std::string_view entity_id,
                                         std::string_view conflict_kind, const ConflictInput& input);

}  // namespace brelm
