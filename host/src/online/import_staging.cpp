// Staging paths, the space check and the clean-up of one task's staging.
#include "online/import_staging.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "formats/remote_file_name.hpp"
#include "online/source_credentials.hpp"
#include "online/online_source.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

std::mutex free_space_seam_mutex;
std::optional<std::uint64_t> free_space_seam;

// True when `path` lies strictly below `folder`, compared part by part after lexical normalisation (the staged
// file may not exist yet, and its folder is ours: no link in it was made by anyone else).
bool lexically_below(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end() && !pi->empty();
}

// A task id is one path part of our own making (a UUID); anything else never names a folder.
bool is_safe_entry_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

fs::path staging_root(const AppState& state) { return state.data_root / STAGING_FOLDER; }

fs::path task_staging_folder(const AppState& state, const std::string& task_id) {
  return staging_root(state) / task_id;
}

LibraryResult<fs::path> staging_file_path(const AppState& state, const OnlineImportTaskRecord& task) {
  const fs::path folder = task_staging_folder(state, task.id);
  fs::path path = folder / PARTIAL_DOWNLOAD;
  if (task.temp_relative_path) {
    auto joined = join_data_root(state.data_root, *task.temp_relative_path);
    if (!joined) return source_error(ONLINE_IMPORT_RESUME_INVALID);
    path = *joined;
  }
  if (task.id.empty() || !is_safe_entry_name(task.id) || !lexically_below(path, folder))
    return source_error(ONLINE_IMPORT_RESUME_INVALID);
  return path;
}


void set_staging_free_space_for_tests(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(free_space_seam_mutex);
  free_space_seam = bytes;
}

LibraryResult<void> check_staging_space(const AppState& state) {
  std::optional<std::uint64_t> free;
  {
    std::lock_guard lock(free_space_seam_mutex);
    free = free_space_seam;
  }
  if (!free) {
    auto asked = free_space_bytes(state.data_root);
    if (!asked) return source_error(ONLINE_SOURCE_DISK_SPACE_INSUFFICIENT);
    free = *asked;
  }
  auto reserved = reserved_staging_bytes(state.database_path);
  if (!reserved) return reserved.error();
  const std::uint64_t r = static_cast<std::uint64_t>(std::max<std::int64_t>(*reserved, 0));
  const std::uint64_t need = r > UINT64_MAX - STAGING_SPACE_MARGIN ? UINT64_MAX : r + STAGING_SPACE_MARGIN;
  if (*free < need) return source_error(ONLINE_SOURCE_DISK_SPACE_INSUFFICIENT);
  return {};
}

namespace {

LibraryResult<void> remove_staging_folder(const OnlineImportEnv& env, const std::string& task_id) {
  const fs::path folder = task_staging_folder(env.state, task_id);
  std::error_code ec;
  if (is_safe_entry_name(task_id) && fs::exists(folder, ec)) {
    // Only a real folder directly below the staging root is removed; a link put there is removed as a link.
    if (!is_strictly_inside(folder, staging_root(env.state)) && !fs::is_symlink(folder, ec))
      return LibraryError::io("staging folder outside the staging area");
    fs::remove_all(folder, ec);
    if (ec) return LibraryError::io(ec);
  }
  return {};
}

}  // namespace

LibraryResult<void> drop_staged_download(const OnlineImportEnv& env, const OnlineImportTaskRecord& task,
                                         const std::string& token) {
  if (auto removed = remove_staging_folder(env, task.id); !removed) return removed.error();
  return forget_task_download(env.state.database_path, task.id, token);
}

LibraryResult<void> cleanup_task_staging(const OnlineImportEnv& env, const OnlineImportTaskRecord& task) {
  if (auto removed = remove_staging_folder(env, task.id); !removed) return removed.error();
  if (task.task_credential_ref && env.credentials) {
    if (auto gone = delete_stored_credential(*env.credentials, *task.task_credential_ref); !gone) return gone.error();
  }
  return clear_task_staging_refs(env.state.database_path, task.id);
}

std::string task_error_key(const LibraryError& error) {
  switch (error.kind()) {
    case LibraryError::Kind::Other: {
      // A key may be followed by ": " and what it names (a time, an address): the task keeps the key.
      const std::string& whole = error.detail();
      const std::string text = whole.substr(0, whole.find(": "));
      const bool bare = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || c == '_';
      });
      return bare ? text : std::string(ONLINE_SOURCE_CONTENT_MISMATCH);
    }
    case LibraryError::Kind::Io: return std::string(ONLINE_IMPORT_TEMP_IO_FAILED);
    // A busy or failing database says nothing about the file: the task stays retryable with its staged bytes
    // instead of being rejected as a content mismatch.
    case LibraryError::Kind::Database: return std::string(ONLINE_IMPORT_TEMP_IO_FAILED);
    case LibraryError::Kind::ArchiveLimit: return std::string(ONLINE_SOURCE_SIZE_EXCEEDED);
    default: return std::string(ONLINE_SOURCE_CONTENT_MISMATCH);
  }
}

LibraryResult<std::string> relative_staging_path(const fs::path& base, const fs::path& file) {
  if (!lexically_below(file, base)) return source_error(ONLINE_IMPORT_TEMP_IO_FAILED);
  std::string text = file.lexically_normal().lexically_relative(base.lexically_normal()).generic_string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string remote_file_name(const OnlineImportTaskRecord& task) {
  // Tasks stored before names were cleaned on the way in are cleaned here.
  if (task.remote_ref.is_object()) {
    // An empty name stays empty: it names no path, and the import takes it as it is.
    if (auto name = json_string_member(task.remote_ref.get_object(), "name"))
      return name->empty() ? std::string() : remote_source_file_name(*name, REMOTE_FILE_FALLBACK_NAME);
  }
  return std::string(REMOTE_FILE_FALLBACK_NAME);
}

std::optional<std::uint64_t> content_range_start(const std::vector<HttpHeader>& headers) {
  const HttpHeader* found = nullptr;
  for (const auto& h : headers) {
    if (lower_ascii(h.name) == "content-range") {
      found = &h;
      break;
    }
  }
  if (!found || !is_visible_ascii(found->value)) return std::nullopt;
  std::string_view v = found->value;
  constexpr std::string_view PREFIX = "bytes ";
  if (v.size() < 6 || v.substr(0, PREFIX.size()) != PREFIX) return std::nullopt;
  const auto dash = v.find('-', PREFIX.size());
  if (dash == std::string_view::npos || dash == PREFIX.size()) return std::nullopt;
  return parse_decimal_size(v.substr(PREFIX.size(), dash - PREFIX.size()));
}

LibraryResult<std::string> require_resumable_import(std::string_view entity_tag) {
  for (unsigned char c : entity_tag) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return source_error(ONLINE_IMPORT_RESUME_INVALID);
  }
  return std::string(entity_tag);
}

}  // namespace brelm
