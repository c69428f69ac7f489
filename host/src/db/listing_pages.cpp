// The library listing in pages, read from one streamed read of the library (see listing_pages.hpp).
#include "db/listing_pages.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace brelm {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Where the value starting at `at` (an object, an array or a string; the records are objects) ends.
std::size_t value_end(const std::string& text, std::size_t at) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

}  // namespace

RecordSpan next_record(const std::string& array_text, std::size_t from) {
  std::size_t i = from;
  while (i < array_text.size() && (is_json_space(array_text[i]) || array_text[i] == ',' || array_text[i] == '['))
    ++i;
  if (i >= array_text.size() || array_text[i] == ']') return {i, i};
  return {i, value_end(array_text, i)};
}

std::vector<RecordSpan> record_spans(const std::string& array_text) {
  std::vector<RecordSpan> spans;
  for (std::size_t at = 0;;) {
    const RecordSpan r = next_record(array_text, at);
    if (r.begin == r.end) return spans;
    spans.push_back(r);
    at = r.end;
  }
}

void ListingPages::forget(const std::string& name) {
  std::erase_if(kept_, [&](const Kept& k) { return k.name == name; });
}

void ListingPages::drop_stale(Clock::time_point now) {
  std::erase_if(kept_, [&](const Kept& k) { return now - k.touched > KEPT_FOR; });
}

void ListingPages::make_room(std::size_t incoming) {
  // A listing still being written is counted at the size of the last one made, or its own once it is larger.
  auto held = [&] {
    std::size_t bytes = 0;
    for (const auto& k : kept_) {
      const std::size_t written = k.listing->text_bytes();
      bytes += k.listing->index()->finished() ? written : std::max(written, last_made_);
    }
    return bytes;
  };
  while (!kept_.empty() && (kept_.size() >= MOST_KEPT || held() + incoming > kept_bytes_)) kept_.erase(kept_.begin());
}

std::size_t ListingPages::kept_text_bytes() {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& k : kept_) bytes += k.listing->text_bytes();
  return bytes;
}

LibraryResult<ListingPages::Page> ListingPages::page(const std::string& listing, std::uint64_t offset,
                                                     std::uint64_t limit, const MakeListing& make,
                                                     Clock::time_point now, const std::string& since,
                                                     bool changes) {
  std::unique_lock lock(mutex_);
  drop_stale(now);
  if (offset == 0) {
    forget(listing);
    // Room for the listing about to be made, before it is made.
    make_room(last_made_);
    lock.unlock();
    auto made = make();
    if (!made) return made.error();
    const std::shared_ptr<StreamedListing> streamed = std::move(*made);
    streamed->proceed();
    lock.lock();
    std::shared_ptr<ListingIndex> before;
    if (auto earlier = std::find_if(made_.begin(), made_.end(), [&](const Made& m) { return m.name == since; });
        !since.empty() && earlier != made_.end())
      before = earlier->records;
    std::erase_if(made_, [&](const Made& m) { return m.name == listing; });
    if (made_.size() >= MOST_REMEMBERED) made_.erase(made_.begin());
    made_.push_back(Made{listing, streamed->index()});
    // A listing asked since an earlier one is compared once it is whole; other listings' pages go on meanwhile.
    lock.unlock();
    if (before) {
      auto same = same_records(*before, *streamed->index());
      if (!same && !streamed->index()->wait_finished()) return same.error();
      if (same && *same) return LibraryError::other(LISTING_UNCHANGED);
      if (same && changes) {
        auto record = [&](std::uint32_t at) { return streamed->record(at); };
        if (auto delta = listing_changes(*before, *streamed->index(), record, limit))
          return Page{std::move(*delta), true};
      }
    }
    lock.lock();
    forget(listing);
    make_room(last_made_);
    kept_.push_back(Kept{listing, streamed, 0, now});
  }
  auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.name == listing; });
  if (kept == kept_.end() || kept->handed != offset) return LibraryError::other(LISTING_PAGE_EXPIRED);
  // The page is claimed before its records are waited for, so that the same page is not handed out twice.
  kept->handed = offset + limit;
  kept->touched = now;
  const std::shared_ptr<StreamedListing> streamed = kept->listing;
  lock.unlock();
  auto records = streamed->records(static_cast<std::size_t>(offset), static_cast<std::size_t>(limit));
  // A last page the first page's own statement gave may come before the whole statement ended: the listing is
  // dropped only once it is whole, so that its digests are there for a listing asked since it.
  if (records && records->count < limit) (void)streamed->index()->wait_finished();
  lock.lock();
  kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.listing == streamed; });
  if (!records) {
    if (kept != kept_.end()) kept_.erase(kept);
    return records.error();
  }
  Page page;
  page.json = std::move(records->json);
  // A short page is the caller's sign that the listing ended; after a full one it asks once more.
  page.last = records->count < limit;
  if (page.last) {
    last_made_ = streamed->text_bytes();
    if (kept != kept_.end()) kept_.erase(kept);
  }
  return page;
}

ListingPages& listing_pages() {
  static ListingPages pages;
  return pages;
}

}  // namespace brelm
