// Whether the account already holds, or is about to be told, a publication's record as the library holds it now.
// A caller that needs the server to know the book (an upload, which the server takes only for a publication it
// knows) waits for that event instead of queuing the same record again. Caller's connection; reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The id of the publication's newest outbox event of the account when that event carries the record as it stands:
// an upsert still waiting and not yet frozen (its payload is read when it is sent), or an upsert frozen with this
// very payload for the cloud id the publication is bound to now, waiting or acknowledged without an error key.
// None when a new event is needed: no event yet, the record changed since, the binding moved, a rejection or a
// deletion last.
LibraryResult<std::optional<std::string>> find_event_carrying_publication(LibraryDatabase& db,
                                                                          std::string_view account_id,
                                                                          std::string_view publication_id);

}  // namespace brelm
