// The start's first library listing, kept for the page's first call while it is provably current (see the header).
#include "db/listing_prefetch.hpp"

#include "platform/startup_trace.hpp"

namespace brelm {
void ListingPrefetch::queue() {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::idle) phase_ = Phase::queued;
}

void ListingPrefetch::run(const AppState& state) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::queued) return;
    phase_ = Phase::running;
  }
  Kept kept;
  kept.data_root = state.data_root;
  kept.database_path = state.database_path;
  // The watch connection and its number come first: whatever the listing reads was committed before this point
  // or moves the number.
  if (auto watch = LibraryDatabase::open(state.database_path)) {
    if (auto version = data_version(*watch)) {
      kept.file = file_identity(state.database_path);
      kept.data_version = *version;
      kept.watch.emplace(std::move(*watch));
      if (auto listing = StreamedListing::start(state)) kept.listing = std::move(*listing);
    }
  }
  std::lock_guard lock(mutex_);
  started_ = kept.listing;
  if (phase_ == Phase::running) {
    kept_ = std::move(kept);
    phase_ = Phase::ready;
  }
  ready_.notify_all();
}

bool ListingPrefetch::still_current(Kept& kept, const AppState& state) {
  if (!kept.listing || !kept.watch || !kept.file) return false;
  if (kept.data_root != state.data_root || kept.database_path != state.database_path) return false;
  auto version = data_version(*kept.watch);
  if (!version || *version != kept.data_version) return false;
  return file_identity(state.database_path) == kept.file;
}

std::shared_ptr<StreamedListing> ListingPrefetch::take(const AppState& state) {
  Kept kept;
  {
    std::unique_lock lock(mutex_);
    // Work not begun yet is dropped rather than waited for: the caller's own listing is no slower.
    if (phase_ == Phase::queued) {
      phase_ = Phase::taken;
      ready_.notify_all();
    }
    ready_.wait(lock, [this] { return phase_ != Phase::running; });
    if (phase_ != Phase::ready) return nullptr;
    kept = std::move(kept_);
    kept_ = Kept{};
    phase_ = Phase::taken;
  }
  if (!still_current(kept, state)) {
    startup_trace("library listing prefetched but no longer current");
    return nullptr;
  }
  startup_trace("library listing taken as prefetched");
  return std::move(kept.listing);
}

void ListingPrefetch::wait_made(std::chrono::milliseconds longest) {
  const auto until = std::chrono::steady_clock::now() + longest;
  std::shared_ptr<StreamedListing> listing;
  {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, until, [this] { return phase_ != Phase::queued && phase_ != Phase::running; });
    listing = started_.lock();
  }
  if (listing)
    (void)listing->index()->wait_finished_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
}

ListingPrefetch& startup_listing_prefetch() {
  static ListingPrefetch prefetch;
  return prefetch;
}

}  // namespace brelm
