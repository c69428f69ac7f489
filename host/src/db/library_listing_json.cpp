// The listing command's answer: the whole library as the JSON text of its `PublicationSummary` records, written
// straight from the statements' columns. No record is built: each publication's object goes into one of a few
// large buffers as its row is read (with its sort texts after it), only small keys are sorted, and the objects are
// then copied once into the answer in display order. The text is byte for byte what writing the records of
// `list_publication_summaries` would give (tests compare the two on varied libraries).
//
// A large library is read by a few threads at once, each on a connection of its own: the memberships, reading
// positions and stored files beside the publications, which are read in ranges of rowids (as many as there are
// cores, up to four), each range written by a thread of its own and then, once the other tables are in, joined to
// them and sorted by it. On two cores there are two threads and two connections: each reads some of the other
// tables first, then both read the publications in small steps of rowids from either end until they meet. The
// sorted ranges are merged and the objects copied into the answer by the same threads, each into its own stretch
// of it. The connections do not share one read snapshot, so the data version is compared before and after: a
// library changed meanwhile is read again in one scan, as a small one always is.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "db/library_listing.hpp"
#include "db/listing_file.hpp"
#include "db/listing_jobs.hpp"
#include "db/listing_json_objects.hpp"
#include "platform/cores.hpp"
#include "platform/memory_pages.hpp"

namespace brelm {
namespace {

using namespace listing;

// Four scans of a large library end well before the small statements they wait for (those, the memberships' sort
// above all, are the longest stretch): more would only add connections and threads.
constexpr unsigned MOST_PARTS = 4;

// The steps two ranges are read in on two cores: small enough that the threads meet within a few milliseconds of
// each other, few enough that starting each costs nothing to speak of.
constexpr std::uint64_t STEPS_OF_TWO_RANGES = 32;

// The buffer each thread writes a listing going into a file through.
constexpr std::size_t FILE_BUFFER = std::size_t{1} << 20;

// The joins' tables beside their texts, at most, for each publication they are sized for.
constexpr std::size_t JOIN_BYTES_PER_ROW = 96;

// How many objects ahead of the one copied the copy asks for the memory of the next ones.
constexpr std::size_t AHEAD = 16;

// The longest text a progress takes (the shortest round-trip form of a double).
constexpr std::size_t JOINED_NUMBER_ROOM = 24;

// Sets aside room for `size` bytes, asking for large pages where the room is large: such a buffer is written
// whole, and one fault per large page costs far less than one per small page.
void reserve_large(std::string& text, std::size_t size) {
  text.reserve(size);
  prefer_large_pages_for(text);
}

// The bytes a read in memory may still set aside, shared by its threads; once it is spent the read is given up.
class ReadBudget {
 public:
  explicit ReadBudget(std::size_t most) : most_(most) {}
  // Sets aside `bytes` when they fit (always without a bound); false, and the read given up, when not.
  bool take(std::size_t bytes) {
    if (most_ == 0) return true;
    if (held_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= most_) return true;
    spent_.store(true, std::memory_order_relaxed);
    return false;
  }
  bool spent() const { return spent_.load(std::memory_order_relaxed); }

 private:
  const std::size_t most_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> spent_{false};
};

// The buffers the objects are written into. A publication's text never spans two buffers: each row asks for the
// most its text can take, and a buffer without that much room left is closed (it is never grown, which would copy
// it). The buffers are not cleared first: only what the rows wrote is read.
class Chunks {
 public:
  static constexpr std::size_t SIZE = std::size_t{8} << 20;
  static constexpr std::size_t STRETCH = std::size_t{1} << 20;
  // Buffers start and end on a large page's bounds, so that all of each can be mapped in large pages.
  static constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

  // Where a row's text of at most `size` bytes goes, at the end of the last buffer; `wrote` then says where it ends.
  // Nothing when a new buffer would take the read past its bound (see `count_into`).
  char* room(std::size_t size) {
    if (chunks_.empty() || chunks_.back().size + size > chunks_.back().capacity) {
      const std::size_t capacity = (std::max(SIZE, size) + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
      if (budget_ && !budget_->take(capacity)) return nullptr;
      Buffer data(static_cast<char*>(::operator new[](capacity, std::align_val_t{LARGE_PAGE})));
      prefer_large_pages(data.get(), capacity);
      chunks_.push_back({std::move(data), 0, capacity, 0});
    }
    Chunk& chunk = chunks_.back();
    // The pages ahead are mapped in a stretch at a time, which costs less than a fault for each.
    while (chunk.size + size > chunk.mapped && chunk.mapped < chunk.capacity) {
      map_in_for_writing(chunk.data.get() + chunk.mapped, std::min(STRETCH, chunk.capacity - chunk.mapped));
      chunk.mapped += STRETCH;
    }
    return chunk.data.get() + chunk.size;
  }
  void wrote(const char* end) { chunks_.back().size = static_cast<std::size_t>(end - chunks_.back().data.get()); }

  // Counts every buffer against `budget` from here on.
  void count_into(ReadBudget* budget) { budget_ = budget; }

  std::uint32_t last() const { return static_cast<std::uint32_t>(chunks_.size() - 1); }
  std::size_t last_size() const { return chunks_.back().size; }
  const char* operator[](std::uint32_t i) const { return chunks_[i].data.get(); }

 private:
  struct Free {
    void operator()(char* data) const { ::operator delete[](data, std::align_val_t{LARGE_PAGE}); }
  };
  using Buffer = std::unique_ptr<char[], Free>;
  struct Chunk {
    Buffer data;
    std::size_t size;
    std::size_t capacity;
    std::size_t mapped;  // how much of it is mapped in
  };
  std::vector<Chunk> chunks_;
  ReadBudget* budget_ = nullptr;
};

// Where a listed publication's text lies (the pieces of its JSON object, then its id, creation time and stored
// file's id as stored) and, once joined, its reading position, stored file and shelf list, the JSON values these
// give and the size of its whole object. The progress is kept as its text; the source path and the read time are
// written into the answer straight from the tables that hold them, but for the few that need escaping or that the
// join refuses, whose JSON values lie one after the other in the scan's `escaped` text.
struct Listed {
  std::size_t offset;
  ObjectWriter::Pieces pieces;
  std::uint32_t chunk;
  std::uint32_t id_size;
  std::uint32_t created_size;
  std::uint32_t asset_size;
  std::uint32_t position = TextIndex::NONE;
  std::uint32_t file = TextIndex::NONE;
  std::uint32_t shelves = TextIndex::NONE;
  bool path_kept = false;  // written from the file table
  bool read_at_kept = false;  // written from the positions (an unread publication's is null)
  std::uint8_t progress_size = 0;
  char progress[JOINED_NUMBER_ROOM];
  std::size_t escaped_offset = 0;
  std::size_t path_size = 0;
  std::size_t read_at_size = 0;
  std::size_t object_size = 0;

  std::size_t json_size() const { return pieces.head + pieces.middle + pieces.tail; }
};

// One scan of the publications: a range of rowids (or the whole table) and what it wrote.
struct Part {
  std::int64_t first_rowid = std::numeric_limits<std::int64_t>::min();
  std::int64_t last_rowid = std::numeric_limits<std::int64_t>::max();
  bool whole = true;
  std::size_t expected_rows = 0;  // the width of its range, which holds about as many rows
  Chunks chunks;
  std::vector<Listed> listed;
  std::vector<ListingKey> keys;  // of the publications with a stored file, in display order once joined
  std::string escaped;
  std::vector<std::pair<std::uint32_t, std::string>> faults;  // the first fault of each malformed row, in order
  std::string scratch;  // for a text that needs escaping
  std::optional<LibraryError> error;
  // Where the rows of each step it read lie in `listed`, for a range read in steps (see `list_in_parts`), which
  // may come in out of table order; none when `listed` is in table order.
  struct Span {
    std::size_t step;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Span> spans;
  std::size_t joined = 0;  // how many of `listed` are joined to the positions and stored files
  std::size_t shelved = 0;  // and to their shelf lists
  std::size_t object_bytes = 0;  // the sizes of its listed objects, each with a comma, once joined
  ReadBudget* budget = nullptr;  // what the whole read may still hold, where it is bounded

  std::string_view text(const Listed& l) const {
    return std::string_view(chunks[l.chunk] + l.offset, l.json_size() + l.id_size + l.created_size + l.asset_size);
  }
  std::string_view after_object(const Listed& l) const { return text(l).substr(l.json_size()); }
  std::string_view id(const Listed& l) const { return after_object(l).substr(0, l.id_size); }
  std::string_view created_at(const Listed& l) const { return after_object(l).substr(l.id_size, l.created_size); }
  std::string_view asset_id(const Listed& l) const {
    return after_object(l).substr(l.id_size + l.created_size, l.asset_size);
  }
};

// One read of the listing: on the caller's connection when the listing runs in one scan, else on a connection of
// the job's own.
template <class Read>
void read_on(const AppState& state, LibraryDatabase* serial, std::optional<LibraryError>& error, Read read) {
  if (serial) {
    if (auto done = read(*serial); !done) error = done.error();
    return;
  }
  auto db = open_listing_connection(state);
  if (!db) {
    error = db.error();
    return;
  }
  if (auto done = read(*db); !done) error = done.error();
}

LibraryResult<void> read_positions(LibraryDatabase& db, Positions& positions, std::optional<std::string>& fault) {
  // A column's type is asked only when it has no text, which only NULL lacks.
  return db.for_each_row(POSITIONS_SQL, [&](const Row& r) {
    const std::string_view read_at = r.text_view(2);
    if (read_at.data() == nullptr && !fault && r.is_null(2)) fault = NULL_READ_TIME;
    positions.add(r.text_view(0), r.optional_real(1), read_at);
  });
}

LibraryResult<void> read_stored_files(LibraryDatabase& db, StoredFiles& files, std::optional<std::string>& fault) {
  return db.for_each_row(STORED_FILES_SQL, [&](const Row& r) {
    const std::string_view path = r.text_view(1);
    if (path.data() == nullptr && !fault && r.is_null(1)) fault = NULL_STORED_PATH;
    files.add(r.text_view(0), path, r.integer(2) != 0);
  });
}

// A range of rowids, both ends included.
using Step = std::pair<std::int64_t, std::int64_t>;

// Reads the part's range, or the given step of it, into the part.
LibraryResult<void> scan_publications(LibraryDatabase& db, Part& part, const ObjectWriter& writer,
                                      const Step* step = nullptr) {
  if (part.budget && part.budget->spent()) return {};
  // A read past its bound stops here: SQLite's step then ends the statement (and whatever else this connection
  // runs) with an error the read gives up on.
  auto give_up = [&] {
    if (part.budget) part.budget->take(std::numeric_limits<std::size_t>::max() / 2);
    ::sqlite3_interrupt(db.handle());
  };
  // Sized once instead of grown (each growth is a copy into fresh memory); the rowids of a range are mostly used.
  if (part.listed.capacity() == 0) {
    // Its places and keys, counted at once against the bound.
    if (part.budget && !part.budget->take(part.expected_rows * (sizeof(Listed) + sizeof(ListingKey)))) {
      give_up();
      return {};
    }
    part.listed.reserve(part.expected_rows);
    prefer_large_pages_for(part.listed);
  }
  auto visit = [&](const Row& r) {
    if (part.budget && part.budget->spent()) return give_up();
    std::optional<std::string> fault;
    const ObjectWriter::Columns c = ObjectWriter::read(r, fault);
    char* const start = part.chunks.room(writer.room(c) + c.id.size() + c.created_at.size() + c.asset_id.size());
    if (!start) return give_up();
    if (fault) part.faults.emplace_back(static_cast<std::uint32_t>(part.listed.size()), std::move(*fault));
    char* out = nullptr;
    const ObjectWriter::Pieces pieces = writer.write(start, c, part.scratch, out);
    out = put(out, c.id);
    out = put(out, c.created_at);
    out = put(out, c.asset_id);
    part.chunks.wrote(out);
    part.listed.push_back({part.chunks.last_size() - static_cast<std::size_t>(out - start), pieces,
                           part.chunks.last(), static_cast<std::uint32_t>(c.id.size()),
                           static_cast<std::uint32_t>(c.created_at.size()),
                           static_cast<std::uint32_t>(c.asset_id.size())});
  };
  if (step) return db.for_each_row(PUBLICATIONS_RANGE_SQL, visit, step->first, step->second);
  if (part.whole) return db.for_each_row(PUBLICATIONS_SQL, visit);
  return db.for_each_row(PUBLICATIONS_RANGE_SQL, visit, part.first_rowid, part.last_rowid);
}

// Visits the indexes of a part's `listed` in table order.
template <class Visit>
void in_table_order(const Part& part, Visit visit) {
  if (part.spans.empty()) {
    for (std::size_t i = 0; i < part.listed.size(); ++i) visit(i);
    return;
  }
  std::vector<Part::Span> spans = part.spans;
  std::sort(spans.begin(), spans.end(), [](const Part::Span& a, const Part::Span& b) { return a.step < b.step; });
  for (const Part::Span& span : spans)
    for (std::size_t i = span.begin; i < span.end; ++i) visit(i);
}

// The rank of a part's listed row in table order among the part's rows (its step first, where it was read in
// steps).
std::pair<std::size_t, std::size_t> table_rank(const Part& part, std::size_t row) {
  for (const Part::Span& span : part.spans)
    if (row >= span.begin && row < span.end) return {span.step, row};
  return {0, row};
}

// A listed key's place in table order among all the parts' rows: the parts' ranges (or steps, where two ranges are
// read in steps) follow one another in rowid order.
std::array<std::size_t, 3> table_order(const Part& part, const ListingKey& key) {
  const auto [step, row] = table_rank(part, key.index);
  return {key.part, step, row};
}

// What the scans are joined to, once it is read.
struct Gathered {
  const Memberships& memberships;
  const Positions& positions;
  const StoredFiles& files;
  const JoinedPathWriter& paths;
};

// Joins the rows a scan has read since its last join to the stored files and positions; a publication whose
// stored file is missing is left out, as the SQL join would.
void join_rows(Part& part, std::uint8_t number, const Gathered& gathered) {
  std::size_t file_hint = 0, position_hint = 0;
  if (part.keys.capacity() == 0) {
    part.keys.reserve(std::max(part.listed.size(), part.expected_rows));
    prefer_large_pages_for(part.keys);
  }
  for (std::size_t i = std::exchange(part.joined, part.listed.size()); i < part.listed.size(); ++i) {
    Listed& l = part.listed[i];
    l.file = gathered.files.find(part.asset_id(l), file_hint);
    if (l.file == TextIndex::NONE) continue;
    l.position = gathered.positions.find(part.id(l), position_hint);
    l.escaped_offset = part.escaped.size();
    // An unread publication's progress is 0 (what the conversion would give, at a fraction of its cost).
    const double progression = gathered.positions.progression(l.position);
    if (l.position == TextIndex::NONE) {
      l.progress[0] = '0';
      l.progress_size = 1;
    } else if (std::isfinite(progression)) {
      l.progress_size = static_cast<std::uint8_t>(
          std::to_chars(l.progress, l.progress + sizeof l.progress, progression).ptr - l.progress);
    } else {
      std::memcpy(l.progress, "null", 4);
      l.progress_size = 4;
    }
    // The stored file's path is the empty text where the join refuses it.
    const std::string_view path = gathered.files.relative_path(l.file);
    l.path_kept = JoinedPathWriter::keeps(path);
    if (l.path_kept) {
      l.path_size = gathered.paths.kept_size(path);
    } else {
      if (!gathered.paths.write(part.escaped, path)) part.escaped += "\"\"";
      l.path_size = part.escaped.size() - l.escaped_offset;
    }
    const std::string_view read_at = gathered.positions.read_at(l.position);
    if (l.position == TextIndex::NONE) {
      l.read_at_size = 4;
    } else {
      l.read_at_kept = is_plain_json_text(read_at);
      if (l.read_at_kept) {
        l.read_at_size = read_at.size() + 2;
      } else {
        const std::size_t before = part.escaped.size();
        append_json_string(part.escaped, read_at);
        l.read_at_size = part.escaped.size() - before;
      }
    }
    l.object_size = l.json_size() + l.progress_size + l.path_size + l.read_at_size + ObjectWriter::SHELVES_KEY.size() +
                    ObjectWriter::file_tail(gathered.files.unavailable(l.file)).size();
    part.keys.push_back(listing_key(l.position != TextIndex::NONE, read_at, part.created_at(l), i, number));
  }
}

void sort_part(Part& part, const Gathered& gathered) {
  sort_in_display_order(part.keys, [&](const ListingKey& key) {
    const Listed& l = part.listed[key.index];
    return SortTexts{gathered.positions.read_at(l.position), part.created_at(l), part.id(l)};
  }, [&](const ListingKey& key) { return table_order(part, key); });
}

// Which shelf lists a join has found, and whether one was found twice.
struct FoundLists {
  std::vector<std::atomic<std::uint8_t>> found;
  std::atomic<bool> twice{false};
};

// The shelf lists of the rows joined since the last call: they are read beside everything else and usually come
// in last.
void join_shelves(Part& part, const Memberships& memberships, FoundLists& lists) {
  std::size_t hint = 0;
  for (std::size_t i = std::exchange(part.shelved, part.joined); i < part.joined; ++i) {
    Listed& l = part.listed[i];
    if (l.file == TextIndex::NONE) continue;
    l.shelves = memberships.find(part.id(l), hint);
    l.object_size += memberships.json_size(l.shelves);
    part.object_bytes += l.object_size + 1;
    if (l.shelves != TextIndex::NONE && lists.found[l.shelves].exchange(1, std::memory_order_relaxed))
      lists.twice.store(true, std::memory_order_relaxed);
  }
}

// The scans in rowid ranges of about equal width, at most `most` of them and each at least `rows_per_part` wide;
// the first and last are open-ended, so a row added meanwhile is in one of them.
LibraryResult<std::vector<Part>> plan_parts(LibraryDatabase& db, unsigned most, std::uint64_t rows_per_part) {
  std::vector<Part> parts(1);
  if (most <= 1) return parts;
  auto bounds = db.query_row(PUBLICATION_ROWIDS_SQL, [](const Row& r) {
    return std::pair{r.optional_integer(0), r.optional_integer(1)};
  });
  if (!bounds) return bounds.error();
  const auto [first, last] = *bounds;
  if (!first || !last || *last < *first) return parts;
  const std::uint64_t width = static_cast<std::uint64_t>(*last) - static_cast<std::uint64_t>(*first);
  // No more ranges than rowids, so that each range starts after the one before.
  const std::uint64_t count =
      std::min({std::uint64_t{most}, width / std::max<std::uint64_t>(rows_per_part, 1) + 1, width});
  if (count <= 1) return parts;
  // Where range k starts, from the first rowid: k / count of the width, without overflow at any rowids.
  auto start = [&](std::uint64_t k) { return width / count * k + width % count * k / count; };
  auto rowid = [&](std::uint64_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(*first) + offset);
  };
  parts.resize(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    Part& part = parts[k];
    part.whole = false;
    // Rowids are mostly dense; where they are not, no more than a large library's share is set aside.
    part.expected_rows = static_cast<std::size_t>(std::min<std::uint64_t>(width / count + 1, 1 << 20));
    if (k > 0) part.first_rowid = rowid(start(k));
    if (k + 1 < count) part.last_rowid = rowid(start(k + 1) - 1);
  }
  return parts;
}

// The whole table in `most` steps of about equal width (fewer where there are fewer rowids), in rowid order; the
// first and last are open-ended. None when the table is empty.
LibraryResult<std::vector<Step>> plan_steps(LibraryDatabase& db, std::uint64_t most) {
  auto bounds = db.query_row(PUBLICATION_ROWIDS_SQL, [](const Row& r) {
    return std::pair{r.optional_integer(0), r.optional_integer(1)};
  });
  if (!bounds) return bounds.error();
  std::vector<Step> steps;
  const auto [first, last] = *bounds;
  if (!first || !last || *last < *first) return steps;
  const std::uint64_t width = static_cast<std::uint64_t>(*last) - static_cast<std::uint64_t>(*first);
  const std::uint64_t count = std::max<std::uint64_t>(std::min(most, width), 1);
  auto rowid = [&](std::uint64_t k) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(*first) + width / count * k +
                                     width % count * k / count);
  };
  for (std::uint64_t k = 0; k < count; ++k)
    steps.emplace_back(k == 0 ? std::numeric_limits<std::int64_t>::min() : rowid(k),
                       k + 1 == count ? std::numeric_limits<std::int64_t>::max() : rowid(k + 1) - 1);
  return steps;
}

struct CountDown {
  std::latch& latch;
  ~CountDown() { latch.count_down(); }
};

// The listing in at most `most` scans; none when the library changed while several connections read it (the
// connection is then left open for another try, else it may be closed before the answer is done). With `into` the
// text goes into that file, a stretch of it at a time, and the answer is empty.
std::optional<LibraryResult<std::string>> list_in_parts(const AppState& state,
                                                        std::optional<LibraryDatabase>& connection, unsigned most,
                                                        const ListingSpread& spread, ListingFile* into) {
  LibraryDatabase& db = *connection;
  const std::uint64_t rows_per_part = spread.rows_per_part;
  auto planned = plan_parts(db, most, rows_per_part);
  if (!planned) return LibraryResult<std::string>(planned.error());
  std::vector<Part>& parts = *planned;
  ReadBudget budget(spread.most_bytes);
  if (spread.most_bytes != 0)
    for (Part& part : parts) {
      part.budget = &budget;
      part.chunks.count_into(&budget);
    }
  const bool threads = parts.size() > 1;
  LibraryDatabase* serial = threads ? nullptr : &db;
  std::optional<std::int64_t> version;
  if (threads) {
    auto read = data_version(db);
    if (!read) return std::nullopt;
    version = *read;
  }

  Memberships memberships;
  Positions positions;
  StoredFiles files;
  std::optional<LibraryError> memberships_error, positions_error, files_error;
  std::optional<std::string> positions_fault, files_fault;
  std::latch files_and_positions_read(2);
  std::latch memberships_read(1);
  const JoinedPathWriter paths(state.data_root.native());
  const ObjectWriter writer(paths);
  const Gathered gathered{memberships, positions, files, paths};
  std::vector<ListingKey> order;
  std::string answer;
  std::optional<LibraryDatabase> second;  // the second thread's connection, where there are two
  FoundLists found_lists;
  // Declared after everything its threads use, so that they are joined before any of it goes.
  Jobs jobs(threads);

  // A library mostly has a stored file for each publication and not many more positions or shelf lists: their
  // tables are sized for as many as the ranges expect.
  std::size_t expected_rows = 0;
  for (const Part& part : parts) expected_rows += part.expected_rows;
  auto read_memberships = [&](LibraryDatabase& c) {
    memberships.reserve(expected_rows);
    auto read = c.for_each_row(MEMBERSHIPS_SQL, [&](const Row& r) { memberships.add(r.text_view(0), r.text_view(1)); });
    found_lists.found = std::vector<std::atomic<std::uint8_t>>(memberships.list_count());
    return read;
  };
  auto read_positions_job = [&](LibraryDatabase& c) { return read_positions(c, positions, positions_fault); };
  auto read_files_job = [&](LibraryDatabase& c) { return read_stored_files(c, files, files_fault); };
  positions.reserve(expected_rows);
  files.reserve(expected_rows);

  auto scan = [&](std::size_t k, LibraryDatabase* connection) {
    Part& part = parts[k];
    read_on(state, connection, part.error,
            [&](LibraryDatabase& c) { return scan_publications(c, part, writer); });
  };
  auto join = [&](std::size_t k) {
    Part& part = parts[k];
    files_and_positions_read.wait();
    join_rows(part, static_cast<std::uint8_t>(k), gathered);
    sort_part(part, gathered);
    memberships_read.wait();
    join_shelves(part, memberships, found_lists);
  };

  if (threads && parts.size() == 2) {
    // On two cores, two threads with two connections: more would only take turns on them, each turn costing the
    // others their caches, and each connection reads the pages it needs anew. One thread reads the memberships
    // first, the other the positions and stored files (which the joins need); then both read the publications in
    // small steps of rowids, one from the first step up and the other from the last down, until they meet, so
    // that whichever began later reads fewer and both come to their joins together.
    auto steps = plan_steps(db, STEPS_OF_TWO_RANGES);
    if (!steps) return LibraryResult<std::string>(steps.error());
    for (Part& part : parts) part.expected_rows = expected_rows;
    std::mutex claims;
    std::size_t low = 0, high = steps->size();
    auto read_steps = [&](std::size_t k, LibraryDatabase& c, bool upwards) {
      Part& part = parts[k];
      while (!part.error) {
        std::size_t step;
        {
          const std::lock_guard lock(claims);
          if (low >= high) return;
          step = upwards ? low++ : --high;
        }
        const std::size_t begin = part.listed.size();
        if (auto read = scan_publications(c, part, writer, &(*steps)[step]); !read) part.error = read.error();
        part.spans.push_back({step, begin, part.listed.size()});
        // Each step is joined as soon as what it is joined to is in: the thread that reads more rows then has
        // its joins behind it too, and the threads finish together.
        if (files_and_positions_read.try_wait()) {
          join_rows(part, static_cast<std::uint8_t>(k), gathered);
          if (memberships_read.try_wait()) join_shelves(part, memberships, found_lists);
        }
      }
    };
    jobs.start([&] {
      std::optional<LibraryDatabase>& own = second;
      {
        const CountDown positions_done{files_and_positions_read}, files_done{files_and_positions_read};
        auto opened = open_listing_connection(state);
        if (!opened) {
          positions_error = opened.error();
          return;
        }
        own.emplace(std::move(*opened));
        if (auto read = read_positions_job(*own); !read)
          positions_error = read.error();
        else if (auto files_read = read_files_job(*own); !files_read)
          files_error = files_read.error();
      }
      read_steps(1, *own, false);
      join(1);
    });
    {
      const CountDown done{memberships_read};
      if (auto read = read_memberships(db); !read) memberships_error = read.error();
    }
    read_steps(0, db, true);
    join(0);
  } else {
    jobs.start([&] {
      const CountDown done{memberships_read};
      read_on(state, serial, memberships_error, read_memberships);
    });
    jobs.start([&] {
      const CountDown done{files_and_positions_read};
      read_on(state, serial, positions_error, read_positions_job);
    });
    jobs.start([&] {
      const CountDown done{files_and_positions_read};
      read_on(state, serial, files_error, read_files_job);
    });
    for (std::size_t k = 1; k < parts.size(); ++k) jobs.start([&, k] {
        scan(k, nullptr);
        join(k);
      });
    scan(0, &db);
    join(0);
  }
  jobs.join();

  // What the joins hold (their texts and, at most, a few words a publication for their tables), then the display
  // order and each record's place and digest.
  std::size_t listed_count = 0;
  for (const Part& part : parts) listed_count += part.listed.size();
  budget.take(memberships.text_bytes() + positions.text_bytes() + files.text_bytes() +
              expected_rows * JOIN_BYTES_PER_ROW);
  budget.take(listed_count * (sizeof(ListingKey) + (into ? sizeof(std::uint64_t) + sizeof(RecordDigest) : 0)));
  if (!into) budget.take(std::accumulate(parts.begin(), parts.end(), std::size_t{0},
                                         [](std::size_t sum, const Part& part) { return sum + part.object_bytes; }));
  if (budget.spent()) return LibraryResult<std::string>(LibraryError::other(LISTING_TOO_LARGE));

  for (const auto* error : {&memberships_error, &positions_error, &files_error})
    if (*error) return LibraryResult<std::string>(**error);
  for (const Part& part : parts)
    if (part.error) return LibraryResult<std::string>(*part.error);
#ifdef BRELM_TEST_SEAMS
  if (threads && spread.after_parallel_reads) spread.after_parallel_reads();
#endif
  if (threads) {
    auto now = data_version(db);
    if (!now || *now != *version) return std::nullopt;
  }
  for (const auto* fault : {&positions_fault, &files_fault})
    if (*fault) return LibraryResult<std::string>(LibraryError::database(**fault));
  // Only a listed publication's fault counts: one without its stored file is not read. The first in table order
  // is the one reported.
  for (const Part& part : parts) {
    const std::string* first = nullptr;
    std::pair<std::size_t, std::size_t> first_rank{};
    for (const auto& [row, fault] : part.faults) {
      if (part.listed[row].file == TextIndex::NONE) continue;
      const auto rank = table_rank(part, row);
      if (!first || rank < first_rank) {
        first = &fault;
        first_rank = rank;
      }
    }
    if (first) return LibraryResult<std::string>(LibraryError::database(*first));
  }

  // A shelf list goes to the first publication in table order that names it, as the records' read takes it out
  // of its map (ids are unique, so only bytes stored under another type could meet twice, which the joins note).
  std::size_t count = 0;
  std::size_t total = 2;
  for (const Part& part : parts) {
    count += part.keys.size();
    total += part.object_bytes;
  }
  if (found_lists.twice.load()) {
    std::vector<std::uint8_t> taken(memberships.list_count(), 0);
    for (Part& part : parts)
      in_table_order(part, [&](std::size_t i) {
        Listed& l = part.listed[i];
        if (l.file != TextIndex::NONE && l.shelves != TextIndex::NONE && std::exchange(taken[l.shelves], 1)) {
          const std::size_t dropped = memberships.json_size(l.shelves) - memberships.json_size(TextIndex::NONE);
          l.object_size -= dropped;
          total -= dropped;
          l.shelves = TextIndex::NONE;
        }
      });
  }
  if (count > 0) --total;  // commas between the objects only
  if (!into) reserve_large(answer, total);

  // The sorted parts merged pairwise into two, then those two merged into display order in stretches of about
  // equal length, each on a thread of its own, which also sums the sizes of the objects in its stretch.
  auto texts = [&](const ListingKey& key) {
    const Part& part = parts[key.part];
    const Listed& l = part.listed[key.index];
    return SortTexts{positions.read_at(l.position), part.created_at(l), part.id(l)};
  };
  auto in_table = [&](const ListingKey& key) { return table_order(parts[key.part], key); };
  auto before = [&](const ListingKey& a, const ListingKey& b) { return listed_before(a, b, texts, in_table); };
  std::vector<std::vector<ListingKey>> runs;
  for (Part& part : parts) runs.push_back(std::move(part.keys));
  while (runs.size() > 2) {
    std::vector<std::vector<ListingKey>> merged((runs.size() + 1) / 2);
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2)
      jobs.start([&, r] {
        merged[r / 2].resize(runs[r].size() + runs[r + 1].size());
        std::merge(runs[r].begin(), runs[r].end(), runs[r + 1].begin(), runs[r + 1].end(), merged[r / 2].begin(),
                   before);
      });
    if (runs.size() % 2 == 1) merged.back() = std::move(runs.back());
    jobs.join();
    runs = std::move(merged);
  }
  runs.resize(2);
  const std::vector<ListingKey>& a = runs[0];
  const std::vector<ListingKey>& b = runs[1];
  order.reserve(count);
  prefer_large_pages_for(order);
  order.resize(count);
  const std::size_t stretches = parts.size();
  auto stretch_start = [&](std::size_t k) { return count * k / stretches; };
  std::vector<std::size_t> stretch_bytes(stretches, 0);
  auto prefetch_listed = [&](const ListingKey& key) {
    const Listed* l = &parts[key.part].listed[key.index];
    __builtin_prefetch(l);
    __builtin_prefetch(reinterpret_cast<const char*>(l) + sizeof(Listed) - 1);
  };
  auto prefetch_texts = [&](const ListingKey& key) {
    const Part& part = parts[key.part];
    const Listed& l = part.listed[key.index];
    const char* text = part.chunks[l.chunk] + l.offset;
    for (std::size_t at = 0; at < l.json_size(); at += 64) __builtin_prefetch(text + at);
    if (l.path_kept) __builtin_prefetch(files.relative_path(l.file).data());
    if (l.read_at_kept) __builtin_prefetch(positions.read_at(l.position).data());
  };
  auto merge_stretch = [&](std::size_t k) {
    // How many of `a` are among the first `d` of the merged order (the merge path's split at `d`).
    auto split = [&](std::size_t d) {
      std::size_t low = d > b.size() ? d - b.size() : 0, high = std::min(d, a.size());
      while (low < high) {
        const std::size_t i = (low + high) / 2;
        if (before(b[d - i - 1], a[i]))
          high = i;
        else
          low = i + 1;
      }
      return low;
    };
    const std::size_t from = stretch_start(k), to = stretch_start(k + 1);
    const std::size_t a_from = split(from), a_to = split(to);
    std::merge(a.begin() + a_from, a.begin() + a_to, b.begin() + (from - a_from), b.begin() + (to - a_to),
               order.begin() + from, before);
    for (std::size_t i = from; i < to; ++i) {
      if (i + AHEAD < to) prefetch_listed(order[i + AHEAD]);
      stretch_bytes[k] += parts[order[i].part].listed[order[i].index].object_size;
    }
    // The answer's pages are mapped in a share on each thread: sizing it below then only writes memory that is
    // there, where a single thread would take every page's fault (and its clearing) in turn.
    if (into) return;
    const std::size_t share_from = total * k / stretches, share_to = total * (k + 1) / stretches;
    map_in_for_writing(answer.data() + share_from, share_to - share_from);
  };
  for (std::size_t k = 1; k < stretches; ++k) jobs.start([&, k] { merge_stretch(k); });
  merge_stretch(0);
  jobs.join();
  // Closing a connection unmaps the pages it read, which takes a few milliseconds: done beside sizing the answer,
  // which only one thread can do.
  if (threads)
    jobs.start([&] {
      second.reset();
      connection.reset();
    });
  if (!into) {
    answer.resize(total);  // its room is set aside, so it does not move
    answer.front() = '[';
    answer.back() = ']';
  }
  // Where each object begins in the file, and its digest.
  std::vector<std::uint64_t> begins(into ? count : 0);
  std::vector<RecordDigest> digests(into ? count : 0);
  std::vector<std::optional<LibraryError>> write_errors(stretches);
  // Writes the object at `i` of the display order at `out`, and gives where it ends.
  auto write_object = [&](char* out, std::size_t i) {
    auto put = [](char* to, std::string_view text) {
      std::memcpy(to, text.data(), text.size());
      return to + text.size();
    };
    const Part& part = parts[order[i].part];
    const Listed& l = part.listed[order[i].index];
    const std::string_view object = part.text(l);
    const char* escaped = part.escaped.data() + l.escaped_offset;
    out = put(out, object.substr(0, l.pieces.head));
    out = put(out, std::string_view(l.progress, l.progress_size));
    out = put(out, object.substr(l.pieces.head, l.pieces.middle));
    if (l.path_kept) {
      out = paths.put_kept(out, files.relative_path(l.file));
    } else {
      out = put(out, std::string_view(escaped, l.path_size));
      escaped += l.path_size;
    }
    out = put(out, object.substr(l.pieces.head + l.pieces.middle, l.pieces.tail));
    if (l.position == TextIndex::NONE) {
      out = put(out, "null");
    } else if (l.read_at_kept) {
      *out++ = '"';
      out = put(out, positions.read_at(l.position));
      *out++ = '"';
    } else {
      out = put(out, std::string_view(escaped, l.read_at_size));
    }
    out = put(out, ObjectWriter::SHELVES_KEY);
    out = memberships.write(out, l.shelves);
    return put(out, ObjectWriter::file_tail(files.unavailable(l.file)));
  };
  auto copy = [&](std::size_t k) {
    // Each object is followed by a comma, but for the last, which the closing bracket follows.
    std::size_t at = 1;
    for (std::size_t j = 0; j < k; ++j) at += stretch_bytes[j] + (stretch_start(j + 1) - stretch_start(j));
    // Into a file, through a buffer of its own written out whenever the next object might not fit.
    std::string buffer;
    if (into) buffer.resize(FILE_BUFFER);
    char* const buffer_start = buffer.data();
    char* out = into ? buffer_start : answer.data() + at;
    auto flush = [&] {
      const std::size_t held = static_cast<std::size_t>(out - buffer_start);
      if (auto wrote = into->write_at(at, std::string_view(buffer_start, held)); !wrote && !write_errors[k])
        write_errors[k] = wrote.error();
      at += held;
      out = buffer_start;
    };
    const std::size_t end = stretch_start(k + 1);
    for (std::size_t i = stretch_start(k); i < end; ++i) {
      // The objects are read in display order, at random places: what the objects a few places on need is asked
      // for ahead (their records first, then, once those are in, their texts), so that the misses overlap.
      if (i + AHEAD < end) prefetch_listed(order[i + AHEAD]);
      if (i + AHEAD / 2 < end) prefetch_texts(order[i + AHEAD / 2]);
      if (into) {
        const std::size_t size = parts[order[i].part].listed[order[i].index].object_size;
        if (static_cast<std::size_t>(out - buffer_start) + size + 1 > buffer.size()) flush();
        // A record is bounded to a few kilobytes, far below the buffer; one larger still is written alone.
        std::string alone;
        if (size + 1 > buffer.size()) alone.resize(size + 1);
        char* const start = alone.empty() ? out : alone.data();
        char* const object_end = write_object(start, i);
        begins[i] = at + static_cast<std::size_t>(out - buffer_start);
        digests[i] = digest_of(std::string_view(start, static_cast<std::size_t>(object_end - start)));
        if (alone.empty()) {
          out = object_end;
          if (i + 1 < count) *out++ = ',';
        } else {
          if (i + 1 < count) alone.back() = ',';
          else alone.pop_back();
          if (auto wrote = into->write_at(at, alone); !wrote && !write_errors[k]) write_errors[k] = wrote.error();
          at += alone.size();
        }
        continue;
      }
      out = write_object(out, i);
      if (i + 1 < count) *out++ = ',';
    }
    if (into) flush();
  };
  for (std::size_t k = 1; k < stretches; ++k) jobs.start([&, k] { copy(k); });
  copy(0);
  jobs.join();
  if (into) {
    for (const auto& error : write_errors)
      if (error) return LibraryResult<std::string>(*error);
    for (const auto& [offset, bracket] : {std::pair{std::uint64_t{0}, "["}, std::pair{total - 1, "]"}})
      if (auto wrote = into->write_at(offset, bracket); !wrote) return LibraryResult<std::string>(wrote.error());
    into->set_records(std::move(begins), total - 1, std::move(digests));
  }
  return LibraryResult<std::string>(std::move(answer));
}

}  // namespace

LibraryResult<std::string> list_publication_summaries_json(const AppState& state, const ListingSpread& spread) {
  auto opened = open_listing_connection(state);
  if (!opened) return opened.error();
  std::optional<LibraryDatabase> db(std::move(*opened));
  const unsigned most = spread.parts != 0 ? std::min(spread.parts, 64u) : std::min(MOST_PARTS, usable_cores());
  if (most > 1)
    if (auto listed = list_in_parts(state, db, most, spread, nullptr)) return std::move(*listed);
  return *list_in_parts(state, db, 1, spread, nullptr);
}

LibraryResult<ListingFile> list_publication_summaries_file(const AppState& state, const ListingSpread& spread) {
  auto opened = open_listing_connection(state);
  if (!opened) return opened.error();
  std::optional<LibraryDatabase> db(std::move(*opened));
  auto file = ListingFile::create(state.data_root);
  if (!file) return file.error();
  const unsigned most = spread.parts != 0 ? std::min(spread.parts, 64u) : std::min(MOST_PARTS, usable_cores());
  std::optional<LibraryResult<std::string>> listed;
  if (most > 1) listed = list_in_parts(state, db, most, spread, &*file);
  if (!listed) listed = list_in_parts(state, db, 1, spread, &*file);
  if (!*listed) return listed->error();
  return file;
}

LibraryResult<std::string> list_publication_summaries_json(const AppState& state) {
  return list_publication_summaries_json(state, ListingSpread{});
}

}  // namespace brelm
