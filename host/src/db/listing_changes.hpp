// What a listing changed since an earlier one of the same caller, worked out from a compact digest of each record
// (a hash of its id and one of its whole text, sixteen bytes a book) rather than from the earlier text, so that
// remembering a quarter of a million books' listing costs a few megabytes. A caller that kept the earlier
// listing's records in order rebuilds the new one from the answer: it drops the records named by their place in the
// earlier listing and puts the records sent at their places in the new one; every record it keeps stays in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelm {

struct RecordDigest {
  std::uint64_t id = 0;    // the hash of the record's id
  std::uint64_t text = 0;  // the hash of its whole text
  bool operator==(const RecordDigest&) const = default;
};

// The digest of one record's text.
RecordDigest digest_of(std::string_view record);

// The digests of a listing's records (a JSON array of `PublicationSummary` records), in its order.
std::vector<RecordDigest> record_digests(const std::string& array_text);

// The text of the new listing's record at a place, or nothing when it cannot be had.
using RecordText = std::function<std::optional<std::string>(std::uint32_t)>;

// The answer that turns the listing `before` into the one whose digests are `after` and whose records `after_text`
// gives:
//   {"changes":{"count":N,"dropped":[earlier places],"at":[new places],"records":[records]}}
// with the records byte for byte as the listing writes them, or nothing when more than `most` records would be
// sent or dropped (the whole listing then costs little more) or when an id shows twice.
std::optional<std::string> listing_changes(const std::vector<RecordDigest>& before,
                                           const std::vector<RecordDigest>& after, const RecordText& after_text,
                                           std::size_t most);

// The same answer between two finished listings whose digests are in their index files (listing_index.hpp). The
// records both begin and end with alike are read a block at a time and kept as they are; only the stretch between
// is held in memory, and a stretch longer than MOST_CHANGED_SPAN records in either listing gives nothing (the whole
// listing is sent), so that the work holds at most CHANGES_MEMORY whatever the library.
class ListingIndex;
inline constexpr std::size_t MOST_CHANGED_SPAN = std::size_t{1} << 18;
inline constexpr std::size_t CHANGES_MEMORY = std::size_t{32} << 20;
std::optional<std::string> listing_changes(const ListingIndex& before, const ListingIndex& after,
                                           const RecordText& after_text, std::size_t most);

}  // namespace brelm
