// What a listing changed since an earlier one of the same caller, worked out from a compact digest of each record
// (a hash of its id and one of its whole text, sixteen bytes a book) rather than from the earlier text, so that
// remembering a quarter of a million books' listing costs a few megabytes. A caller that kept the earlier
// listing's records in order rebuilds the new one from the answer: it drops the records named by their place in the
// earlier listing and puts the records sent at their places in the new one; every record it keeps stays in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelm {

struct RecordDigest {
  std::uint64_t id = 0;    // the hash of the record's id
  std::uint64_t text = 0;  // the hash of its whole text
  bool operator==(const RecordDigest&) const = default;
};

// The digests of a listing's records (a JSON array of `PublicationSummary` records), in its order.
std::vector<RecordDigest> record_digests(const std::string& array_text);

// The answer that turns the listing `before` into `after_text` (whose digests are `after`):
//   {"changes":{"count":N,"dropped":[earlier places],"at":[new places],"records":[records]}}
// with the records byte for byte as the listing writes them, or nothing when more than `most` records would be
// sent or dropped (the whole listing then costs little more) or when an id shows twice.
std::optional<std::string> listing_changes(const std::vector<RecordDigest>& before,
                                           const std::vector<RecordDigest>& after, const std::string& after_text,
                                           std::size_t most);

}  // namespace brelm
