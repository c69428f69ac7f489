// What the two forms of the whole-library read share (the records for the shelf commands and the cache bookkeeping,
// the JSON text for the listing command): the four statements, each one scan of its table, and the display order,
// so that both forms list the same publications in the same order.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/publication_row.hpp"

namespace brelm::listing {

inline constexpr std::string_view MEMBERSHIPS_SQL =
    "SELECT ps.publication_id, ps.shelf_id FROM publication_shelf ps WHERE " BRELM_LIVE_MEMBERSHIP
    " ORDER BY ps.created_at";
// The positions, then the times publications were last opened in the reader: a publication's read time is the later
// of the two (BRELM_READ_TIME), and one opened and never moved counts as read with progress 0. Two plain scans
// whose rows the listing merges by id, rather than a join that looks up a row per position.
inline constexpr std::string_view POSITIONS_SQL =
    "SELECT publication_id, progression, updated_at FROM reading_progress "
    "UNION ALL SELECT id, NULL, last_opened_at FROM publication WHERE last_opened_at IS NOT NULL";
inline constexpr std::string_view STORED_FILES_SQL =
    "SELECT id, managed_relative_path, state = 'unavailable' FROM asset";
inline constexpr std::string_view PUBLICATIONS_SQL = "SELECT " BRELM_PUBLICATION_COLUMNS " FROM publication p";
// The same scan over a range of rowids, for reading the table in parts at once; the bounds of the table first.
inline constexpr std::string_view PUBLICATIONS_RANGE_SQL =
    "SELECT " BRELM_PUBLICATION_COLUMNS " FROM publication p WHERE p.rowid BETWEEN ?1 AND ?2";
inline constexpr std::string_view PUBLICATION_ROWIDS_SQL =
    "SELECT (SELECT min(rowid) FROM publication), (SELECT max(rowid) FROM publication)";

inline constexpr std::string_view NULL_READ_TIME = "NULL in the update time of a reading position";
inline constexpr std::string_view NULL_STORED_PATH = "NULL in the path of a stored file";

// Display order: read ones first, the latest position first; then the newest created; then by id. Text compares
// byte by byte as SQLite's BINARY collation does, so this is the order of "ORDER BY rp.updated_at IS NULL,
// rp.updated_at DESC, p.created_at DESC, p.id".
//
// The sort compares small keys that hold the first 24 bytes of both times as big-endian words (zero-padded, which
// keeps byte order) and their sizes, so that it neither walks the records nor follows a pointer per comparison;
// only keys whose prefixes are equal and whose times are longer than them compare the whole texts (and the ids
// only where both times are the same).
using TimePrefix = std::array<std::uint64_t, 3>;

inline TimePrefix time_prefix(std::string_view text) {
  TimePrefix prefix{};
  if (text.size() >= 24) {
    // The usual time text (ISO 8601 with milliseconds is 24 bytes): three words read whole, in big-endian order.
    for (std::size_t w = 0; w < 3; ++w) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + 8 * w, sizeof word);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      prefix[w] = word;
    }
    return prefix;
  }
  for (std::size_t i = 0; i < text.size(); ++i)
    prefix[i / 8] |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * (i % 8));
  return prefix;
}

// The size of a time text as a key holds it: exact up to 255 bytes, which is all a comparison of two texts whose
// prefixes tie needs to know when both fit in the prefix.
inline std::uint8_t time_size(std::string_view text) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
}
inline constexpr std::uint8_t WHOLE_IN_PREFIX = 24;

struct ListingKey {
  TimePrefix read_at;
  TimePrefix created_at;
  std::uint32_t index;
  bool read;
  std::uint8_t part;  // which of the scans that read the table in parts listed it (0 for a single scan)
  std::uint8_t read_at_size;
  std::uint8_t created_at_size;
};

// `read_at` is empty for a publication that has no reading position.
inline ListingKey listing_key(bool read, std::string_view read_at, std::string_view created_at, std::size_t index,
                              std::uint8_t part = 0) {
  return {read ? time_prefix(read_at) : TimePrefix{}, time_prefix(created_at), static_cast<std::uint32_t>(index),
          read, part, read ? time_size(read_at) : std::uint8_t{0}, time_size(created_at)};
}

// The whole sort texts of the listed publication at an index, for keys whose prefixes tie.
struct SortTexts {
  std::string_view read_at;  // empty when not read
  std::string_view created_at;
  std::string_view id;
};

// Where a key's publication lies in table order, for the one tie the texts leave: two ids of the same bytes stored
// under different types. A single scan reads the table in rowid order, so the default is the part and the index.
struct ScanOrder {
  std::array<std::size_t, 3> operator()(const ListingKey& key) const { return {key.part, 0, key.index}; }
};

// True when `a` is listed before `b`. `texts` gives the whole sort texts of a key's publication, `table_order` its
// place in table order, which breaks a tie of the ids so that every way of reading the table lists one order.
//
// The texts are looked up only where the prefixes tie: two unread books have no read time to compare, and most
// pairs differ within the first 24 bytes of a time.
template <class Texts, class TableOrder = ScanOrder>
bool listed_before(const ListingKey& a, const ListingKey& b, const Texts& texts, const TableOrder& table_order = {}) {
  // -1, 0 or 1 as the first prefix sorts before, with or after the second (word by word, not through memcmp).
  auto order = [](const TimePrefix& x, const TimePrefix& y) {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
  };
  // Two texts that both fit in their tied prefixes are equal but where one is longer (it goes on with NUL bytes,
  // which sort after its end): the longer sorts after.
  auto fit = [](std::uint8_t x, std::uint8_t y) { return x <= WHOLE_IN_PREFIX && y <= WHOLE_IN_PREFIX; };
  if (a.read != b.read) return a.read;
  if (const int o = order(a.read_at, b.read_at); o != 0) return o > 0;
  if (a.read) {
    if (fit(a.read_at_size, b.read_at_size)) {
      if (a.read_at_size != b.read_at_size) return a.read_at_size > b.read_at_size;
    } else {
      const SortTexts x = texts(a), y = texts(b);
      if (x.read_at != y.read_at) return x.read_at > y.read_at;
    }
  }
  if (const int o = order(a.created_at, b.created_at); o != 0) return o > 0;
  if (fit(a.created_at_size, b.created_at_size) && a.created_at_size != b.created_at_size)
    return a.created_at_size > b.created_at_size;
  const SortTexts x = texts(a), y = texts(b);
  if (x.created_at != y.created_at) return x.created_at > y.created_at;
  if (x.id != y.id) return x.id < y.id;
  return table_order(a) < table_order(b);
}

template <class Texts, class TableOrder = ScanOrder>
void sort_in_display_order(std::vector<ListingKey>& keys, const Texts& texts, const TableOrder& table_order = {}) {
  std::sort(keys.begin(), keys.end(),
            [&](const ListingKey& a, const ListingKey& b) { return listed_before(a, b, texts, table_order); });
}

}  // namespace brelm::listing
