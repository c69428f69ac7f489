#include "notes/export_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brelm {
namespace fs = std::filesystem;
namespace {

MoveOutcome from_errno(int error) { return error == EEXIST ? MoveOutcome::NameTaken : MoveOutcome::Failed; }

// Hard links are refused by file systems without them (FAT, exFAT, many network shares).
bool links_unsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EXDEV; }

MoveOutcome move_file(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return MoveOutcome::Moved;
    ::unlink(to.c_str());  // keep one name: the temporary, which the caller removes
    return MoveOutcome::Failed;
  }
  const int error = errno;
  if (!links_unsupported(error)) return from_errno(error);
  // No hard links: reserve the name, then rename over the reservation only.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return from_errno(errno);
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return MoveOutcome::Moved;
  ::unlink(to.c_str());
  return MoveOutcome::Failed;
}

MoveOutcome move_folder(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return MoveOutcome::NameTaken;
  if (errno != ENOENT) return MoveOutcome::Failed;
  if (::rename(from.c_str(), to.c_str()) == 0) return MoveOutcome::Moved;
  // A folder that appeared in between: an empty one would have been replaced (the window named above); one with
  // contents makes the rename fail, and the name counts as taken.
  return errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR ? MoveOutcome::NameTaken : MoveOutcome::Failed;
}

}  // namespace

MoveOutcome move_without_replacing(const fs::path& from, const fs::path& to, MoveMethod method) {
  if (method == MoveMethod::NoReplaceRename) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveOutcome::Moved;
    if (errno != EINVAL && errno != ENOSYS) return from_errno(errno);
  }
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return MoveOutcome::Failed;
  return S_ISDIR(st.st_mode) ? move_folder(from, to) : move_file(from, to);
}

LibraryResult<fs::path> move_to_free_name(const fs::path& from, const fs::path& folder,
                                          const std::function<std::string(unsigned)>& names, unsigned max_number,
                                          const char* failure_key, MoveMethod method) {
  for (unsigned n = 0; n <= max_number; ++n) {
    const fs::path target = folder / names(n);
    switch (move_without_replacing(from, target, method)) {
      case MoveOutcome::Moved: return target;
      case MoveOutcome::NameTaken: continue;
      case MoveOutcome::Failed: return LibraryError::other(failure_key);
    }
  }
  return LibraryError::other(failure_key);
}

}  // namespace brelm
