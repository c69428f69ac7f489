// The whole-library read. SQLite would join the stored file and the position of each publication by a B-tree search
// per publication and table, and sort rows that carry every column: at 100,000 publications that was three
// quarters of the SQL time. Here each table is scanned once, joined through hash maps, and only small keys are
// sorted.
#include "db/library_listing.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "db/library_listing_parts.hpp"
#include "db/publication_row.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

using namespace listing;

// Maps keyed by id text that can be searched with a view of a column (no copy per lookup).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using ById = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

struct Position {
  double progression = 0;
  std::string updated_at;
};

// Hands every publication to `take` in storage order, joined with its shelves, stored file and position, in one
// record that is refilled for the next publication (so `take` moves or copies what it keeps). A publication whose
// stored file is missing is left out, as the SQL join would.
LibraryResult<void> for_each_listed_publication(const AppState& state,
                                                const std::function<void(PublicationSummary&)>& take) {
  auto db = open_listing_connection(state);
  if (!db) return db.error();
  std::optional<std::string> fault;

  ById<std::vector<std::string>> memberships;
  auto read = db->for_each_row(MEMBERSHIPS_SQL, [&](const Row& r) {
    memberships.try_emplace(r.text(0)).first->second.push_back(r.text(1));
  });
  if (!read) return read.error();

  ById<Position> positions;
  read = db->for_each_row(POSITIONS_SQL, [&](const Row& r) {
    if (r.is_null(2) && !fault) fault = NULL_READ_TIME;
    // Two rows of one publication (its position and its opening): the position's progression, the later time.
    const auto progression = r.optional_real(1);
    auto [known, added] = positions.try_emplace(r.text(0), Position{progression.value_or(0.0), r.text(2)});
    if (added) return;
    if (progression) known->second.progression = *progression;
    if (r.text_view(2) > std::string_view(known->second.updated_at)) known->second.updated_at = r.text(2);
  });
  if (!read) return read.error();

  ById<std::pair<std::string, bool>> stored_files;  // the path, and whether the file is unavailable
  read = db->for_each_row(STORED_FILES_SQL, [&](const Row& r) {
    if (r.is_null(1) && !fault) fault = NULL_STORED_PATH;
    stored_files.emplace(r.text(0), std::pair{r.text(1), r.integer(2) != 0});
  });
  if (!read) return read.error();

  PublicationSummary s;
  read = db->for_each_row(PUBLICATIONS_SQL, [&](const Row& r) {
    auto file = stored_files.find(r.text_view(SOURCE_ASSET));
    if (file == stored_files.end()) return;
    JoinedColumns joined{file->second.first, std::nullopt, std::nullopt, file->second.second};
    if (auto position = positions.find(r.text_view(ID)); position != positions.end()) {
      joined.progression = position->second.progression;
      joined.read_at = std::move(position->second.updated_at);
    }
    fill_publication_summary(r, std::move(joined), state.data_root.native(), s, fault);
    if (auto shelves = memberships.find(s.id); shelves != memberships.end())
      s.shelf_ids = std::move(shelves->second);
    else
      s.shelf_ids.clear();
    take(s);
  });
  if (!read) return read.error();
  if (fault) return LibraryError::database(*fault);
  return {};
}

}  // namespace

LibraryResult<LibraryDatabase> open_listing_connection(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // One pass over every table of the listing, each page read once, through a page cache of its own that lives only
  // as long as this connection, which only reads. The file is not mapped: the host's resident size counts a mapped
  // page once for each connection that maps it, and the listing's two connections each touch most of the file (a
  // library's tables lie interleaved in it, book by book), so a map added twice the file, 490 MB at 250,000 books
  // and more with long records, where copying the pages out of the system's file cache costs no time that shows.
  if (auto sized = db->set_pragma("cache_size", "-16384"); !sized) return sized.error();
  if (auto mapped = db->set_pragma("mmap_size", "0"); !mapped) return mapped.error();
  return db;
}

LibraryResult<std::vector<PublicationSummary>> list_publication_summaries(const AppState& state) {
  std::vector<PublicationSummary> rows;
  std::vector<ListingKey> keys;
  auto read = for_each_listed_publication(state, [&](PublicationSummary& s) {
    const bool was_read = s.last_opened_at.has_value();
    const std::string_view read_at = was_read ? std::string_view(*s.last_opened_at) : std::string_view();
    keys.push_back(listing_key(was_read, read_at, s.created_at, rows.size()));
    rows.push_back(std::move(s));
  });
  if (!read) return read.error();
  sort_in_display_order(keys, [&](const ListingKey& k) {
    const auto& s = rows[k.index];
    return SortTexts{s.last_opened_at ? std::string_view(*s.last_opened_at) : std::string_view(), s.created_at, s.id};
  });
  std::vector<PublicationSummary> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.index]));
  return sorted;
}

LibraryResult<void> for_each_listed_source_path(const AppState& state,
                                                const std::function<void(std::string_view)>& visit) {
  auto db = open_listing_connection(state);
  if (!db) return db.error();
  const std::string& root = state.data_root.native();
  return db->for_each_row(
      "SELECT f.managed_relative_path FROM publication p JOIN asset f ON f.id = p.source_asset_id",
      [&](const Row& r) { visit(join_data_root_text(root, r.text_view(0)).value_or("")); });
}

std::array<std::string_view, 4> library_listing_statements() {
  return {MEMBERSHIPS_SQL, POSITIONS_SQL, STORED_FILES_SQL, PUBLICATIONS_SQL};
}

}  // namespace brelm
