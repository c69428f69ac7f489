// Change notices of the library window's commands (see library_change_notices.hpp).
#include "commands/library_change_notices.hpp"

#include <boost/json.hpp>

#include "core/host_events.hpp"

namespace brelm {

void emit_publication_invalidated(HostEvents* events, std::string_view publication_id) {
  // Without an event target the notice is dropped silently.
  if (!events) return;
  // Serialized as JSON, so the id abc is sent with its quotes.
  events->emit(PUBLICATION_INVALIDATED_EVENT, boost::json::serialize(boost::json::string(publication_id)));
}

void emit_publications_invalidated(HostEvents* events, const std::vector<std::string>& publication_ids) {
  // One event per entry, in order; a repeated id is announced twice.
  for (const auto& id : publication_ids) emit_publication_invalidated(events, id);
}

}  // namespace brelm
