// Scratch files on Linux: an unnamed file (O_TMPFILE) where the file system has them, else a named one unlinked
// at once.
#include "platform/scratch_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/crypto.hpp"

namespace brelm {
namespace fs = std::filesystem;

LibraryResult<ScratchFile> open_scratch_file(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder / (".scratch-" + to_hex(random_bytes(6)) + "-XXXXXX")).string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
    ::unlink(name.c_str());
  }
  std::FILE* file = ::fdopen(fd, "w+b");
  if (!file) {
    const int error = errno;
    ::close(fd);
    return LibraryError::io(std::error_code(error, std::generic_category()));
  }
  return ScratchFile(file);
}

}  // namespace brelm
