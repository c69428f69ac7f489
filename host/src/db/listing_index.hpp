// Where each record of a streamed listing lies in its text and the record's digest, kept in an unnamed file of its
// own rather than in memory (32 bytes a book on disk, none in memory), with how many records are in so far: the
// listing is read while it is still being written, each page as soon as its records are in. The index outlives the
// listing's text when the host remembers an earlier listing for a caller's `since` (its digests are all it needs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/library_error.hpp"
#include "db/listing_changes.hpp"
#include "platform/scratch_file.hpp"

namespace brelm {

class ListingIndex {
 public:
  struct Entry {
    std::uint64_t begin = 0;  // where the record's text begins
    std::uint64_t end = 0;    // and where it ends (the comma after it is not its own)
    RecordDigest digest;
  };
  // Entries read or written at a time: 128 KiB, whatever the listing holds.
  static constexpr std::size_t BLOCK = 4096;

  static LibraryResult<std::shared_ptr<ListingIndex>> create(const std::filesystem::path& folder);

  // The writer's side: entries added in order, made visible to readers by `publish`, and the end of the listing.
  LibraryResult<void> add(const Entry& entry);
  LibraryResult<void> publish();
  void finish(std::optional<LibraryError> error);

  // Waits until at least `count` records are in or the listing is finished, and gives how many are in (the
  // listing's error when it failed).
  LibraryResult<std::size_t> wait_for(std::size_t count) const;
  // Waits for the whole listing and gives its count.
  LibraryResult<std::size_t> wait_finished() const;
  bool finished() const;
  // Waits at most `longest` for the whole listing; true when it is whole (or failed).
  bool wait_finished_for(std::chrono::milliseconds longest) const;

  // Entries [from, to) of those in (read from the file).
  LibraryResult<std::vector<Entry>> entries(std::size_t from, std::size_t to) const;
  LibraryResult<Entry> entry(std::size_t at) const;

 private:
  explicit ListingIndex(ScratchFile file) : file_(std::move(file)) {}

  ScratchFile file_;
  std::vector<Entry> pending_;  // added, not yet written (the writer's own)
  std::size_t written_ = 0;     // entries in the file (the writer's own)
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t published_ = 0;
  bool finished_ = false;
  std::optional<LibraryError> error_;
};

// Reads `size` bytes at `from` of an unnamed file the host wrote a moment before into `data`; a file ending early
// is one that changed under the host.
LibraryResult<void> read_written(int fd, std::uint64_t from, char* data, std::size_t size);

// True when the two finished listings' records have the same digests in the same order, read a block at a time.
LibraryResult<bool> same_records(const ListingIndex& a, const ListingIndex& b);

}  // namespace brelm
