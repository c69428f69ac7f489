// A streamed listing's index in an unnamed file (see listing_index.hpp).
#include "db/listing_index.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"

namespace brelm {
namespace {

// Passes fixed-size entries from one writer to waiting readers through a scratch file. Entries
// gather in pending_, publish writes them out and only then raises published_ and wakes the
// waiters, so a published entry is already in the file. pending_ and written_ are used without the
// lock and belong to the writer; published_, finished_ and error_ are shared under mutex_.
constexpr std::size_t ENTRY_BYTES = sizeof(ListingIndex::Entry);
// Entries are stored as raw memory and found by multiplication, entry 3 at byte 96, so writer and
// readers must agree on this size.
static_assert(ENTRY_BYTES == 32);

}  // namespace

LibraryResult<std::shared_ptr<ListingIndex>> ListingIndex::create(const std::filesystem::path& folder) {
  auto file = open_scratch_file(folder);
  if (!file) return file.error();
  return std::shared_ptr<ListingIndex>(new ListingIndex(std::move(*file)));
}

LibraryResult<void> ListingIndex::add(const Entry& entry) {
  pending_.push_back(entry);
  if (pending_.size() >= BLOCK) return publish();
  return {};
}

LibraryResult<void> ListingIndex::publish() {
  if (!pending_.empty()) {
    const std::string_view bytes(reinterpret_cast<const char*>(pending_.data()), pending_.size() * ENTRY_BYTES);
    // A failed write returns before any count moves: readers see nothing of it, and the entries
    // stay pending for the same offset.
    if (const int error = write_all(::fileno(file_.get()), bytes, written_ * ENTRY_BYTES); error != 0)
      return LibraryError::io(std::error_code(error, std::generic_category()));
    written_ += pending_.size();
    pending_.clear();
  }
  {
    std::lock_guard lock(mutex_);
    published_ = written_;
  }
  changed_.notify_all();
  return {};
}

void ListingIndex::finish(std::optional<LibraryError> error) {
  // The last entries rarely fill a block, so they are published here, and a failure to write them
  // becomes the listing's own error. When an error is passed in, they are dropped.
  if (!error)
    if (auto published = publish(); !published) error = published.error();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
  }
  pending_ = {};
  changed_.notify_all();
}

LibraryResult<std::size_t> ListingIndex::wait_for(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Finishing also ends the wait, so the result can be below count: waiting for 100 in a listing
  // of 60 gives 60.
  changed_.wait(lock, [&] { return finished_ || published_ >= count; });
  if (error_) return *error_;
  return published_;
}

LibraryResult<std::size_t> ListingIndex::wait_finished() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_; });
  if (error_) return *error_;
  return published_;
}

bool ListingIndex::wait_finished_for(std::chrono::milliseconds longest) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, longest, [&] { return finished_; });
}

bool ListingIndex::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

LibraryResult<std::vector<ListingIndex::Entry>> ListingIndex::entries(std::size_t from, std::size_t to) const {
  {
    std::lock_guard lock(mutex_);
    // With 5000 published, asking for 4096 to 8192 gives 904 entries. The read needs no lock,
    // since published entries are not written again.
    to = std::min(to, published_);
  }
  std::vector<Entry> out(to > from ? to - from : 0);
  auto read = read_written(::fileno(file_.get()), from * ENTRY_BYTES, reinterpret_cast<char*>(out.data()),
                           out.size() * ENTRY_BYTES);
  if (!read) return read.error();
  return out;
}

LibraryResult<ListingIndex::Entry> ListingIndex::entry(std::size_t at) const {
  auto one = entries(at, at + 1);
  if (!one) return one.error();
  if (one->empty()) return LibraryError::io("no such record in the listing");
  return one->front();
}

LibraryResult<void> read_written(int fd, std::uint64_t from, char* data, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    // pread takes its own offset and leaves the shared file position alone, so readers do not
    // disturb one another; a short read just goes round again.
    const ssize_t got = ::pread(fd, data + at, size - at, static_cast<off_t>(from + at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
    // Without this the loop would never end, as at would stop growing.
    if (got == 0) return LibraryError::io("the kept listing ended early");
    at += static_cast<std::size_t>(got);
  }
  return {};
}

LibraryResult<bool> same_records(const ListingIndex& a, const ListingIndex& b) {
  auto count = a.wait_finished();
  if (!count) return count.error();
  auto other = b.wait_finished();
  if (!other) return other.error();
  if (*count != *other) return false;
  for (std::size_t from = 0; from < *count; from += ListingIndex::BLOCK) {
    const std::size_t to = std::min(*count, from + ListingIndex::BLOCK);
    auto x = a.entries(from, to);
    if (!x) return x.error();
    auto y = b.entries(from, to);
    if (!y) return y.error();
    // Only digests count: the same records at other offsets are still equal.
    if (!std::equal(x->begin(), x->end(), y->begin(), y->end(),
                    [](const ListingIndex::Entry& e, const ListingIndex::Entry& f) { return e.digest == f.digest; }))
      return false;
  }
  return true;
}

}  // namespace brelm
