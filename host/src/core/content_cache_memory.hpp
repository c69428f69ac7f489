// The in-memory part of the content cache that `AppState` holds: the loaded content of recently opened
// publications by publication id, valid while the managed book file keeps the modification second and size it had
// when the content was built, and the recency order that eviction follows. Read and written only by the content
// cache services (content/content_cache.hpp) under the `Guarded` lock; the byte limit is
// `AppState::content_cache_limit_bytes`.
//
// Invariant: every id of `entries` is in `recency_queue` exactly once, and the queue holds no other id.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace brelm {

struct LoadedContent;  // content/content_cache.hpp

struct CachedContentEntry {
  std::uint64_t modified_seconds = 0;  // of the book file when the content was built; 0 before 1970
  std::uint64_t size_bytes = 0;        // of the book file then
  // Shared, never changed after it was stored: a hit hands out the pointer instead of copying a long text.
  std::shared_ptr<const LoadedContent> content;
};

struct ContentCacheMemory {
  std::unordered_map<std::string, CachedContentEntry> entries;
  std::deque<std::string> recency_queue;  // least recently stored or used first
};

}  // namespace brelm
