/*
 * Unpacks the image entries of a comic archive below a destination folder and passes over the
 * other entries once their names are checked. A ZIP is read twice, first its headers against the
 * size limits and then its data, while a RAR is judged and unpacked entry by entry in one pass.
 * Both create each page exclusively through OutFile, after checking its name, the free space and
 * that the target is not taken. The first failure ends the run and leaves the pages already
 * written in the folder.
 */
#include "formats/comic_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "formats/comic_limits.hpp"
#include "formats/comic_names.hpp"
#include "platform/archive_reader.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {


constexpr const char* ZIP_UNSAFE = "漫画压缩包包含不安全路径";
// Shared by the entry count, the sizes, unsafe names and links, so the message alone does not tell
// which one was hit.
constexpr const char* RAR_LIMIT = "RAR 超出安全上限或包含不安全路径";
constexpr const char* RAR_UNREADABLE = "RAR 内容读取失败，可能已损坏或需要密码";


// Turns a folder entry such as "ch1/" into "ch1" before the path check. A name made only of
// slashes comes out empty.
std::string without_trailing_slashes(std::string name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

// Backslashes become separators, so "ch1\001.jpg" lands as 001.jpg in the folder ch1. The name
// must have passed is_safe_entry_path first: joining an absolute path with / would discard the
// destination.
fs::path target_of(const fs::path& destination, const std::string& name) {
  std::string rel = name;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return destination / rel;
}

// The sum saturates, so a huge declared size cannot wrap round to a small number and pass.
LibraryResult<void> check_free_space(const fs::path& destination, std::uint64_t bytes) {
  auto free = free_space_bytes(destination);
  if (!free) return free.error();
  if (*free < saturating_add(bytes, COMIC_FREE_SPACE_MARGIN)) return LibraryError::other("临时目录剩余空间不足");
  return {};
}

// Creates the file exclusively and writes through a descriptor, so a file that appeared since the existence check is
// never overwritten.
class OutFile {
 public:
  static LibraryResult<OutFile> create(const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return LibraryError::io(ec);
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
    return OutFile(fd);
  }
  // The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
  OutFile(OutFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LibraryResult<void> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return LibraryError::io(std::error_code(errno, std::generic_category()));
      }
      // A write may take fewer bytes than offered; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // Reports a failing close, which the destructor would swallow. The descriptor is given up
  // beforehand, so the destructor does not close it a second time even after an error.
  LibraryResult<void> close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
    return {};
  }

 private:
  explicit OutFile(int fd) : fd_(fd) {}
  int fd_;
};

// Every limit from the headers before a byte is unpacked.
LibraryResult<void> check_zip_headers(const fs::path& archive) {
  ArchiveLimits limits;
  auto reader = ArchiveReader::open(archive, ArchiveFormat::Zip, limits);
  if (!reader) return reader.error();
  std::uint64_t total = 0;
  for (;;) {
    auto next = reader->next_entry();
    if (!next) return next.error();
    if (!*next) return {};
    const ArchiveEntry& e = **next;
    // One encrypted entry refuses the whole ZIP, whether or not it is an image.
    if (e.is_encrypted) return LibraryError::zip("encrypted entry: " + e.name);
    if (e.is_directory) continue;
    // An entry that declares no size counts as 0 here; its image data is still capped when it is
    // read.
    std::uint64_t size = e.declared_size.value_or(0);
    if (size > COMIC_MAX_IMAGE_BYTES) return LibraryError::archive_limit("单个归档条目超过 256MB");
    total = saturating_add(total, size);
    if (total > COMIC_MAX_VOLUME_BYTES) return LibraryError::archive_limit("解压后内容超过 2GB");
  }
}

}  // namespace

LibraryResult<void> extract_zip_comic(const fs::path& archive, const fs::path& destination) {
  // Runs to the end before extraction starts, so an archive refused by its headers leaves nothing
  // in the destination.
  if (auto r = check_zip_headers(archive); !r) return r.error();
  auto reader = ArchiveReader::open(archive, ArchiveFormat::Zip);
  if (!reader) return reader.error();
  for (;;) {
    auto next = reader->next_entry();
    if (!next) return next.error();
    if (!*next) return {};
    const ArchiveEntry& e = **next;
    std::string name = without_trailing_slashes(e.name);
    // Stands before the image filter, so an unsafe name or a link fails the archive even on an
    // entry that would be skipped.
    if (!is_safe_entry_path(name) || e.is_link) return LibraryError::other(ZIP_UNSAFE);
    if (e.is_directory || !comic_image_extension(name)) continue;
    // Asked again for each page, since the pages written before it have used up space.
    if (auto r = check_free_space(destination, e.declared_size.value_or(0)); !r) return r.error();
    fs::path target = target_of(destination, name);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken. "a\1.jpg" and
    // "a/1.jpg" give the same target, and the second is refused here.
    if (fs::exists(fs::symlink_status(target, ec))) return LibraryError::other("漫画压缩包包含重复页面路径");
    auto out = OutFile::create(target);
    if (!out) return out.error();
    auto copied = reader->read_data([&](std::string_view chunk) { return out->write(chunk); }, COMIC_MAX_IMAGE_BYTES,
                                    LibraryError::archive_limit("单张图片超过安全上限"));
    if (!copied) {
      // Damaged data and checksum failures surface as file errors of the copy.
      const auto& err = copied.error();
      return err.kind() == LibraryError::Kind::Zip ? LibraryError::io(err.detail()) : err;
    }
    if (auto r = out->close(); !r) return r.error();
  }
}

LibraryResult<void> extract_rar_comic(const fs::path& archive, const fs::path& destination) {
  ArchiveLimits limits;
  limits.max_entries = COMIC_MAX_ENTRIES;
  limits.too_many_entries = LibraryError::archive_limit(RAR_LIMIT);
  auto reader = ArchiveReader::open_volumes(rar_volume_set(archive), ArchiveFormat::Rar, limits);
  if (!reader) {
    // File-system errors keep their own kind; other failures to open become the one message about
    // damage or a password.
    if (reader.error().kind() == LibraryError::Kind::Io) return reader.error();
    return LibraryError::other(RAR_UNREADABLE);
  }
  std::uint64_t total = 0;
  for (;;) {
    auto next = reader->next_entry();
    if (!next) {
      if (next.error().kind() == LibraryError::Kind::ArchiveLimit) return next.error();
      return LibraryError::other(RAR_UNREADABLE);
    }
    if (!*next) return {};
    const ArchiveEntry& e = **next;
    std::uint64_t size = e.declared_size.value_or(0);
    // Counted before the filter below, so folders and non-image entries add to the total too.
    total = saturating_add(total, size);
    std::string name = without_trailing_slashes(e.name);
    if (size > COMIC_MAX_IMAGE_BYTES || total > COMIC_MAX_VOLUME_BYTES || !is_safe_entry_path(name) || e.is_link)
      return LibraryError::archive_limit(RAR_LIMIT);
    if (e.is_directory || !comic_image_extension(name)) continue;
    // Checked after the filter, so unlike in a ZIP an encrypted entry that is not an image is
    // passed over.
    if (e.is_encrypted) return LibraryError::other(RAR_UNREADABLE);
    if (auto r = check_free_space(destination, size); !r) return r.error();
    fs::path target = target_of(destination, name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return LibraryError::other("RAR 包含重复页面路径");
    // Looking up a target that does not exist yet can leave a not-found code in ec.
    ec.clear();
    fs::create_directories(target.parent_path(), ec);
    if (ec) return LibraryError::io(ec);
    // The page is held whole in memory before its file is created, so damaged data leaves no
    // partial page behind.
    auto data = reader->read_data(COMIC_MAX_IMAGE_BYTES, LibraryError::archive_limit("RAR 页面超过安全上限"));
    if (!data) {
      if (data.error().kind() == LibraryError::Kind::ArchiveLimit) return data.error();
      return LibraryError::other(RAR_UNREADABLE);
    }
    auto out = OutFile::create(target);
    if (!out) return out.error();
    if (auto r = out->write(*data); !r) return r.error();
    if (auto r = out->close(); !r) return r.error();
  }
}

}  // namespace brelm
