// The library listing handed out a page at a time. The first page of a listing (offset 0) starts one streamed read
// of the whole library (listing_stream.hpp) under the name the caller gave, which writes its JSON text into a file
// of its own rather than memory, and answers from its first page's own bounded statement; the pages after it are
// read from that file as soon as their records are in. Every page of one listing thus comes from one read of the
// library: a book changed or added while the caller takes the pages in shows in the next listing, never twice or
// half in this one. A page is the JSON array of its `PublicationSummary` records, byte for byte as the whole listing
// writes them.
//
// The host's memory for listings has a fixed ceiling, whatever the library holds (LISTINGS_MEMORY below): one
// listing read in memory at a time holds at most IN_MEMORY_BYTES, each streamed listing being made holds at most
// LISTING_MEMORY, at most MOST_MADE_AT_ONCE of them are made at once, a kept listing holds
// nothing of its records in memory (their places and digests are in files too), and working out a reload's changes
// holds at most MOST_CHANGED_SPAN records' digests, one reload at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/library_error.hpp"
#include "db/listing_changes.hpp"
#include "db/listing_index.hpp"
#include "db/listing_stream.hpp"

namespace brelm {

// The text a caller receives when it asks for a page of a listing that is not kept (never made, fully handed out
// or dropped): it starts the listing again from its first page.
inline constexpr const char* LISTING_PAGE_EXPIRED = "LISTING_PAGE_EXPIRED";

// The text a caller receives for a first page asked `since` an earlier listing that the library still reads as,
// byte for byte: it keeps what that listing gave it and reads nothing.
inline constexpr const char* LISTING_UNCHANGED = "LISTING_UNCHANGED";

class ListingPages {
 public:
  using Clock = std::chrono::steady_clock;
  using MakeListing = std::function<LibraryResult<std::shared_ptr<StreamedListing>>()>;

  // Listings kept at once (two windows may be listing) and how long one is kept after its last page was asked for.
  static constexpr std::size_t MOST_KEPT = 2;
  static constexpr std::chrono::seconds KEPT_FOR{60};
  // The bytes the kept listings' files may hold together on disk, the one being made counted at the size of the
  // last one made. Every record is bounded where it enters (core/record_bounds.hpp), so a listing grows with the
  // books alone: some 600 bytes a book as the benchmark's library is, some 3 KB a book whose title, author and file
  // name are at their bounds, 6 KB at the very most. 384 MiB keeps two listings of 250,000 ordinary books; past it
  // an older listing is dropped first (its caller is told to start again). None of it is in memory.
  static constexpr std::size_t KEPT_BYTES = std::size_t{384} << 20;
  // The host's memory for listings at most, whatever the library: the one read in memory, the streamed listings
  // being made (MOST_MADE_AT_ONCE), and one reload's changes worked out at a time (listing_changes.hpp), beside the
  // pages being answered. 528 MiB.
  static constexpr std::size_t LISTINGS_MEMORY =
      IN_MEMORY_BYTES + MOST_MADE_AT_ONCE * LISTING_MEMORY + CHANGES_MEMORY;

  explicit ListingPages(std::size_t kept_bytes = KEPT_BYTES) : kept_bytes_(kept_bytes) {}

  struct Page {
    std::string json;   // the page's records as a JSON array
    bool last = false;  // shorter than asked: the listing ended and is dropped
  };

  // Records [offset, offset + limit) of the listing named `listing`. Offset 0 makes the listing anew with `make`
  // (any listing kept under that name is dropped first). Another offset asks the kept listing, and gives
  // LISTING_PAGE_EXPIRED when none is kept under that name or when it is not where that listing's last page ended.
  // A page shorter than `limit` is the last and drops the listing.
  // With `since` (the name of an earlier listing of the same caller) a first page whose whole listing is that
  // listing's text again gives LISTING_UNCHANGED instead, and keeps nothing. With `changes` as well, a first page
  // whose listing differs from that one in at most `limit` records gives only those (see listing_changes.hpp) as
  // its one and last page; a `since` not remembered, or more changes, gives the listing's pages as without it.
  LibraryResult<Page> page(const std::string& listing, std::uint64_t offset, std::uint64_t limit,
                           const MakeListing& make, Clock::time_point now = Clock::now(),
                           const std::string& since = {}, bool changes = false);

  // The bytes of listing text kept in files now: within the budget, or one listing alone that is larger.
  std::size_t kept_text_bytes();

 private:
  struct Kept {
    std::string name;
    std::shared_ptr<StreamedListing> listing;
    std::uint64_t handed = 0;   // records handed out so far
    Clock::time_point touched;
  };
  // The record digests of the listings made last, by name, for `since`: the same digests are the same listing.
  static constexpr std::size_t MOST_REMEMBERED = 8;
  struct Made {
    std::string name;
    std::shared_ptr<ListingIndex> records;
  };
  void forget(const std::string& name);
  void drop_stale(Clock::time_point now);
  // Drops the oldest kept listings until `incoming` more bytes fit the budget beside the rest.
  void make_room(std::size_t incoming);

  const std::size_t kept_bytes_;
  std::size_t last_made_ = 0;  // the size of the last listing made, for the one being made
  std::mutex mutex_;
  std::vector<Kept> kept_;
  std::vector<Made> made_;
};

// The process's paged listings, asked by the listing command.
ListingPages& listing_pages();

// The byte range of the next record of a JSON array's text at or after `from` (skipping the separator before it),
// or an empty range at the end of the array.
struct RecordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
RecordSpan next_record(const std::string& array_text, std::size_t from);
// The byte ranges of every record of a JSON array's text, in order.
std::vector<RecordSpan> record_spans(const std::string& array_text);

}  // namespace brelm
