// The whole library in display order: most recently read first, never-read last, then newest created, then id. Four
// statements whatever the size (memberships, reading positions, stored files, publications), each one scan, joined
// and ordered in memory; as records or, for the listing command, straight as the JSON text of those records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/library_database.hpp"
#include "db/listing_file.hpp"

namespace brelm {

LibraryResult<std::vector<PublicationSummary>> list_publication_summaries(const AppState& state);

// The same list as the JSON array `write_record_text(list_publication_summaries(state))` would give, written record by
// record without keeping the records.
LibraryResult<std::string> list_publication_summaries_json(const AppState& state);

// The error of a listing read in memory whose records would hold more than its bound.
inline constexpr const char* LISTING_TOO_LARGE = "the listing's records need more memory than its bound";

// How the listing command's read is spread over threads: at most `parts` scans of the publications at once (0: one
// per core this process may run on, at most four), each over at least `rows_per_part` rowids; a smaller library is
// read in one scan on the caller's thread.
struct ListingSpread {
  unsigned parts = 0;
  std::uint64_t rows_per_part = 4096;
  // The most the read may hold in memory for the records' text and their places (0: no bound); a library whose
  // records need more ends the read with LISTING_TOO_LARGE as soon as it is known, the rest of it not read.
  std::size_t most_bytes = 0;
#ifdef BRELM_TEST_SEAMS
  // Called when a read in several scans has read everything, before it checks that nothing changed meanwhile.
  std::function<void()> after_parallel_reads;
#endif
};
LibraryResult<std::string> list_publication_summaries_json(const AppState& state, const ListingSpread& spread);

// The same text written into an unnamed file in the data root, with where each record begins and its digest, for a
// listing kept while its pages are asked for: the host holds the library's records once while it reads them and
// none of their text once the file is written.
LibraryResult<ListingFile> list_publication_summaries_file(const AppState& state, const ListingSpread& spread = {});

// Hands the stored file's path (joined to the data root as the listing gives it, or empty where the join refuses
// it) of every listed publication to `visit`, in no particular order, one row at a time: the cache bookkeeping's
// walk of the library, which holds nothing per book.
LibraryResult<void> for_each_listed_source_path(const AppState& state,
                                                const std::function<void(std::string_view)>& visit);

// The pieces of the listing, for the benchmark's stage figures and query plans: its connection (a page cache for
// one pass over the library) and its statements.
LibraryResult<LibraryDatabase> open_listing_connection(const AppState& state);
std::array<std::string_view, 4> library_listing_statements();

}  // namespace brelm
