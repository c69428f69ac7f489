// Copy-if-absent of the older data folder into the data root (see data_folder_migration.hpp).
#include "db/data_folder_migration.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace brelm {

namespace fs = std::filesystem;

namespace {

bool can_inspect(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// "Its metadata can be read", following links: false for a missing or inaccessible path, whatever the reason.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

LibraryResult<void> copy_file_if_absent(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!metadata_readable(source)) return {};  // missing or not accessible: nothing to copy
  if (can_inspect(target)) return {};         // an existing target is never overwritten
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return LibraryError::io(ec);
  }
  const fs::path temporary = temporary_sibling(target);
  fs::copy_file(source, temporary, fs::copy_options::none, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return LibraryError::io(ec);
  }
  return commit_temporary_file(temporary, target);
}

LibraryResult<void> copy_tree_if_absent(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!metadata_readable(source)) return {};
  fs::create_directories(target, ec);
  if (ec) return LibraryError::io(ec);
  fs::directory_iterator entries(source, ec);
  if (ec) return LibraryError::io(ec);
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return LibraryError::io(ec);
    const fs::directory_entry& entry = *entries;
    const fs::path entry_target = target / entry.path().filename();
    const bool is_link = entry.is_symlink(ec);
    if (ec) return LibraryError::io(ec);
    const bool is_folder = entry.is_directory(ec);
    if (ec) return LibraryError::io(ec);
    LibraryResult<void> copied{};
    if (is_folder && !is_link) {
      copied = copy_tree_if_absent(entry.path(), entry_target);
    } else if (is_folder) {
      // A link to a folder is left where it is: following it could copy a tree from anywhere, and copying it as a
      // file fails and with it every later start.
      continue;
    } else {
      copied = copy_file_if_absent(entry.path(), entry_target);
    }
    if (!copied) return copied.error();
  }
  if (ec) return LibraryError::io(ec);
  // Copying never empties a folder, so only folders that were empty from the start go.
  const bool empty = fs::is_empty(source, ec);
  if (ec) return LibraryError::io(ec);
  if (empty) {
    fs::remove(source, ec);
    if (ec) return LibraryError::io(ec);
  }
  return {};
}

LibraryResult<fs::path> migrate_data_folder(const fs::path& local_app_data, const fs::path& older_folder) {
  const fs::path data_root = local_app_data / DATA_ROOT_FOLDER_NAME;
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return LibraryError::io(ec);
  if (same_folder(older_folder, data_root)) return data_root;
  if (!metadata_readable(older_folder)) return data_root;

  // The WAL companions belong to the database file they were written beside: they are copied only while the data
  // root has no database file of its own (a log next to another database would be replayed into it), and before
  // the database file, so a copy cut short is finished by the next start.
  if (!can_inspect(data_root / "reader.sqlite3")) {
    for (const char* companion : {"reader.sqlite3-wal", "reader.sqlite3-shm"}) {
      if (auto copied = copy_file_if_absent(older_folder / companion, data_root / companion); !copied) {
        return copied.error();
      }
    }
    if (auto copied = copy_file_if_absent(older_folder / "reader.sqlite3", data_root / "reader.sqlite3"); !copied) {
      return copied.error();
    }
  }
  for (const char* folder : {"library", "reading-statistics", "reader-notes"}) {
    if (auto copied = copy_tree_if_absent(older_folder / folder, data_root / folder); !copied) return copied.error();
  }
  return data_root;
}

}  // namespace brelm
