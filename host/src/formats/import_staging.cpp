#include "formats/import_staging.hpp"

#include <algorithm>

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
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (!is_alnum(c)) return false;
  return true;
}

namespace {

// ".<name>.tmp-" and twelve lower-case hex digits: the temporary sibling an atomic write renames over its target.
bool is_temporary_sibling_name(std::string_view name) {
  constexpr std::string_view MARK = ".tmp-";
  constexpr std::size_t DIGITS = 12;
  if (name.size() < 1 + 1 + MARK.size() + DIGITS || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - DIGITS);
  if (name.substr(name.size() - DIGITS - MARK.size(), MARK.size()) != MARK) return false;
  return std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

using WrittenBefore = std::optional<fs::file_time_type>;

// Whether an entry is old enough to sweep; one whose time cannot be read is left for the next start.
bool written_before(const fs::directory_entry& entry, const WrittenBefore& cutoff) {
  if (!cutoff) return true;
  std::error_code ec;
  const auto written = entry.last_write_time(ec);
  return !ec && written < *cutoff;
}

// Removes the temporaries of atomic writes cut short in `folder` and in the folders directly inside it (a comic's
// "volumes"); links are never followed.
std::size_t remove_stale_temporaries(const fs::path& folder, int depth, const WrittenBefore& cutoff) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st;
    if (it->is_symlink(st)) continue;
    if (it->is_directory(st)) {
      if (depth > 0) removed += remove_stale_temporaries(it->path(), depth - 1, cutoff);
      continue;
    }
    if (!it->is_regular_file(st) || !is_temporary_sibling_name(it->path().filename().string())) continue;
    if (!written_before(*it, cutoff)) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_temporaries_in(const fs::path& folder, std::optional<fs::file_time_type> cutoff) {
  return remove_stale_temporaries(folder, 1, cutoff);
}

std::size_t remove_stale_staging_folders(const fs::path& library_dir, std::optional<fs::file_time_type> cutoff) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(library_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st;
    if (!it->is_directory(st) || it->is_symlink(st)) continue;
    if (!is_staging_folder_name(it->path().filename().string())) {
      // A publication's folder: a process killed while it wrote a manifest, an index or a cover left a temporary.
      removed += remove_stale_temporaries(it->path(), 1, cutoff);
      continue;
    }
    if (!written_before(*it, cutoff)) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

}  // namespace brelm
