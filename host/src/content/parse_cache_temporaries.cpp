// Naming, tracking and sweeping the parse cache file's temporary siblings.
#include "content/parse_cache_temporaries.hpp"

#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "platform/crypto.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

// The temporaries of the writes under way in this process, by full path. Held only to add, remove and look up.
std::mutex in_flight_mutex;
// Hands out the set without locking, so every caller must hold in_flight_mutex for as long as it
// uses the reference.
std::set<std::string>& in_flight() {
  static std::set<std::string> paths;
  return paths;
}

bool is_in_flight(const fs::path& path) {
  std::lock_guard lock(in_flight_mutex);
  return in_flight().count(path.string()) > 0;
}

}  // namespace

ParseCacheTemporary::ParseCacheTemporary(const fs::path& folder)
    : path_(folder / (std::string(PARSE_CACHE_TEMPORARY_PREFIX) + new_uuid_v4())) {
  // Registered before the constructor returns, so the path is already known as in flight when the
  // caller first creates a file there.
  std::lock_guard lock(in_flight_mutex);
  in_flight().insert(path_.string());
}

// Only ends the registration; a file still at the path is not deleted here but counts as stale
// from now on.
ParseCacheTemporary::~ParseCacheTemporary() {
  std::lock_guard lock(in_flight_mutex);
  in_flight().erase(path_.string());
}

bool is_stale_parse_cache_temporary(const fs::path& path) {
  const std::string name = path.filename().string();
  // The strict size test leaves out a name that is just the prefix with nothing after it.
  return name.size() > PARSE_CACHE_TEMPORARY_PREFIX.size() && name.starts_with(PARSE_CACHE_TEMPORARY_PREFIX) &&
         !is_in_flight(path);
}

std::vector<fs::path> stale_parse_cache_temporaries(const fs::path& folder) {
  std::vector<fs::path> stale;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_stale_parse_cache_temporary(it->path())) continue;
    std::error_code status_ec;
    // Judges a link itself, so one that leads to a folder or nowhere is still listed.
    const auto status = it->symlink_status(status_ec);
    if (!status_ec && !fs::is_directory(status)) stale.push_back(it->path());
  }
  return stale;
}

void sweep_parse_cache_temporaries(const fs::path& folder) {
  // The list is complete before the first removal, so no folder is changed while being iterated.
  for (const auto& path : stale_parse_cache_temporaries(folder)) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace brelm
