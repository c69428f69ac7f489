// Bindings of local shelves and notes to their cloud ids per reader account (`reader_entity_binding`), and the
// lookup of a local publication's cloud id. Both run on the caller's connection inside its transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The cloud id bound to the local entity ("SHELF" or "ANNOTATION"); on first use a binding is recorded, with
// `preferred_cloud_id` when it is a UUID in one of its usual text forms (kept as written), else a new UUID.
LibraryResult<std::string> ensure_entity_binding(LibraryDatabase& db, std::string_view account_id,
                                                 std::string_view entity_type, std::string_view local_entity_id,
                                                 const std::optional<std::string>& preferred_cloud_id);

// The local entity bound to a cloud entity id; a cloud id seen for the first time is bound to a local entity of the
// same id when it is a UUID, else to a fresh UUID.
LibraryResult<std::string> ensure_local_entity_binding(LibraryDatabase& db, std::string_view account_id,
                                                       std::string_view entity_type, const std::string& cloud_entity_id);

// The cloud id bound to the local entity, or none; records nothing.
LibraryResult<std::optional<std::string>> find_bound_cloud_entity(LibraryDatabase& db, std::string_view account_id,
                                                                  std::string_view entity_type,
                                                                  std::string_view local_entity_id);

// The cloud publication id of a local publication: its binding, else its deleted-publication history, else a live
// catalogue entry with that very id.
LibraryResult<std::optional<std::string>> find_cloud_publication_id(LibraryDatabase& db, std::string_view account_id,
                                                                    std::string_view publication_id);

}  // namespace brelm
