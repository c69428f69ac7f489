// Whole-file reads with a size cap, for the files a book's content is built from (TXT books, content indexes): the
// cap is checked on the open file and again while reading, in case the file grows meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/library_error.hpp"

namespace brelm {

// The bytes of `path` when it holds at most `limit`; `too_large` beyond it; `Io` when it cannot be read.
LibraryResult<std::string> read_capped(const std::filesystem::path& path, std::uint64_t limit,
                                       const LibraryError& too_large);

// An open file read in pieces: the same cap, for readers that never hold the whole file.
class CappedFileReader {
 public:
  CappedFileReader(const CappedFileReader&) = delete;
  CappedFileReader& operator=(const CappedFileReader&) = delete;
  ~CappedFileReader();
  static LibraryResult<CappedFileReader> open(const std::filesystem::path& path, std::uint64_t limit,
                                              const LibraryError& too_large);
  CappedFileReader(CappedFileReader&& other) noexcept;

  std::uint64_t size_bytes() const { return size_; }
  // Fills up to `capacity` bytes at `into`; 0 at the end of the file.
  LibraryResult<std::size_t> read(char* into, std::size_t capacity);

 private:
  CappedFileReader(int fd, std::uint64_t size, std::uint64_t limit, LibraryError too_large)
      : fd_(fd), size_(size), limit_(limit), too_large_(std::move(too_large)) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t read_ = 0;
  LibraryError too_large_;
};

}  // namespace brelm
