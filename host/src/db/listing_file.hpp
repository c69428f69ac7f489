// A listing's text kept outside the host's memory: an unnamed file in the data root (it has no name, so nothing else
// sees it and it goes when the host closes it or ends), beside the place each record begins in it (and, until they
// are taken, the records' digests). The host holds 8 bytes a book for a kept listing whatever its records hold; a
// page is read from the file when it is asked for, from the system's file cache where the listing was written a
// moment before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library_error.hpp"
#include "db/listing_changes.hpp"
#include "platform/scratch_file.hpp"

namespace brelm {

class ListingFile {
 public:
  // An empty listing file in `folder`.
  static LibraryResult<ListingFile> create(const std::filesystem::path& folder);

  // Writes `bytes` at `offset` of the text (several threads may write apart at once).
  LibraryResult<void> write_at(std::uint64_t offset, std::string_view bytes) const;
  // Once the text is written: where each record begins, where the last one ends and the records' digests.
  void set_records(std::vector<std::uint64_t> begins, std::uint64_t end, std::vector<RecordDigest> digests);

  std::size_t count() const { return begins_.size(); }
  // The bytes of the whole text in the file.
  std::uint64_t text_bytes() const { return text_bytes_; }
  // The bytes the host holds for it.
  std::size_t held_bytes() const;
  // The records' digests, handed over once (the file keeps none after).
  std::vector<RecordDigest> take_digests() { return std::move(digests_); }

  // Records [first, first + limit) as a JSON array (fewer at the end of the listing).
  LibraryResult<std::string> records(std::size_t first, std::size_t limit) const;
  // The text of the record at `index`, or nothing past the end or when it cannot be read.
  std::optional<std::string> record(std::size_t index) const;
  // The whole listing's text.
  LibraryResult<std::string> whole() const;

  // Where record `index` begins and ends in the file (the comma after it is not its own).
  std::pair<std::uint64_t, std::uint64_t> span(std::size_t index) const {
    return {begins_[index], index + 1 < begins_.size() ? begins_[index + 1] - 1 : end_};
  }
  // The file itself, for a holder that reads it on its own; this listing is empty after.
  ScratchFile take_file() && { return std::move(file_); }

 private:
  explicit ListingFile(ScratchFile file) : file_(std::move(file)) {}
  LibraryResult<std::string> read(std::uint64_t from, std::uint64_t to) const;

  ScratchFile file_;
  std::vector<std::uint64_t> begins_;
  std::uint64_t end_ = 0;  // where the last record ends
  std::uint64_t text_bytes_ = 0;
  std::vector<RecordDigest> digests_;
};

}  // namespace brelm
