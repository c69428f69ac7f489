// The in-memory content cache: lookup, store with least-recently-used eviction, and its byte measure.
#include "content/content_cache.hpp"

#include <algorithm>

namespace brelm {
namespace {

// Keeps the rule that an id stands in the queue at most once. It scans the whole queue and leaves
// `entries` alone, so callers must bring that side into line.
void forget_id(ContentCacheMemory& cache, const std::string& publication_id) {
  auto& queue = cache.recency_queue;
  queue.erase(std::remove(queue.begin(), queue.end(), publication_id), queue.end());
}

std::uint64_t add(std::uint64_t total, std::uint64_t more) { return total + more; }

}  // namespace

// Missing optional parts count as 0. A chapter titled "One" with the confidence "high", for
// instance, adds 7 bytes.
std::uint64_t loaded_content_bytes(const LoadedContent& content) {
  std::uint64_t total = content.text_content ? content.text_content->size() : 0;
  for (const auto& chapter : content.text_chapters)
    total = add(total, chapter.title.size() + chapter.confidence.size());
  for (const auto& page : content.comic_pages) total = add(total, page.path.size());
  for (const auto& volume : content.comic_volumes) total = add(total, volume.id.size() + volume.title.size());
  if (const auto& summary = content.epub_package) {
    total = add(total, summary->package_path.size());
    for (const auto& item : summary->spine)
      total = add(total, item.idref.size() + item.href.size() + item.media_type.size());
  }
  return total;
}

SharedContent match_cached_content(ContentCacheMemory& cache, const std::string& publication_id,
                                   std::uint64_t modified_seconds, std::uint64_t size_bytes) {
  auto found = cache.entries.find(publication_id);
  // Done for hits and misses alike: a hit is queued again below, and a stale entry must leave no
  // id behind. Only the queue changes, so `found` stays valid.
  forget_id(cache, publication_id);
  if (found != cache.entries.end() && found->second.modified_seconds == modified_seconds &&
      found->second.size_bytes == size_bytes) {
    cache.recency_queue.push_back(publication_id);
    // The caller shares ownership, so the content survives a later eviction or replacement while
    // it is in use.
    return found->second.content;
  }
  // A stale entry goes at the first lookup that sees the changed file.
  if (found != cache.entries.end()) cache.entries.erase(found);
  return nullptr;
}

void store_cached_content(ContentCacheMemory& cache, const std::string& publication_id,
                          std::uint64_t modified_seconds, std::uint64_t size_bytes, SharedContent content,
                          std::uint64_t budget_bytes) {
  // The old position has to go first, or the id would be queued twice and the earlier one would
  // evict the fresh entry too soon.
  forget_id(cache, publication_id);
  cache.entries[publication_id] = CachedContentEntry{modified_seconds, size_bytes, std::move(content)};
  cache.recency_queue.push_back(publication_id);
  // The new entry is last in line but not exempt: if it exceeds the budget by itself, it is
  // evicted as well.
  evict_cached_content(cache, budget_bytes);
}

std::uint64_t cached_content_bytes(const ContentCacheMemory& cache) {
  std::uint64_t total = 0;
  // An entry without content adds nothing to the sum.
  for (const auto& [id, entry] : cache.entries)
    if (entry.content) total = add(total, loaded_content_bytes(*entry.content));
  return total;
}

void evict_cached_content(ContentCacheMemory& cache, std::uint64_t budget_bytes) {
  // Counted afresh after every removal; the few entries the limit allows keep this cheap.
  while (cached_content_bytes(cache) > budget_bytes && !cache.recency_queue.empty()) {
    // The entry is erased while front() still names it; popping first would lose the id. With 40,
    // 30 and 20 bytes from the front and a budget of 60, only the 40 goes.
    cache.entries.erase(cache.recency_queue.front());
    cache.recency_queue.pop_front();
  }
}

SharedContent lookup_cached_content(const AppState& state, const std::string& publication_id,
                                    std::uint64_t modified_seconds, std::uint64_t size_bytes) {
  auto cache = state.content_cache->lock();
  return match_cached_content(*cache, publication_id, modified_seconds, size_bytes);
}

void remove_cached_content(const AppState& state, const std::string& publication_id) {
  auto cache = state.content_cache->lock();
  // Both halves are changed under one lock, so no other thread sees a queued id without its entry.
  cache->entries.erase(publication_id);
  forget_id(*cache, publication_id);
}

}  // namespace brelm
