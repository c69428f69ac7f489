// Work on one entity's history in the outbox: recording a change on a base the caller dictates (the first sync and
// the import linking build events on top of what the server already holds), the occurrence time of the entity's
// latest event, and whether its latest local change was rejected for a reason that still needs attention.
// All three run on the caller's connection inside its transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// Message of a rebased change that the relocation guard held back.
inline constexpr const char* FIRST_SYNC_EVENT_FAILED_TEXT = "首次同步事件生成失败";

// Records the change through the ordinary outbox recording, then gives the event the base version and base server
// sequence passed in. Publications, shelves and memberships are dated at the entity's last known change and keep a
// base version only when the payload resets the reading history.
LibraryResult<std::string> rebase_outbox_event(LibraryDatabase& db, std::string_view account_id,
                                               std::string_view entity_type, std::string_view entity_id,
                                               std::string_view operation, const boost::json::value& payload,
                                               std::int64_t base_version, std::int64_t base_server_seq);

// The occurrence time text of the entity's latest event (highest local revision, then highest sequence), any status.
LibraryResult<std::optional<std::string>> latest_outbox_occurred_at(LibraryDatabase& db, std::string_view account_id,
                                                                    std::string_view entity_type,
                                                                    std::string_view entity_id);

// True when a rejected event covers the entity's latest local change and its error key asks for attention.
LibraryResult<bool> has_unresolved_rejection(LibraryDatabase& db, std::string_view account_id,
                                             std::string_view entity_type, std::string_view entity_id);

}  // namespace brelm
