// The start-up sweep of folders no row names (see library_sweep.hpp).
#include "content/library_sweep.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

#include "content/content_cache_files.hpp"
#include "db/library_database.hpp"
#include "formats/import_staging.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view LIBRARY_PREFIX = "library/";

// Every stored text that may put a file into a folder of the library, as a data-root-relative path.
constexpr const char* NAMED_PATHS_SQL =
    "SELECT managed_relative_path FROM asset "
    "UNION ALL SELECT 'library/' || content_hash FROM asset "
    "UNION ALL SELECT cover_relative_path FROM publication WHERE cover_relative_path IS NOT NULL "
    "UNION ALL SELECT relative_path FROM comic_volume "
    "UNION ALL SELECT cover_relative_path FROM reading_statistic WHERE cover_relative_path IS NOT NULL "
    "UNION ALL SELECT image_relative_path FROM reader_note WHERE image_relative_path IS NOT NULL "
    "UNION ALL SELECT cover_relative_path FROM reader_cover_upload_task "
    "UNION ALL SELECT temporary_relative_path FROM reader_transfer_task WHERE temporary_relative_path IS NOT NULL "
    "UNION ALL SELECT source_relative_path FROM reader_transfer_task WHERE source_relative_path IS NOT NULL "
    "UNION ALL SELECT 'library/' || expected_sha256 FROM reader_transfer_task WHERE expected_sha256 IS NOT NULL "
    "UNION ALL SELECT 'library/' || content_hash FROM reader_cloud_publication_cache WHERE content_hash IS NOT NULL "
    "UNION ALL SELECT temp_relative_path FROM online_import_task WHERE temp_relative_path IS NOT NULL "
    "UNION ALL SELECT imported_asset_relative_path FROM online_import_task "
    "WHERE imported_asset_relative_path IS NOT NULL";

bool is_content_hash_name(std::string_view name) {
  return name.size() == 64 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The library folder a stored path lies in: its first part after "library/", read as the import writes folder
// names. Stored paths come from older versions and other systems too, so backslashes, doubled separators and "."
// parts are dropped and a hash name is compared in lower case: the sweep must never miss a folder a row reaches.
std::optional<std::string> library_folder_of(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  const fs::path normal = fs::path(path).lexically_normal();
  auto part = normal.begin();
  if (part == normal.end() || part->string() + "/" != LIBRARY_PREFIX) return std::nullopt;
  if (++part == normal.end() || part->empty()) return std::nullopt;
  std::string folder = part->string();
  std::transform(folder.begin(), folder.end(), folder.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return folder;
}

LibraryResult<std::unordered_set<std::string>> named_library_folders(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto paths = db->query_rows(NAMED_PATHS_SQL, [](const Row& r) { return r.text(0); });
  if (!paths) return paths.error();
  std::unordered_set<std::string> named;
  for (auto& path : *paths) {
    if (auto folder = library_folder_of(std::move(path))) named.insert(std::move(*folder));
  }
  return named;
}

// A real folder (not a link) that resolves strictly inside the canonical library and was last written before the
// cut-off, deleted with what it holds.
bool remove_real_folder_inside(const fs::path& folder, const fs::path& canonical_library,
                               const std::optional<fs::file_time_type>& written_before) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(status)) return false;
  if (written_before) {
    const auto written = fs::last_write_time(folder, ec);
    if (ec || written >= *written_before) return false;
  }
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec || canonical.parent_path() != canonical_library) return false;
  fs::remove_all(canonical, ec);
  return !ec;
}

}  // namespace

LibraryResult<std::uint64_t> remove_unnamed_library_folders(const AppState& state,
                                                            std::optional<fs::file_time_type> written_before) {
  std::lock_guard lock(import_lock());
  std::error_code ec;
  const fs::path library = library_folder(state);
  const fs::path canonical_library = fs::canonical(library, ec);
  if (ec) return LibraryError::io(ec);
  auto named = named_library_folders(state);
  if (!named) return named.error();

  std::uint64_t removed = 0;
  for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_content_hash_name(name) || named->contains(name)) continue;
    auto folder = join_data_root(state.data_root, std::string(LIBRARY_PREFIX) + name);
    if (folder && remove_real_folder_inside(*folder, canonical_library, written_before)) ++removed;
  }
  if (ec) return LibraryError::io(ec);
  return removed;
}

}  // namespace brelm
