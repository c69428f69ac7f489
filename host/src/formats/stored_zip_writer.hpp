// A ZIP writer for comic volume packages: stored entries only, fixed times and attributes, no comment and no extra
// fields, so the same pages always give the same bytes (and the same SHA-256, which names the package). Entry data
// is streamed in; the CRC and sizes are patched into the local header afterwards, never kept in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

class StoredZipWriter {
 public:
  // Writes to an open descriptor positioned at 0; the caller owns and closes it.
  explicit StoredZipWriter(int fd) : fd_(fd) {}

  // Starts an entry with an ASCII name; `size` is the number of bytes that `write` will bring.
  LibraryResult<void> begin_entry(std::string_view name, std::uint64_t size);
  LibraryResult<void> write(std::string_view bytes);
  // Patches the CRC into the local header; `Zip` when the bytes written differ from the size given.
  LibraryResult<void> end_entry();
  // Writes the central directory and its end record.
  LibraryResult<void> finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
  };
  LibraryResult<void> put(std::string_view bytes);

  int fd_;
  std::uint64_t position_ = 0;
  std::vector<Entry> entries_;
  std::uint64_t written_in_entry_ = 0;
  bool in_entry_ = false;
};

}  // namespace brelm
