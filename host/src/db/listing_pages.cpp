// The library listing in pages, read from one kept read of the library (see listing_pages.hpp).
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

void ListingPages::forget(const std::string& name) {
  std::erase_if(kept_, [&](const Kept& k) { return k.name == name; });
}

void ListingPages::drop_stale(Clock::time_point now) {
  std::erase_if(kept_, [&](const Kept& k) { return now - k.touched > KEPT_FOR; });
}

void ListingPages::make_room(std::size_t incoming) {
  auto held = [&] {
    std::size_t bytes = 0;
    for (const auto& k : kept_) bytes += k.file.text_bytes();
    return bytes;
  };
  while (!kept_.empty() && (kept_.size() >= MOST_KEPT || held() + incoming > kept_bytes_)) kept_.erase(kept_.begin());
}

std::size_t ListingPages::kept_text_bytes() {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& k : kept_) bytes += k.file.text_bytes();
  return bytes;
}

std::size_t ListingPages::held_bytes() {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& k : kept_) bytes += k.file.held_bytes();
  for (const auto& m : made_) bytes += m.records->capacity() * sizeof(RecordDigest);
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
    // Room for the listing about to be made, before it is made: the host never holds it beside a kept one it could
    // not keep both of.
    make_room(last_made_);
    // The read of the whole library takes long with a large one; other listings' pages go on meanwhile.
    lock.unlock();
    auto file = make();
    if (!file) return file.error();
    auto records = std::make_shared<const std::vector<RecordDigest>>(file->take_digests());
    lock.lock();
    std::shared_ptr<const std::vector<RecordDigest>> before;
    if (auto earlier = std::find_if(made_.begin(), made_.end(), [&](const Made& m) { return m.name == since; });
        !since.empty() && earlier != made_.end())
      before = earlier->records;
    std::erase_if(made_, [&](const Made& m) { return m.name == listing; });
    if (made_.size() >= MOST_REMEMBERED) made_.erase(made_.begin());
    made_.push_back(Made{listing, records});
    // Comparing a large library's records takes some tens of milliseconds: other listings' pages go on meanwhile.
    lock.unlock();
    if (before && *before == *records) return LibraryError::other(LISTING_UNCHANGED);
    if (before && changes) {
      auto record = [&](std::uint32_t at) { return file->record(at); };
      if (auto delta = listing_changes(*before, *records, record, limit)) return Page{std::move(*delta), true};
    }
    lock.lock();
    forget(listing);
    last_made_ = file->text_bytes();
    make_room(file->text_bytes());
    kept_.push_back(Kept{listing, std::move(*file), 0, now});
  }
  auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.name == listing; });
  if (kept == kept_.end() || kept->handed != offset) return LibraryError::other(LISTING_PAGE_EXPIRED);
  Page page;
  const std::size_t count = kept->file.count();
  const std::uint64_t taken = std::min<std::uint64_t>(limit, count - std::min<std::uint64_t>(offset, count));
  auto json = kept->file.records(static_cast<std::size_t>(offset), static_cast<std::size_t>(taken));
  if (!json) return json.error();
  page.json = std::move(*json);
  kept->handed += taken;
  kept->touched = now;
  // A short page is the caller's sign that the listing ended; after a full one it asks once more.
  page.last = taken < limit;
  if (page.last) kept_.erase(kept);
  return page;
}

ListingPages& listing_pages() {
  static ListingPages pages;
  return pages;
}

}  // namespace brelm
