/*
 * Creates randomly named temporary folders and deletes each with its contents when its owner is
 * destroyed. Folders left behind, as after a crash, are later found by name alone, so the name
 * generator and the name test must change together.
 */
#include "library/import_staging.hpp"

#include "platform/crypto.hpp"

namespace brelm {
namespace fs = std::filesystem;

std::mutex& import_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

std::string random_staging_name() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes = random_bytes(6);
  std::string name = ".tmp";
  // 36 leaves out the terminating NUL; byte 37 gives index 1, "b".
  for (unsigned char c : bytes) name.push_back(alphabet[c % 36]);
  return name;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

LibraryResult<StagingFolder> StagingFolder::create(const fs::path& parent) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return LibraryError::io(ec);
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = parent / random_staging_name();
    // False without an error means the directory already exists, so another name is drawn.
    if (fs::create_directory(candidate, ec)) return StagingFolder(candidate);
    if (ec) return LibraryError::io(ec);
  }
  return LibraryError::io(std::make_error_code(std::errc::file_exists));
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool is_staging_folder_name(std::string_view name) {
  // ".tmp" plus six random characters makes 10.
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (!is_alnum(c)) return false;
  return true;
}

// Cannot tell a leftover from a folder in use, so no import may be staging here meanwhile.
std::size_t remove_stale_staging_folders(const fs::path& library_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(library_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_staging_folder_name(it->path().filename().string())) continue;
    std::error_code st;
    // is_directory follows links, hence the separate symlink test.
    if (!it->is_directory(st) || it->is_symlink(st)) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

}  // namespace brelm
