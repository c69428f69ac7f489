// The library listing made as a stream, for the paged listing command: one statement joins and orders the whole
// library inside SQLite, whose sorter holds at most its page cache's size in memory and spills the rest to temporary
// files, and each row's JSON record goes straight into an unnamed file (its place and digest into a ListingIndex)
// as it comes. The host thus holds the same few tens of megabytes for a listing of a thousand books or a million:
// LISTING_MEMORY below, whatever the records hold.
//
// Its first page comes first: before the whole listing, a bounded statement (the first records by the same order,
// the order's keys sorted alone) gives the first page's records, which the caller can take while the rest is
// ordered. Both statements run in one read transaction on the listing's own connection, so they read one snapshot
// of the library: the first page is byte for byte the first records of the whole listing. The whole statement waits
// until a caller asks for the listing (a listing made ahead at start-up leaves the processor to the start-up's
// own checks meanwhile). It runs at the host's usual priority: a lower one starved it for tens of seconds beside a
// busy page on two cores.
//
// The records are the text `write_record_text` gives for `list_publication_summaries`'s records, in the same order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/listing_index.hpp"
#include "platform/scratch_file.hpp"

namespace brelm {

// A library of at most IN_MEMORY_BOOKS books whose records fit IN_MEMORY_BYTES is listed in memory instead
// (library_listing.hpp: a few scans joined and ordered in the host, several times faster than SQLite's sort of
// whole rows), one such listing at a time, and the finished text is kept in a file as a streamed one is. Any other
// library, or one whose records turn out larger while they are read, is streamed. The in-memory read holds at most
// IN_MEMORY_BYTES for its records' text, places, keys and joins, whatever the library: 250,000 ordinary books take
// some 300 MB, 60,000 at the record bounds some 250 MB.
inline constexpr std::size_t IN_MEMORY_BOOKS = 262'144;
inline constexpr std::size_t IN_MEMORY_BYTES = std::size_t{352} << 20;

// What one listing being made holds at most, whatever the library: its connection's page cache (8 MiB), SQLite's
// sorter (as much as the page cache; the rest goes to temporary files), its write buffer (1 MiB and a record), the
// first page's records (at most 500 of at most 6 KB), the index's block (128 KiB) and the allocator's own room for
// the thread it is made on. A listing of 110 MB of records grows the process by 25 to 38 MB
// (listing_stream_test.cpp).
inline constexpr std::size_t LISTING_MEMORY = std::size_t{48} << 20;
// Listings made at once (two windows' kept listings and the start's prefetch); one more waits for one of them.
inline constexpr std::ptrdiff_t MOST_MADE_AT_ONCE = 3;

class StreamedListing {
 public:
  // Records the first page holds when it is made apart from the rest (the library page asks pages of 500).
  static constexpr std::size_t FIRST_PAGE = 500;

  // Starts making the listing of `state`'s library on a thread of its own.
  // A small enough library is listed in memory (see IN_MEMORY_BYTES), its first page given ahead from its read
  // books where they make the page; a listing whose library changed between the two ends in LISTING_PAGE_EXPIRED
  // after its first page.
  static LibraryResult<std::shared_ptr<StreamedListing>> start(const AppState& state,
                                                               std::size_t first_page = FIRST_PAGE,
                                                               std::size_t in_memory_bytes = IN_MEMORY_BYTES);
  ~StreamedListing();
  StreamedListing(const StreamedListing&) = delete;
  StreamedListing& operator=(const StreamedListing&) = delete;

  struct Records {
    std::string json;       // a JSON array
    std::size_t count = 0;  // of this many records
  };
  // Records [first, first + limit), fewer at the end of the listing, waiting until they are in (the first page's
  // only until its bounded statement answered); the listing's error when it failed.
  LibraryResult<Records> records(std::size_t first, std::size_t limit) const;
  // The text of one record of the finished listing, or nothing.
  std::optional<std::string> record(std::size_t index) const;
  // The whole listing as one JSON array, once it is made.
  LibraryResult<std::string> whole() const;

  // Lets the whole statement run: a caller wants the listing (records, record and whole do so as well).
  void proceed() const;

  const std::shared_ptr<ListingIndex>& index() const { return index_; }
  // How long a listing made ahead holds its snapshot for a caller before it goes on with the whole statement.
  static constexpr std::chrono::seconds WAITS_FOR_CALLER{20};

  // The bytes of text written into its file so far.
  std::uint64_t text_bytes() const { return text_bytes_.load(); }

 private:
  StreamedListing(ScratchFile text, std::shared_ptr<ListingIndex> index)
      : text_(std::move(text)), index_(std::move(index)) {}
  void make(LibraryDatabase db, std::string data_root, std::size_t first_page, std::stop_token stop);
  // The listing read in memory (its first page first, from the read publications alone where they make it), or
  // streamed when its records turn out past `most_bytes`.
  void make_in_memory(const AppState& state, std::size_t first_page, std::size_t most_bytes, std::stop_token stop);
  static LibraryResult<LibraryDatabase> open_stream_connection(const AppState& state);
  void end_first(std::optional<LibraryError> error);
  void fail(LibraryError error);
  // True when the first page handed out is not the finished listing's first records.
  bool first_page_differs() const;
  LibraryResult<std::string> read(std::uint64_t from, std::uint64_t to) const;

  ScratchFile text_;
  std::shared_ptr<ListingIndex> index_;
  std::atomic<std::uint64_t> text_bytes_{0};
  // The first page's records, or its error, once its statement answered.
  mutable std::mutex first_mutex_;
  mutable std::condition_variable first_ready_;
  bool first_done_ = false;
  std::size_t first_asked_ = 0;
  std::vector<std::string> first_;
  bool first_known_ = false;  // its statement could tell the first page
  std::optional<LibraryError> first_error_;
  mutable bool proceed_ = false;
  mutable std::condition_variable_any proceeding_;
  std::jthread maker_;
};

}  // namespace brelm
