// The reader window's commands: opening a publication in it (announced with "reader-open", shown when its page asks),
// bringing either window forward, the publication it shows, the fingerprints by which its tabs notice a changed
// publication, and its window menu and opacity.
#pragma once

#include <string>

#include "app/command_registry.hpp"
#include "core/records/library_records.hpp"

namespace brelm {

void add_reader_window_commands(CommandRegistry& r);

// 16 lower-case hexadecimal digits standing for the publication as the reader window sees it: its record without
// progress and last-opened time (shelves in any order), and the size and last-write time of its book file and
// cover file. Only compared for equality, and only with values of the same run.
std::string publication_fingerprint(const PublicationSummary& summary);

}  // namespace brelm
