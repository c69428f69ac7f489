/*
 * Turns scanned volumes into content-named ZIP packages and the manifest that describes them.
 * build_comic_volumes takes the volumes in order; for each, build_one_volume measures a page,
 * probes its pixels, opens a ZIP entry of the measured size and lets copy_page stream the bytes in
 * while hashing them again. The package is written under a temporary name, since its final name is
 * its own SHA-256, known only once the file is complete. comic_packages_present checks a folder
 * against its manifest by file size, without hashing the packages.
 */
#include "formats/comic_package.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "formats/comic_limits.hpp"
#include "formats/comic_names.hpp"
#include "formats/stored_zip_writer.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

constexpr const char* PAGE_CHANGED = "导入期间图片发生变化，请重试";

LibraryError errno_io() { return LibraryError::io(std::error_code(errno, std::generic_category())); }

// Width and height from the header, the format judged by the content.
std::optional<ImageSize> probe_page(const fs::path& page) {
  std::ifstream in(page, std::ios::binary);
  if (!in) return std::nullopt;
  char head[32] = {};
  in.read(head, sizeof head);
  // A file shorter than the buffer is fine: gcount gives the bytes really read, and only those are
  // judged.
  auto format = sniff_image_format(std::string_view(head, static_cast<std::size_t>(in.gcount())));
  if (!format) return std::nullopt;
  auto size = probe_image_file_size(page, *format);
  if (!size) return std::nullopt;
  return *size;
}

// Copies the page into the open entry, checking it against what was measured.
LibraryResult<void> copy_page(StoredZipWriter& zip, const fs::path& page, const FileDigest& measured) {
  int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_io();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Sha256 hash;
  std::string buf(1 << 16, '\0');
  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_io();
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // Stops a page that grew before more than the size announced to begin_entry goes into the
    // entry.
    if (copied > measured.size_bytes) return LibraryError::other(PAGE_CHANGED);
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    hash.update(chunk);
    if (auto w = zip.write(chunk); !w) return w.error();
  }
  // The size catches a page that shrank, the hash one rewritten at the same length.
  if (copied != measured.size_bytes || hash.hex_digest() != measured.hex) return LibraryError::other(PAGE_CHANGED);
  return {};
}

LibraryResult<ComicPackage> build_one_volume(const fs::path& volumes_dir, const ComicSourceVolume& volume) {
  if (volume.pages.empty() || volume.pages.size() > COMIC_MAX_PAGES)
    return LibraryError::archive_limit("分卷页数超出安全上限");
  std::uint64_t declared = 0;
  for (const auto& page : volume.pages) {
    std::error_code ec;
    auto size = fs::file_size(page, ec);
    if (ec) return LibraryError::io(ec);
    declared = saturating_add(declared, size);
  }
  auto free = free_space_bytes(volumes_dir);
  if (!free) return free.error();
  // Checked anew for each volume, so space taken by earlier packages is already gone from the free
  // figure; the saturating sum cannot wrap to a small number.
  if (*free < saturating_add(declared, COMIC_FREE_SPACE_MARGIN)) return LibraryError::other("工作目录剩余空间不足");

  // Lies in the same folder as the final file, so the move below is a plain rename and not a copy.
  fs::path temporary = volumes_dir / (new_uuid_v4() + ".part");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_io();
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  StoredZipWriter zip(fd);

  ComicPackage package{volume.title, "", 0, {}};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < volume.pages.size(); ++i) {
    const fs::path& page = volume.pages[i];
    // Measured before the copy, because the entry needs its size up front and copy_page needs a
    // digest to compare with.
    auto measured = sha256_file_digest(page);
    if (!measured) return measured.error();
    total = saturating_add(total, measured->size_bytes);
    if (measured->size_bytes > COMIC_MAX_IMAGE_BYTES || total > COMIC_MAX_VOLUME_BYTES)
      return LibraryError::archive_limit("分卷图片超过安全上限");
    auto pixels = probe_page(page);
    if (!pixels) return LibraryError::other("漫画图片无效");
    // The product is taken in 64 bits: 70000 x 70000 is 4,900,000,000, which would wrap in 32.
    if (pixels->width == 0 || pixels->height == 0 || std::uint64_t{pixels->width} * pixels->height > COMIC_MAX_PAGE_PIXELS)
      return LibraryError::archive_limit("单页像素数量超过安全上限");
    auto ext = comic_image_extension(page);
    if (!ext) return LibraryError::empty_comic();
    char number[24];
    // Numbers count from 1 and are padded to six digits: a first page ending in .jpeg becomes
    // "page_000001.jpg".
    std::snprintf(number, sizeof number, "%06zu", i + 1);
    std::string entry = "page_" + std::string(number) + "." + std::string(*ext);
    if (auto r = zip.begin_entry(entry, measured->size_bytes); !r) return r.error();
    if (auto r = copy_page(zip, page, *measured); !r) return r.error();
    if (auto r = zip.end_entry(); !r) return r.error();
    package.pages.push_back(ComicPage{entry, measured->hex, measured->size_bytes, pixels->width, pixels->height});
  }
  if (auto r = zip.finish(); !r) return r.error();
  if (::fsync(fd) != 0) return errno_io();
  // Closed by hand so that a failed close is reported; the exchange leaves -1 behind, so the
  // destructor does not close the descriptor again.
  if (::close(std::exchange(closer.fd, -1)) != 0) return errno_io();

  // Taken from the finished file, read back after the close; this digest both names the package
  // and goes into the manifest.
  auto digest = sha256_file_digest(temporary);
  if (!digest) return digest.error();
  package.sha256 = digest->hex;
  package.size_bytes = digest->size_bytes;
  fs::path final_path = volumes_dir / (digest->hex + ".cbz");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(final_path, ec))) {
    // The same bytes are there already (an identical volume): keep them.
    fs::remove(temporary, ec);
    if (ec) return LibraryError::io(ec);
  } else {
    fs::rename(temporary, final_path, ec);
    if (ec) return LibraryError::io(ec);
  }
  return package;
}

}  // namespace

LibraryResult<ComicManifest> build_comic_volumes(const fs::path& staging, const std::string& title,
                                                 const std::vector<ComicSourceVolume>& volumes) {
  fs::path volumes_dir = staging / "volumes";
  std::error_code ec;
  fs::create_directories(volumes_dir, ec);
  if (ec) return LibraryError::io(ec);
  std::uint64_t pages = 0;
  // Adds up the pages of the whole comic before any package is written, so one with too many fails
  // early.
  for (const auto& v : volumes) pages += v.pages.size();
  if (pages > COMIC_MAX_PAGES) return LibraryError::archive_limit("漫画总页数超过安全上限");
  ComicManifest manifest{1, title, {}};
  for (const auto& volume : volumes) {
    auto package = build_one_volume(volumes_dir, volume);
    if (!package) return package.error();
    manifest.packages.push_back(std::move(*package));
  }
  return manifest;
}

// A missing, non-regular or wrongly sized package gives false; an unreadable manifest or another
// file system error gives an error instead.
LibraryResult<bool> comic_packages_present(const fs::path& manifest_path) {
  auto manifest = read_comic_manifest(manifest_path);
  if (!manifest) return manifest.error();
  fs::path folder = manifest_path.parent_path();
  if (folder.empty()) return LibraryError::missing_file();
  for (const auto& package : manifest->packages) {
    std::error_code ec;
    fs::path file = folder / "volumes" / (package.sha256 + ".cbz");
    auto status = fs::status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return LibraryError::io(ec);
    if (ec || !fs::is_regular_file(status)) return false;
    auto size = fs::file_size(file, ec);
    if (ec) return LibraryError::io(ec);
    if (size != package.size_bytes) return false;
  }
  return true;
}

}  // namespace brelm
