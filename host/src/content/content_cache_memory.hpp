// The in-memory part of the content cache that `AppState` holds: loaded publication content by publication id, with
// the bytes each entry is counted for. The content services read and write it under its lock; the byte limit is
// `AppState::content_cache_limit_bytes`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace brelm {

struct ContentCacheEntry {
  std::shared_ptr<const void> content;  // owned by the content services; shared with readers of the entry
  std::uint64_t bytes = 0;
};

struct ContentCacheMemory {
  std::unordered_map<std::string, ContentCacheEntry> entries;
};

}  // namespace brelm
