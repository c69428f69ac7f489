// The listing made as a stream (see listing_stream.hpp).
#include "db/listing_stream.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/json/record_io.hpp"
#include "core/records/library_records.hpp"
#include "db/library_listing.hpp"
#include "db/library_listing_parts.hpp"
#include "db/listing_pages.hpp"
#include "db/publication_row.hpp"
#include "platform/files.hpp"
#include "platform/startup_trace.hpp"

namespace brelm {
namespace {

// The columns of a listed publication: its own (BRELM_PUBLICATION_COLUMNS), then its stored file's path and state,
// its position's progression, its read time, whether its position lacks a time, and its live memberships, each as
// its time (its length in bytes, a colon and the text, or "n" for none) and its shelf's id (the same way). The
// memberships are looked up by the publication through the primary key's index (the unary plus keeps SQLite from
// probing the shelf index once per shelf instead) and put in the order they were made here, not by a sort per row.
#define BRELM_STREAM_COLUMNS                                                                                     \
  "SELECT " BRELM_PUBLICATION_COLUMNS ", f.managed_relative_path, f.state = 'unavailable', rp.progression, "     \
  BRELM_READ_TIME ", rp.publication_id IS NOT NULL AND rp.updated_at IS NULL, "                                  \
  "(SELECT group_concat(CASE WHEN ps.created_at IS NULL THEN 'n' ELSE length(CAST(ps.created_at AS BLOB)) || ':' " \
  "|| ps.created_at END || length(CAST(ifnull(ps.shelf_id, '') AS BLOB)) || ':' || ifnull(ps.shelf_id, ''), '') " \
  "FROM publication_shelf ps JOIN shelf sh ON sh.id = +ps.shelf_id WHERE ps.publication_id = p.id AND "           \
  "ps.is_deleted = 0 AND sh.is_deleted = 0) "                                                                    \
  "FROM publication p JOIN asset f ON f.id = p.source_asset_id "                                                 \
  "LEFT JOIN reading_progress rp ON rp.publication_id = p.id "
enum StreamColumn { STORED_PATH = SOURCE_ASSET + 1, UNAVAILABLE, PROGRESSION, READ_AT, TIMELESS, SHELVES };

// Display order (see library_listing_parts.hpp), the rowid last so that every statement lists one order.
#define BRELM_STREAM_ORDER                                                                                      \
  " ORDER BY (" BRELM_READ_TIME ") IS NULL, (" BRELM_READ_TIME ") DESC, p.created_at DESC, p.id, p.rowid"

constexpr std::string_view WHOLE_SQL = BRELM_STREAM_COLUMNS BRELM_STREAM_ORDER;
// The first ?2 records alone: the keys of every publication ordered by a bounded sort (SQLite keeps only the first
// ?1, a few more than the page), then joined to their stored files, which leaves out those without one. When fewer
// than ?2 are left and the publications are more than ?1, the page cannot be told from these (FIRST_SHORT_SQL).
constexpr std::string_view FIRST_SQL =
    BRELM_STREAM_COLUMNS "WHERE p.rowid IN (SELECT p.rowid FROM publication p LEFT JOIN reading_progress rp ON "
    "rp.publication_id = p.id" BRELM_STREAM_ORDER " LIMIT ?1)" BRELM_STREAM_ORDER " LIMIT ?2";
constexpr std::string_view BOOKS_SQL = "SELECT count(*) FROM publication";
// The first page of a library that has read more books than a page, without a scan of the publications: the
// read time of the ?1-th latest position and of the ?1-th latest opening (none where there are fewer), then the
// records of every publication read or opened at those times or later, in display order. Any other publication
// was read before the later of the two times, so the first ?2 records are the listing's first ?2 when the last of
// them was read at that time or later (see `first_read_page`).
constexpr std::string_view READ_BOUNDS_SQL =
    "SELECT (SELECT updated_at FROM reading_progress ORDER BY updated_at DESC LIMIT 1 OFFSET ?1 - 1), "
    "(SELECT last_opened_at FROM publication WHERE last_opened_at IS NOT NULL ORDER BY last_opened_at DESC "
    "LIMIT 1 OFFSET ?1 - 1)";
constexpr std::string_view FIRST_READ_SQL =
    BRELM_STREAM_COLUMNS "WHERE p.rowid IN (SELECT p.rowid FROM reading_progress rp JOIN publication p ON "
    "p.id = rp.publication_id WHERE ?1 IS NULL OR rp.updated_at >= ?1 UNION SELECT rowid FROM publication WHERE "
    "last_opened_at IS NOT NULL AND (?2 IS NULL OR last_opened_at >= ?2))" BRELM_STREAM_ORDER " LIMIT ?3";
constexpr std::string_view FIRST_SHORT_SQL = "SELECT count(*) < ?1 FROM (SELECT 1 FROM publication LIMIT ?1)";
// Publications beyond the first page that the first page's keys take in, for those without a stored file.
constexpr std::int64_t FIRST_PAGE_SLACK = 64;

// The listing connection's page cache (in KiB), which is also what SQLite's sorter holds in memory.
constexpr std::string_view STREAM_CACHE = "-8192";
// The text written into the file at a time, whatever the listing holds.
constexpr std::size_t TEXT_BUFFER = std::size_t{1} << 20;
// Records made readable at a time: a page's worth, so that a page waits for little more than its own records.
constexpr std::size_t PUBLISHED_EVERY = 500;
// How often (in SQLite's steps) a listing no longer wanted is noticed while SQLite orders it.
constexpr int STOP_CHECK_STEPS = 100'000;

// One text of the memberships' column at its start ("n" for none), taken off it; false where it cannot be read.
bool take_text(std::string_view& text, std::optional<std::string_view>& out) {
  if (text.starts_with('n')) {
    out.reset();
    text.remove_prefix(1);
    return true;
  }
  const std::size_t colon = text.find(':');
  std::size_t size = 0;
  if (colon == std::string_view::npos) return false;
  if (std::from_chars(text.data(), text.data() + colon, size).ptr != text.data() + colon) return false;
  if (text.size() - colon - 1 < size) return false;
  out = text.substr(colon + 1, size);
  text.remove_prefix(colon + 1 + size);
  return true;
}

// The live memberships' column back into shelf ids, in the order the memberships were made (none before any).
bool read_shelves(std::string_view text, std::vector<std::string>& out) {
  out.clear();
  struct Membership {
    std::optional<std::string_view> made;
    std::string_view shelf;
  };
  std::vector<Membership> memberships;
  while (!text.empty()) {
    Membership m;
    std::optional<std::string_view> shelf;
    if (!take_text(text, m.made) || !take_text(text, shelf) || !shelf) return false;
    m.shelf = *shelf;
    memberships.push_back(m);
  }
  std::stable_sort(memberships.begin(), memberships.end(),
                   [](const Membership& a, const Membership& b) { return a.made < b.made; });
  for (const auto& m : memberships) out.emplace_back(m.shelf);
  return true;
}

// The record of a row of BRELM_STREAM_COLUMNS, appended to `out`; a malformed row notes its fault.
void append_record(const Row& r, const std::string& data_root, PublicationSummary& s, std::string& out,
                   std::optional<std::string>& fault) {
  if (r.is_null(STORED_PATH) && !fault) fault = listing::NULL_STORED_PATH;
  if (r.integer(TIMELESS) != 0 && !fault) fault = listing::NULL_READ_TIME;
  JoinedColumns joined{r.text_view(STORED_PATH), std::nullopt, std::nullopt, r.integer(UNAVAILABLE) != 0};
  if (!r.is_null(READ_AT)) {
    joined.read_at = std::string(r.text_view(READ_AT));
    joined.progression = r.optional_real(PROGRESSION).value_or(0.0);
  }
  fill_publication_summary(r, std::move(joined), data_root, s, fault);
  if (!read_shelves(r.text_view(SHELVES), s.shelf_ids) && !fault) fault = "a shelf list that cannot be read";
  RecordCodec<PublicationSummary>::append(out, s);
}

// The listing's first `first_page` records from its read publications alone (FIRST_READ_SQL), or nothing when the
// library has read too few books for them to make the page.
LibraryResult<std::optional<std::vector<std::string>>> first_read_page(LibraryDatabase& db,
                                                                       const std::string& data_root,
                                                                       std::size_t first_page) {
  const auto most = static_cast<std::int64_t>(first_page) + FIRST_PAGE_SLACK;
  auto bounds = db.query_row(READ_BOUNDS_SQL, [](const Row& r) {
    return std::pair{r.optional_text(0), r.optional_text(1)};
  }, most);
  if (!bounds) return bounds.error();
  const auto& [position_bound, opening_bound] = *bounds;
  PublicationSummary s;
  std::optional<std::string> fault;
  std::vector<std::string> first;
  std::optional<std::string> last_read_at;
  auto read = db.for_each_row(
      FIRST_READ_SQL,
      [&](const Row& r) {
        first.emplace_back();
        append_record(r, data_root, s, first.back(), fault);
        last_read_at = r.optional_text(READ_AT);
      },
      position_bound, opening_bound, static_cast<std::int64_t>(first_page));
  if (!read) return read.error();
  if (fault) return LibraryError::database(*fault);
  // Every publication left out was read before the later bound: the page stands when its last record was read at
  // that time or later.
  const std::optional<std::string> bound = std::max(position_bound, opening_bound);
  if (first.size() < first_page || !last_read_at || (bound && *last_read_at < *bound))
    return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::move(first));
}

int stop_requested(void* token) { return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0; }

std::counting_semaphore<MOST_MADE_AT_ONCE>& making() {
  static std::counting_semaphore<MOST_MADE_AT_ONCE> slots(MOST_MADE_AT_ONCE);
  return slots;
}

}  // namespace

std::mutex& one_in_memory_at_a_time() {
  static std::mutex reading;
  return reading;
}

void StreamedListing::end_first(std::optional<LibraryError> error) {
  {
    std::lock_guard lock(first_mutex_);
    if (first_done_) return;
    first_done_ = true;
    first_error_ = std::move(error);
  }
  first_ready_.notify_all();
}

void StreamedListing::fail(LibraryError error) {
  end_first(error);
  index_->finish(std::move(error));
}

bool StreamedListing::first_page_differs() const {
  std::lock_guard lock(first_mutex_);
  if (!first_known_) return false;
  auto entries = index_->entries(0, first_.size());
  if (!entries || entries->size() != first_.size()) return true;
  for (std::size_t i = 0; i < first_.size(); ++i)
    if (!((*entries)[i].digest == digest_of(first_[i]))) return true;
  return false;
}

void StreamedListing::make_in_memory(const AppState& state, std::size_t first_page, std::size_t most_bytes,
                                     std::stop_token stop) {
  // The first page from the read publications alone, while the whole listing is read: a caller takes it at once.
  if (first_page > 0) {
    if (auto db = open_connection(state); db && db->execute_batch("BEGIN")) {
      auto page = first_read_page(*db, state.data_root.native(), first_page);
      (void)db->execute_batch("COMMIT");
      if (page && *page) {
        std::lock_guard lock(first_mutex_);
        first_ = std::move(**page);
        first_known_ = true;
      }
    }
  }
  end_first(std::nullopt);
  std::unique_lock one_at_a_time(one_in_memory_at_a_time());
  ListingSpread spread;
  spread.most_bytes = most_bytes;
  auto file = list_publication_summaries_file(state, spread);
  if (!file && file.error().detail() == LISTING_TOO_LARGE) {
    one_at_a_time.unlock();
    startup_trace("library listing too large for memory: streamed");
    auto db = open_stream_connection(state);
    if (!db) return fail(db.error());
    proceed();
    return make(std::move(*db), state.data_root.native(), 0, std::move(stop));
  }
  if (!file) return fail(file.error());
  // Its records and the commas between them, as a streamed listing counts its text (not the brackets). The file
  // takes the place of the empty one before any of its records is published (the index publishes a block at a
  // time as it is filled).
  text_bytes_.store(file->count() == 0 ? 0 : file->text_bytes() - 2);
  text_ = std::move(*file).take_file();
  const std::vector<RecordDigest> digests = file->take_digests();
  for (std::size_t i = 0; i < file->count(); ++i) {
    const auto [begin, end] = file->span(i);
    if (auto added = index_->add({begin, end, digests[i]}); !added) return fail(added.error());
  }
  if (auto published = index_->publish(); !published) return fail(published.error());
  // The first page came from another read: one that the library changed since is not followed by this listing's
  // pages (the caller starts again).
  if (first_page_differs()) return fail(LibraryError::other(LISTING_PAGE_EXPIRED));
  startup_trace("library listing made in memory");
  index_->finish(std::nullopt);
}

LibraryResult<LibraryDatabase> StreamedListing::open_stream_connection(const AppState& state) {
  auto db = open_listing_connection(state);
  if (!db) return db.error();
  // SQLite's sorter holds as much as the page cache in memory and writes the rest to temporary files, never to
  // memory. A scan reads each page once and the lookups of the stored files and positions go by small indexes, so
  // a smaller cache than the listing connection's costs little.
  if (auto cache = db->set_pragma("cache_size", STREAM_CACHE); !cache) return cache.error();
  if (auto temp = db->set_pragma("temp_store", "FILE"); !temp) return temp.error();
  return db;
}

LibraryResult<std::shared_ptr<StreamedListing>> StreamedListing::start(const AppState& state,
                                                                       std::size_t first_page,
                                                                       std::size_t in_memory_bytes) {
  bool in_memory = false;
  if (in_memory_bytes != 0) {
    auto db = open_connection(state);
    if (!db) return db.error();
    auto books = db->query_row(BOOKS_SQL, [](const Row& r) { return r.integer(0); });
    if (!books) return books.error();
    in_memory = *books <= static_cast<std::int64_t>(IN_MEMORY_BOOKS);
  }
  std::optional<LibraryDatabase> db;
  if (!in_memory) {
    auto opened = open_stream_connection(state);
    if (!opened) return opened.error();
    db.emplace(std::move(*opened));
  }
  auto text = open_scratch_file(state.data_root);
  if (!text) return text.error();
  auto index = ListingIndex::create(state.data_root);
  if (!index) return index.error();
  std::shared_ptr<StreamedListing> listing(new StreamedListing(std::move(*text), std::move(*index)));
  listing->first_asked_ = first_page;
  StreamedListing* self = listing.get();
  if (in_memory) {
    listing->maker_ = std::jthread([self, state, first_page, in_memory_bytes](std::stop_token stop) {
      self->make_in_memory(state, first_page, in_memory_bytes, std::move(stop));
    });
    return listing;
  }
  listing->maker_ = std::jthread([self, db = std::move(*db), root = state.data_root.native(),
                                  first_page](std::stop_token stop) mutable {
    self->make(std::move(db), std::move(root), first_page, std::move(stop));
  });
  return listing;
}

StreamedListing::~StreamedListing() {
  maker_.request_stop();
  if (maker_.joinable()) maker_.join();
}

void StreamedListing::make(LibraryDatabase db, std::string data_root, std::size_t first_page, std::stop_token stop) {
  // A listing no longer wanted while it waits for its turn is not made.
  while (!making().try_acquire_for(std::chrono::milliseconds(50)))
    if (stop.stop_requested()) {
      const LibraryError stopped = LibraryError::other("the listing was dropped before it was made");
      index_->finish(stopped);
      {
        std::lock_guard lock(first_mutex_);
        first_done_ = true;
        first_error_ = stopped;
      }
      first_ready_.notify_all();
      return;
    }
  struct Release {
    ~Release() { making().release(); }
  } release;
  ::sqlite3_progress_handler(db.handle(), STOP_CHECK_STEPS, stop_requested, &stop);
  PublicationSummary s;
  std::optional<std::string> fault;
  // One snapshot for both statements.
  if (auto begun = db.execute_batch("BEGIN"); !begun) return fail(begun.error());
  if (first_page > 0) {
    // From the read books alone where they make the page, else from a bounded sort of the whole library.
    auto from_read = first_read_page(db, data_root, first_page);
    if (!from_read) return fail(from_read.error());
    std::vector<std::string> first = from_read->value_or(std::vector<std::string>());
    auto read = *from_read ? LibraryResult<void>() : db.for_each_row(
        FIRST_SQL,
        [&](const Row& r) {
          first.emplace_back();
          append_record(r, data_root, s, first.back(), fault);
        },
        static_cast<std::int64_t>(first_page) + FIRST_PAGE_SLACK, static_cast<std::int64_t>(first_page));
    if (!read) return fail(read.error());
    if (fault) return fail(LibraryError::database(*fault));
    bool known = from_read->has_value() || first.size() == first_page;
    if (!known) {
      auto all = db.query_row(FIRST_SHORT_SQL, [](const Row& r) { return r.integer(0) != 0; },
                              static_cast<std::int64_t>(first_page) + FIRST_PAGE_SLACK);
      if (!all) return fail(all.error());
      known = *all;
    }
    {
      std::lock_guard lock(first_mutex_);
      if (known) first_ = std::move(first);
      first_known_ = known;
    }
    end_first(std::nullopt);
  }
  {
    std::unique_lock lock(first_mutex_);
    proceeding_.wait_for(lock, stop, WAITS_FOR_CALLER, [&] { return proceed_; });
  }
  if (stop.stop_requested()) return fail(LibraryError::other("the listing was dropped before it was made"));
  std::string buffer;
  buffer.reserve(TEXT_BUFFER + 8192);
  std::uint64_t written = 0;  // bytes of text in the file
  std::size_t count = 0;
  std::optional<LibraryError> error;
  auto flush = [&] {
    if (buffer.empty() || error) return;
    if (const int failed = write_all(::fileno(text_.get()), buffer, written); failed != 0) {
      error = LibraryError::io(std::error_code(failed, std::generic_category()));
      return;
    }
    written += buffer.size();
    buffer.clear();
    text_bytes_.store(written);
  };
  auto read = db.for_each_row(WHOLE_SQL, [&](const Row& r) {
    if (error || fault) return;
    if (count > 0) buffer.push_back(',');
    const std::uint64_t begin = written + buffer.size();
    append_record(r, data_root, s, buffer, fault);
    const std::uint64_t end = written + buffer.size();
    const std::string_view record(buffer.data() + (begin - written), static_cast<std::size_t>(end - begin));
    if (auto added = index_->add({begin, end, digest_of(record)}); !added) error = added.error();
    ++count;
    if (buffer.size() >= TEXT_BUFFER || count % PUBLISHED_EVERY == 0) {
      flush();
      if (!error && !fault)
        if (auto published = index_->publish(); !published) error = published.error();
    }
  });
  flush();
  (void)db.execute_batch("COMMIT");
  if (!read) return fail(read.error());
  if (fault) return fail(LibraryError::database(*fault));
  if (error) return fail(*error);
  if (auto published = index_->publish(); !published) return fail(published.error());
  if (first_page_differs()) return fail(LibraryError::other(LISTING_PAGE_EXPIRED));
  end_first(std::nullopt);
  index_->finish(std::nullopt);
}

LibraryResult<std::string> StreamedListing::read(std::uint64_t from, std::uint64_t to) const {
  std::string text(static_cast<std::size_t>(to - from), '\0');
  auto read = read_written(::fileno(text_.get()), from, text.data(), text.size());
  if (!read) return read.error();
  return text;
}

void StreamedListing::proceed() const {
  {
    std::lock_guard lock(first_mutex_);
    proceed_ = true;
  }
  proceeding_.notify_all();
}

LibraryResult<StreamedListing::Records> StreamedListing::records(std::size_t first, std::size_t limit) const {
  proceed();
  if (limit == 0) return Records{"[]", 0};
  if (first == 0) {
    // The first page's own statement answers before the whole listing is ordered.
    std::unique_lock lock(first_mutex_);
    first_ready_.wait(lock, [&] { return first_done_; });
    if (first_error_) return *first_error_;
    // It holds the page when it holds as many as asked, or fewer than it asked for (then that is the library).
    if (first_known_ && (limit <= first_.size() || first_.size() < first_asked_)) {
      Records page{"[", std::min(limit, first_.size())};
      for (std::size_t i = 0; i < page.count; ++i) {
        if (i > 0) page.json.push_back(',');
        page.json += first_[i];
      }
      page.json.push_back(']');
      return page;
    }
  }
  auto in = index_->wait_for(first + limit);
  if (!in) return in.error();
  if (first >= *in) return Records{"[]", 0};
  const std::size_t last = std::min(*in, first + limit) - 1;
  auto from = index_->entry(first);
  if (!from) return from.error();
  auto to = index_->entry(last);
  if (!to) return to.error();
  auto text = read(from->begin, to->end);
  if (!text) return text.error();
  Records page{std::string(), last + 1 - first};
  page.json.reserve(text->size() + 2);
  page.json.push_back('[');
  page.json += *text;
  page.json.push_back(']');
  return page;
}

std::optional<std::string> StreamedListing::record(std::size_t index) const {
  proceed();
  auto entry = index_->entry(index);
  if (!entry) return std::nullopt;
  auto text = read(entry->begin, entry->end);
  if (!text) return std::nullopt;
  return std::move(*text);
}

LibraryResult<std::string> StreamedListing::whole() const {
  proceed();
  auto count = index_->wait_finished();
  if (!count) return count.error();
  if (*count == 0) return std::string("[]");
  // The records lie one after another from the first one's place (an in-memory listing's file opens with a
  // bracket before it).
  auto first = index_->entry(0);
  if (!first) return first.error();
  auto last = index_->entry(*count - 1);
  if (!last) return last.error();
  auto text = read(first->begin, last->end);
  if (!text) return text.error();
  return "[" + *text + "]";
}

}  // namespace brelm
