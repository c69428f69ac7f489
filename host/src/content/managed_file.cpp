// The checked way from a publication id to the bytes of its managed book file.
#include "content/managed_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "db/publication_records.hpp"
#include "db/source_assets.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

LibraryError managed_errno_error() { return LibraryError::io(std::error_code(errno, std::generic_category())); }

// Closes the descriptor on every way out.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::chrono::nanoseconds since_epoch(fs::file_time_type time) {
  auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch());
}

}  // namespace

std::uint64_t modified_millis(fs::file_time_type time) {
  auto ns = since_epoch(time).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000);
}

std::uint64_t modified_seconds(fs::file_time_type time) {
  auto ns = since_epoch(time).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
}

bool is_within_folder(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

LibraryResult<ManagedBookFile> resolve_managed_book_file(const AppState& state, std::string_view publication_id) {
  auto summary = get_publication_summary(state, publication_id);
  if (!summary) return summary.error();
  if (!*summary) return LibraryError::other(PUBLICATION_NOT_IN_LIBRARY);
  std::error_code ec;
  fs::path file = fs::canonical((*summary)->source_path, ec);
  if (ec) return LibraryError::io(ec);
  fs::path library = fs::canonical(state.data_root / "library", ec);
  if (ec) return LibraryError::io(ec);
  // The canonical path has every link resolved, so a link that leads out of the library fails here.
  auto status = fs::symlink_status(file, ec);
  if (file == library || !is_within_folder(file, library) || ec || !fs::is_regular_file(status)) {
    // A book the start-up check retired (its folder linked from elsewhere, say) is refused with the reason its
    // card gives.
    auto retired = retired_file_refusal(state, publication_id);
    if (retired && *retired) return LibraryError::other(**retired);
    return LibraryError::other(MANAGED_FILE_PATH_INVALID);
  }
  auto size = fs::file_size(file, ec);
  if (ec) return LibraryError::io(ec);
  if (size == 0 || size > MANAGED_FILE_MAX_BYTES) return LibraryError::archive_limit(MANAGED_FILE_SIZE_INVALID);
  return ManagedBookFile{std::move(file), size};
}

LibraryResult<std::string> read_managed_file_chunk(const AppState& state, std::string_view publication_id,
                                                   std::uint64_t offset, std::uint64_t length) {
  if (length == 0 || length > MANAGED_FILE_CHUNK_MAX_BYTES) return LibraryError::archive_limit(CHUNK_LENGTH_INVALID);
  auto file = resolve_managed_book_file(state, publication_id);
  if (!file) return file.error();
  if (offset > file->size_bytes) return LibraryError::archive_limit(CHUNK_OFFSET_OUT_OF_RANGE);
  if (offset == file->size_bytes) return std::string();
  const std::uint64_t wanted = std::min(file->size_bytes - offset, length);

  FileDescriptor in{::open(file->path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return managed_errno_error();
  std::string bytes(wanted, '\0');
  std::uint64_t got = 0;
  while (got < wanted) {
    auto n = ::pread(in.fd, bytes.data() + got, wanted - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return managed_errno_error();
    // The file became shorter since it was measured: the reader window must not take a short chunk as whole.
    if (n == 0) return LibraryError::io("unexpected end of file");
    got += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

LibraryResult<ManagedFileFingerprint> fingerprint_managed_file(const AppState& state,
                                                               std::string_view publication_id) {
  auto file = resolve_managed_book_file(state, publication_id);
  if (!file) return file.error();
  std::error_code ec;
  auto time = fs::last_write_time(file->path, ec);
  if (ec) return LibraryError::io(ec);
  return ManagedFileFingerprint{modified_millis(time), file->size_bytes};
}

}  // namespace brelm
