// The in-memory content cache: what `load_text_content` built for a publication, kept under the `AppState` lock
// and reused while the book file keeps its modification second and size; least recently used entries go first
// when the entries' text bytes exceed the budget that the cache files on disk leave of the limit.
// The lock is held only for one lookup, one store with its eviction, one measure, one clearing or one removal,
// never while files are read or content is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/content_cache_memory.hpp"
#include "core/records/content_records.hpp"

namespace brelm {

// The part of `PublicationContent` that depends on the book file.
struct LoadedContent {
  std::optional<std::string> text_content;  // decoded text of a "TXT" book only
  std::vector<TxtChapterDto> text_chapters;
  std::vector<ComicPageDto> comic_pages;
  std::vector<ComicVolumeDto> comic_volumes;
  std::optional<EpubPackageSummary> epub_package;  // an "EPUB" book's, when its package could be read
};

using SharedContent = std::shared_ptr<const LoadedContent>;

// The bytes the limit counts: UTF-8 lengths of the text, chapter titles and confidences, page handles, volume ids
// and titles, an EPUB's package path and spine texts. Numbers and overhead are not counted.
std::uint64_t loaded_content_bytes(const LoadedContent& content);

// On the locked cache. A hit moves the id to the back of the queue; an entry for another second or size is dropped.
SharedContent match_cached_content(ContentCacheMemory& cache, const std::string& publication_id,
                                   std::uint64_t modified_seconds, std::uint64_t size_bytes);
// Stores (replacing any earlier entry) at the back of the queue, then evicts down to `budget_bytes`.
void store_cached_content(ContentCacheMemory& cache, const std::string& publication_id,
                          std::uint64_t modified_seconds, std::uint64_t size_bytes, SharedContent content,
                          std::uint64_t budget_bytes);
// Drops entries from the front of the queue until the entries' bytes are at most the budget.
void evict_cached_content(ContentCacheMemory& cache, std::uint64_t budget_bytes);
// The sum of `loaded_content_bytes` over the entries.
std::uint64_t cached_content_bytes(const ContentCacheMemory& cache);

// Takes the state's lock for one lookup.
SharedContent lookup_cached_content(const AppState& state, const std::string& publication_id,
                                    std::uint64_t modified_seconds, std::uint64_t size_bytes);
// Takes the state's lock and removes the publication's entry: for an import that replaces the publication and for
// the removal of publications.
void remove_cached_content(const AppState& state, const std::string& publication_id);

}  // namespace brelm
