// A publication's reading statistics (lifetime totals and per-day totals) rebuilt from its activity components of
// the current history epoch, and the merge of an older deleted copy's reading history into a publication that came
// back into the library. Both run in the caller's transaction.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// Fails with the no-row error while the publication has no epoch row. The account and cloud id only serve to find
// the descriptive fields in the cloud catalogue once the publication row is gone.
LibraryResult<void> rebuild_reading_statistic(LibraryDatabase& db, std::string_view account_id,
                                              std::string_view publication_id, std::string_view cloud_publication_id);

// Brings the account's activity events of the publications up to date after their components changed.
using BootstrapActivityStep =
    std::function<LibraryResult<void>(LibraryDatabase&, std::string_view account_id, const std::set<std::string>&)>;

// Moves the history of older acknowledged copies of the same content (components, epoch, notes) into
// `publication_id`, rebuilds its statistics and runs `activity_step`; nothing changes without such a copy.
LibraryResult<void> merge_publication_statistics(LibraryDatabase& db, std::string_view publication_id,
                                                 const BootstrapActivityStep& activity_step);

}  // namespace brelm
