#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <memory>

#include "platform/crypto.hpp"

namespace brelm {
namespace fs = std::filesystem;

fs::path temporary_sibling(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp-" + to_hex(random_bytes(6)));
}

LibraryResult<void> commit_temporary_file(const fs::path& temporary, const fs::path& target) {
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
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

LibraryResult<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path tmp = temporary_sibling(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
  auto fail = [&](int err) -> LibraryResult<void> {
    ::close(fd);
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return LibraryError::io(std::error_code(err, std::generic_category()));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return LibraryError::io(std::error_code(errno, std::generic_category()));
  }
  return commit_temporary_file(tmp, target);
}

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
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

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

LibraryResult<FileDigest> copy_and_hash_file(const fs::path& source, const fs::path& target, bool sync) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_error(errno);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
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
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      done += put;
    }
  }
  if (sync && ::fdatasync(out) != 0) return fail(errno);
  ::close(in);
  if (::close(out) != 0) return errno_error(errno);
  return FileDigest{hash.hex_digest(), total};
}

}  // namespace brelm
