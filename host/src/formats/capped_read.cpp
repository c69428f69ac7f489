// Whole-file and piecewise reads under a size cap.
#include "formats/capped_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace brelm {
namespace {

LibraryError errno_error() { return LibraryError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

CappedFileReader::~CappedFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

CappedFileReader::CappedFileReader(CappedFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      limit_(other.limit_),
      read_(other.read_),
      too_large_(std::move(other.too_large_)) {}

LibraryResult<CappedFileReader> CappedFileReader::open(const std::filesystem::path& path, std::uint64_t limit,
                                                       const LibraryError& too_large) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  CappedFileReader reader(fd, 0, limit, too_large);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno_error();
  if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large;
  reader.size_ = static_cast<std::uint64_t>(info.st_size);
  return reader;
}

LibraryResult<std::size_t> CappedFileReader::read(char* into, std::size_t capacity) {
  while (true) {
    const auto n = ::read(fd_, into, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    read_ += static_cast<std::uint64_t>(n);
    if (read_ > limit_) return too_large_;
    return static_cast<std::size_t>(n);
  }
}

LibraryResult<std::string> read_capped(const std::filesystem::path& path, std::uint64_t limit,
                                       const LibraryError& too_large) {
  auto reader = CappedFileReader::open(path, limit, too_large);
  if (!reader) return reader.error();
  std::string bytes;
  // Read straight into the text's own buffer: the file's size is known, and a growing file is read on to its end.
  // A little room beyond the file lets a text that becomes a JSON answer in place take its escapes without moving.
  const auto size = static_cast<std::size_t>(reader->size_bytes());
  bytes.reserve(size + size / 16 + 4096);
  bytes.resize(size);
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      // One more byte asked past the known size tells a file that grew from one that ended.
      char probe[65536];
      auto n = reader->read(probe, sizeof probe);
      if (!n) return n.error();
      if (*n == 0) break;
      bytes.append(probe, *n);
      used = bytes.size();
      continue;
    }
    auto n = reader->read(bytes.data() + used, bytes.size() - used);
    if (!n) return n.error();
    if (*n == 0) {
      bytes.resize(used);
      break;
    }
    used += *n;
  }
  return bytes;
}

}  // namespace brelm
