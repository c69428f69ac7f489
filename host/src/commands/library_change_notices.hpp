// What the library window's commands do after a change is committed: tell both windows which publication changed
// ("reader-publication-invalidated" with the id as a JSON string; the reader window drops that tab unless it is the
// active one) and wake the sync loop so the change is pushed soon.
#pragma once

#include <string_view>
#include <vector>

#include "app/command_registry.hpp"

namespace brelm {

inline constexpr std::string_view PUBLICATION_INVALIDATED_EVENT = "reader-publication-invalidated";

void emit_publication_invalidated(HostEvents* events, std::string_view publication_id);
void emit_publications_invalidated(HostEvents* events, const std::vector<std::string>& publication_ids);

}  // namespace brelm
