/*
 * Writes, copies and reads files through POSIX calls, and joins and compares paths. The atomic
 * writers fill a temporary file first and then share one last step that renames it over the
 * target, so a reader of the target finds the old content or the new, not a half-written file. The
 * copy that hashes works directly on its target instead, and shares the write loop with the atomic
 * writer. System failures mostly come back as `Io` errors made from errno or an error_code, while
 * the path helpers answer with an empty optional or false.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <memory>

#include "platform/crypto.hpp"

namespace brelm {

// Device and inode number together name a file, so two hard links give the same identity. `stat`
// follows symbolic links, so a link has the identity of what it points to. Any failure, a missing
// file included, gives none.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace fs = std::filesystem;

// Returns 0 or the errno of the failed write. With `at` the bytes go to that offset and the
// descriptor's own position stays put; without it they go to the current position.
int write_all(int fd, std::string_view bytes, std::optional<std::uint64_t> at) {
  while (!bytes.empty()) {
    const ssize_t wrote = at ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*at))
                             : ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the bytes: if 4 of 10 go out at offset 100, the next turn
    // writes the other 6 at 104.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    if (at) *at += static_cast<std::uint64_t>(wrote);
  }
  return 0;
}

// The name stays in the target's folder because a rename cannot cross file systems. For "a.txt" it
// is ".a.txt.tmp-" and 12 hexadecimal digits, so concurrent writers of one target do not share a
// file.
fs::path temporary_sibling(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp-" + to_hex(random_bytes(6)));
}

LibraryResult<void> commit_temporary_file(const fs::path& temporary, const fs::path& target) {
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    // A separate code, so that the caller gets the rename's error and not that of the cleanup.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return LibraryError::io(ec);
  }
  return {};
}

LibraryResult<void> copy_file_atomic(const fs::path& from, const fs::path& target) {
  fs::path tmp = temporary_sibling(target);
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return LibraryError::io(ec);
  }
  return commit_temporary_file(tmp, target);
}

LibraryResult<void> write_file_atomic(const fs::path& target, std::string_view bytes, WriteFlush flush) {
  return write_file_atomic_via(temporary_sibling(target), target, bytes, flush);
}

// `tmp` must not exist yet and must be on the target's file system. If the open fails, nothing is
// removed, since a file under that name belongs to someone else; later failures delete `tmp`.
LibraryResult<void> write_file_atomic_via(const fs::path& tmp, const fs::path& target, std::string_view bytes,
                                          WriteFlush flush) {
  // O_EXCL: never write through a link or into a file someone else made under the temporary name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
  // The error arrives as an argument, read before `close` and `remove` can change errno.
  auto fail = [&](int err) -> LibraryResult<void> {
    ::close(fd);
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return LibraryError::io(std::error_code(err, std::generic_category()));
  };
  if (const int error = write_all(fd, bytes); error != 0) return fail(error);
  // The flush comes before the rename, so that the target's name does not point to content that
  // has yet to reach the disk.
  if (flush == WriteFlush::to_disk && ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return LibraryError::io(std::error_code(errno, std::generic_category()));
  }
  return commit_temporary_file(tmp, target);
}

// A missing file is no error: the result comes back as it was constructed. O_NOFOLLOW guards only
// the last part of the path; links among the parent folders are still followed.
LibraryResult<NoFollowRead> read_file_nofollow(const fs::path& path, std::uint64_t max_bytes) {
  auto io = [](int err) { return LibraryError::io(std::error_code(err, std::generic_category())); };
  NoFollowRead out;
  // O_NONBLOCK: a pipe put in the file's place must not hang the open; it is refused below as not regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    if (errno == ELOOP) {
      out.kind = NoFollowRead::Kind::NotRegular;
      return out;
    }
    return io(errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io(errno);
  if (!S_ISREG(st.st_mode)) {
    out.kind = NoFollowRead::Kind::NotRegular;
    return out;
  }
  out.size_bytes = static_cast<std::uint64_t>(st.st_size);
  if (out.size_bytes > max_bytes) {
    out.kind = NoFollowRead::Kind::Oversize;
    return out;
  }
  out.bytes.resize(static_cast<std::size_t>(out.size_bytes));
  std::size_t done = 0;
  // Read to the end, not to the size fstat saw: a file that grew meanwhile is still held to the maximum.
  for (;;) {
    if (done == out.bytes.size()) {
      // Leaving here also keeps `max_bytes - done` below from wrapping. With a maximum of 100 and
      // a file of 40 bytes, the full buffer grows by 60 + 1 to 101; the next read returns 0 and 40
      // bytes remain, or reaches 101 if the file grew, which is too large.
      if (done > max_bytes) break;
      // One byte past the maximum is enough to tell a file that is too large.
      out.bytes.resize(done + static_cast<std::size_t>(std::min<std::uint64_t>(65536, max_bytes - done) + 1));
    }
    ssize_t n = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  out.size_bytes = done;
  if (done > max_bytes) {
    out.bytes.clear();
    out.kind = NoFollowRead::Kind::Oversize;
    return out;
  }
  out.kind = NoFollowRead::Kind::Read;
  return out;
}

// Joins by text alone, without touching the disk. Both slashes separate, and empty and "." parts
// drop out: "/r" with "a//.\b" gives "/r/a/b". Any ".." is refused, even in "a/../b", which would
// stay inside.
std::optional<std::string> join_data_root_text(std::string_view root, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (is_separator(relative.front())) return std::nullopt;
  // A drive letter ("C:") or any other colon-prefixed first part would be absolute on Windows, where stored paths
  // may come from.
  if (relative.size() >= 2 && relative[1] == ':') return std::nullopt;
  std::string joined;
  joined.reserve(root.size() + 1 + relative.size());
  joined += root;
  const std::size_t root_size = joined.size();
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    std::string_view part = relative.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += part;
    }
    start = end + 1;
  }
  // Nothing was added, as for "." or "./": the result would be the root itself.
  if (joined.size() == root_size) return std::nullopt;
  return joined;
}

std::optional<fs::path> join_data_root(const fs::path& root, std::string_view relative) {
  auto joined = join_data_root_text(root.native(), relative);
  if (!joined) return std::nullopt;
  return fs::path(std::move(*joined));
}

LibraryResult<std::uint64_t> free_space_bytes(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
  // Blocks open to unprivileged users, counted in fragments: 1000 of 4096 bytes are 4096000. The
  // cast comes first so that the product is 64-bit.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Both paths must exist, as links are resolved first. Whole components are compared, so "/a/bc" is
// not inside "/a/b", and a folder is not inside itself.
bool is_strictly_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  fs::path f = fs::canonical(folder, ec);
  if (ec) return false;
  auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return fi == f.end() && pi != p.end();
}

namespace {

LibraryError errno_error(int err) { return LibraryError::io(std::error_code(err, std::generic_category())); }

constexpr std::size_t COPY_BUFFER_BYTES = 1024 * 1024;

}  // namespace

// Hashes the same buffer it writes, so the digest and size describe the bytes copied even if the
// source changes meanwhile. An existing target is truncated at the start.
LibraryResult<FileDigest> copy_and_hash_file(const fs::path& source, const fs::path& target, bool sync) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_error(errno);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved because `close` may overwrite errno.
    const int err = errno;
    ::close(in);
    return errno_error(err);
  }
  (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto fail = [&](int err) -> LibraryResult<FileDigest> {
    ::close(in);
    ::close(out);
    return errno_error(err);
  };
  // One buffer per thread for every copy it makes: a fresh 1 MiB buffer per file costs more in page faults and
  // zero-filling than a small book takes to copy.
  thread_local std::unique_ptr<char[]> buffer(new char[COPY_BUFFER_BYTES]);
  Sha256 hash;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), COPY_BUFFER_BYTES);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    hash.update(buffer.get(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
    if (const int error = write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(got))); error != 0)
      return fail(error);
  }
  if (sync && ::fdatasync(out) != 0) return fail(errno);
  ::close(in);
  if (::close(out) != 0) return errno_error(errno);
  return FileDigest{hash.hex_digest(), total};
}

}  // namespace brelm
