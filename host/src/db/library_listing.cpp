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

#include "app/json/record_io.hpp"
#include "db/publication_row.hpp"

namespace brelm {
namespace {

constexpr std::string_view MEMBERSHIPS_SQL =
    "SELECT ps.publication_id, ps.shelf_id FROM publication_shelf ps WHERE " BRELM_LIVE_MEMBERSHIP
    " ORDER BY ps.created_at";
constexpr std::string_view POSITIONS_SQL = "SELECT publication_id, progression, updated_at FROM reading_progress";
constexpr std::string_view STORED_FILES_SQL = "SELECT id, managed_relative_path FROM asset";
constexpr std::string_view PUBLICATIONS_SQL = "SELECT " BRELM_PUBLICATION_COLUMNS " FROM publication p";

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
    if (r.is_null(2) && !fault) fault = "NULL in the update time of a reading position";
    positions.emplace(r.text(0), Position{r.optional_real(1).value_or(0.0), r.text(2)});
  });
  if (!read) return read.error();

  ById<std::string> stored_files;
  read = db->for_each_row(STORED_FILES_SQL, [&](const Row& r) {
    if (r.is_null(1) && !fault) fault = "NULL in the path of a stored file";
    stored_files.emplace(r.text(0), r.text(1));
  });
  if (!read) return read.error();

  PublicationSummary s;
  read = db->for_each_row(PUBLICATIONS_SQL, [&](const Row& r) {
    auto file = stored_files.find(r.text_view(SOURCE_ASSET));
    if (file == stored_files.end()) return;
    JoinedColumns joined{file->second, std::nullopt, std::nullopt};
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

// Display order: read ones first, the latest position first; then the newest created; then by id. Text compares
// byte by byte as SQLite's BINARY collation does, so this is the order of "ORDER BY rp.updated_at IS NULL,
// rp.updated_at DESC, p.created_at DESC, p.id".
//
// The sort compares small keys that hold the first 24 bytes of both times as big-endian words (zero-padded, which
// keeps byte order), so that it neither walks the records nor follows a pointer per comparison; only keys whose
// prefixes are equal compare the whole texts.
using TimePrefix = std::array<std::uint64_t, 3>;

TimePrefix time_prefix(std::string_view text) {
  TimePrefix prefix{};
  for (std::size_t i = 0; i < text.size() && i < 24; ++i)
    prefix[i / 8] |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * (i % 8));
  return prefix;
}

struct ListingKey {
  TimePrefix read_at;
  TimePrefix created_at;
  std::uint32_t index;
  bool read;
};

ListingKey listing_key(const PublicationSummary& s, std::size_t index) {
  const bool read = s.last_opened_at.has_value();
  return {read ? time_prefix(*s.last_opened_at) : TimePrefix{}, time_prefix(s.created_at),
          static_cast<std::uint32_t>(index), read};
}

// The whole sort texts of the listed publication at an index, for keys whose prefixes tie.
struct SortTexts {
  std::string_view read_at;  // empty when not read
  std::string_view created_at;
  std::string_view id;
};

template <class Texts>
void sort_in_display_order(std::vector<ListingKey>& keys, const Texts& texts) {
  // The texts are looked up only where the prefixes tie: two unread books have no read time to compare, and most
  // pairs differ within the first 24 bytes of a time.
  std::sort(keys.begin(), keys.end(), [&](const ListingKey& a, const ListingKey& b) {
    if (a.read != b.read) return a.read;
    if (a.read_at != b.read_at) return a.read_at > b.read_at;
    if (a.read) {
      const SortTexts x = texts(a.index), y = texts(b.index);
      if (x.read_at != y.read_at) return x.read_at > y.read_at;
    }
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    const SortTexts x = texts(a.index), y = texts(b.index);
    if (x.created_at != y.created_at) return x.created_at > y.created_at;
    return x.id < y.id;
  });
}

// One publication of the JSON listing: its JSON object, then its sort texts (id, creation time, read time), in one
// buffer.
struct ListedText {
  std::string text;
  std::uint32_t json_size;
  std::uint32_t id_size;
  std::uint32_t created_size;

  SortTexts sort_texts() const {
    std::string_view all(text);
    return {all.substr(json_size + id_size + created_size), all.substr(json_size + id_size, created_size),
            all.substr(json_size, id_size)};
  }
};

}  // namespace

LibraryResult<LibraryDatabase> open_listing_connection(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // One pass over every table of the listing: a page cache that holds them, and pages read through a memory map
  // instead of copied out of the system's file cache. Both live only as long as this connection, which only reads.
  if (auto sized = db->set_pragma("cache_size", "-65536"); !sized) return sized.error();
  if (auto mapped = db->set_pragma("mmap_size", "1073741824"); !mapped) return mapped.error();
  return db;
}

LibraryResult<std::vector<PublicationSummary>> list_publication_summaries(const AppState& state) {
  std::vector<PublicationSummary> rows;
  std::vector<ListingKey> keys;
  auto read = for_each_listed_publication(state, [&](PublicationSummary& s) {
    keys.push_back(listing_key(s, rows.size()));
    rows.push_back(std::move(s));
  });
  if (!read) return read.error();
  sort_in_display_order(keys, [&](std::uint32_t i) {
    const auto& s = rows[i];
    return SortTexts{s.last_opened_at ? std::string_view(*s.last_opened_at) : std::string_view(), s.created_at, s.id};
  });
  std::vector<PublicationSummary> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.index]));
  return sorted;
}

LibraryResult<std::string> list_publication_summaries_json(const AppState& state) {
  std::vector<ListedText> rows;
  std::vector<ListingKey> keys;
  std::size_t total = 0;
  auto read = for_each_listed_publication(state, [&](PublicationSummary& s) {
    keys.push_back(listing_key(s, rows.size()));
    ListedText& t = rows.emplace_back();
    RecordCodec<PublicationSummary>::append(t.text, s);
    t.json_size = static_cast<std::uint32_t>(t.text.size());
    t.id_size = static_cast<std::uint32_t>(s.id.size());
    t.created_size = static_cast<std::uint32_t>(s.created_at.size());
    t.text += s.id;
    t.text += s.created_at;
    if (s.last_opened_at) t.text += *s.last_opened_at;
    total += t.json_size + 1;
  });
  if (!read) return read.error();
  sort_in_display_order(keys, [&](std::uint32_t i) { return rows[i].sort_texts(); });
  std::string out;
  out.reserve(total + 2);
  out += '[';
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    const ListedText& t = rows[keys[i].index];
    out.append(t.text, 0, t.json_size);
  }
  out += ']';
  return out;
}

std::array<std::string_view, 4> library_listing_statements() {
  return {MEMBERSHIPS_SQL, POSITIONS_SQL, STORED_FILES_SQL, PUBLICATIONS_SQL};
}

}  // namespace brelm
