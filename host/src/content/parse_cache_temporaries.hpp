// Temporary siblings of the engine's parse cache file: the name each write uses, the writes of this process still
// under way, and the siblings that a crash or a killed process left behind. The next write sweeps those, and the
// cache measurement counts them (so the limit and clearing the cache reach them too) until it does.
//
// Invariant: a temporary registered by a running write is never swept nor listed as stale, so two writes of one
// publication at once each finish with their own sibling (the later rename wins).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace brelm {

// The cache file name with its extension replaced by "tmp-", followed by a random UUID (version 4).
inline constexpr std::string_view PARSE_CACHE_TEMPORARY_PREFIX = ".brelm-narvok-parse-v1.tmp-";

// A fresh temporary sibling in `folder`, known as a write under way for as long as the object lives.
class ParseCacheTemporary {
 public:
  explicit ParseCacheTemporary(const std::filesystem::path& folder);
  ~ParseCacheTemporary();
  ParseCacheTemporary(const ParseCacheTemporary&) = delete;
  ParseCacheTemporary& operator=(const ParseCacheTemporary&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True when the name carries the temporary prefix and no running write owns the file.
bool is_stale_parse_cache_temporary(const std::filesystem::path& path);

// Siblings in `folder` with the temporary prefix that no running write owns: files and links, never folders. An
// unreadable or missing folder has none.
std::vector<std::filesystem::path> stale_parse_cache_temporaries(const std::filesystem::path& folder);

// Deletes the stale siblings of `folder`; one that cannot be deleted is left for the next write.
void sweep_parse_cache_temporaries(const std::filesystem::path& folder);

}  // namespace brelm
