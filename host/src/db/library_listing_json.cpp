// The listing command's answer: the whole library as the JSON text of its `PublicationSummary` records, written
// straight from the statements' columns. No record is built: each publication's object goes into one of a few
// large buffers as its row is read (with its sort texts after it), only small keys are sorted, and the objects are
// then copied once into the answer in display order. The text is byte for byte what writing the records of
// `list_publication_summaries` would give (a test compares the two on a varied library).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json/json_text.hpp"
#include "db/library_listing.hpp"
#include "db/library_listing_parts.hpp"
#include "db/publication_row.hpp"
#include "db/text_index.hpp"

namespace brelm {
namespace {

using namespace listing;

// Live memberships by publication, each list in the statement's order (oldest first). The shelf ids are kept as
// the JSON text they are written as, in one buffer; each publication's list is a chain through `entries`.
class Memberships {
 public:
  void add(std::string_view publication_id, std::string_view shelf_id) {
    const auto entry = static_cast<std::uint32_t>(entries_.size());
    const std::size_t offset = texts_.size();
    append_json_string(texts_, shelf_id);
    entries_.push_back({offset, texts_.size() - offset, TextIndex::NONE});
    const auto list = static_cast<std::uint32_t>(lists_.size());
    const std::uint32_t found = index_.insert(publication_id, list);
    if (found == list) {
      lists_.push_back({entry, entry});
    } else {
      entries_[lists_[found].last].next = entry;
      lists_[found].last = entry;
    }
  }

  // Writes the JSON list of the publication's shelf ids and gives the list up, as the records' read takes it out
  // of its map: a second row of the same id would have none.
  void take_into(std::string& out, std::string_view publication_id) {
    out += '[';
    const std::uint32_t list = index_.find(publication_id);
    if (list != TextIndex::NONE) {
      for (std::uint32_t e = lists_[list].first; e != TextIndex::NONE; e = entries_[e].next) {
        if (e != lists_[list].first) out += ',';
        out.append(texts_, entries_[e].offset, entries_[e].size);
      }
      lists_[list].first = TextIndex::NONE;
    }
    out += ']';
  }

 private:
  struct Entry {
    std::size_t offset;
    std::size_t size;
    std::uint32_t next;
  };
  struct List {
    std::uint32_t first;
    std::uint32_t last;
  };
  TextIndex index_;
  std::vector<List> lists_;
  std::vector<Entry> entries_;
  std::string texts_;
};

struct Position {
  double progression;
  std::size_t read_at_offset;  // in `Positions::texts`
  std::size_t read_at_size;
};

struct Positions {
  TextIndex index;
  std::vector<Position> rows;
  std::string texts;
  std::string_view read_at(const Position& p) const {
    return std::string_view(texts).substr(p.read_at_offset, p.read_at_size);
  }
};

struct StoredFiles {
  TextIndex index;
  std::vector<std::pair<std::size_t, std::size_t>> paths;  // offset and size in `texts` of the path's JSON value
  std::string texts;
  std::string_view path(std::uint32_t i) const {
    return std::string_view(texts).substr(paths[i].first, paths[i].second);
  }
};

// The buffers the objects are written into. A publication's text never spans two buffers, so each one is written
// with plain appends; a buffer is closed once it is nearly full, before it would have to grow (which would copy it).
class Chunks {
 public:
  static constexpr std::size_t SIZE = std::size_t{8} << 20;
  static constexpr std::size_t ROOM = std::size_t{64} << 10;

  std::uint32_t ready_for_row() {
    if (chunks_.empty() || chunks_.back().size() + ROOM > SIZE) {
      chunks_.emplace_back();
      chunks_.back().reserve(SIZE);
    }
    return static_cast<std::uint32_t>(chunks_.size() - 1);
  }
  std::string& current() { return chunks_.back(); }
  const std::string& operator[](std::uint32_t i) const { return chunks_[i]; }

 private:
  std::vector<std::string> chunks_;
};

// Where a listed publication's text lies (its JSON object, then its id and creation time as stored), and its
// reading position for the read time it sorts by.
struct Listed {
  std::size_t offset;
  std::size_t json_size;
  std::uint32_t chunk;
  std::uint32_t id_size;
  std::uint32_t created_size;
  std::uint32_t position;  // index in the positions, or NONE
};

// Writes stored relative paths joined under the data root as JSON strings, without building the joined path: the
// join of `join_data_root_text` ("\\" read as "/", empty and "." parts dropped; refused when empty, absolute, with
// a ".." part or a NUL), its pieces escaped one by one (they meet at "/", so the text is that of the whole).
class JoinedPathWriter {
 public:
  explicit JoinedPathWriter(const std::string& data_root)
      : root_needs_separator_(!data_root.empty() && data_root.back() != '/') {
    append_json_escaped(root_, data_root);
  }

  // False, with nothing written, where the join refuses.
  bool write(std::string& out, std::string_view relative) const {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    if (is_separator(relative.front())) return false;
    if (relative.size() >= 2 && relative[1] == ':') return false;
    const std::size_t start_size = out.size();
    out += '"';
    out += root_;
    bool separate = root_needs_separator_;
    bool any = false;
    std::size_t start = 0;
    while (start <= relative.size()) {
      std::size_t end = start;
      while (end < relative.size() && !is_separator(relative[end])) ++end;
      const std::size_t size = end - start;
      const bool dots = size >= 1 && size <= 2 && relative[start] == '.' && (size == 1 || relative[start + 1] == '.');
      if (dots && size == 2) {
        out.resize(start_size);
        return false;
      }
      if (size != 0 && !dots) {
        const std::string_view part = relative.substr(start, size);
        if (separate) out += '/';
        append_json_escaped(out, part);
        separate = any = true;
      }
      start = end + 1;
    }
    if (!any) {
      out.resize(start_size);
      return false;
    }
    out += '"';
    return true;
  }

 private:
  std::string root_;  // the data root as it stands inside a JSON string
  bool root_needs_separator_;
};

// Writes one publication's object as the record codec writes a `PublicationSummary` (same keys, order and value
// forms), from a row of the publication statement and what is joined to it. The checks are those of
// `fill_publication_summary`, in its order, so a malformed row fails the listing with the same message.
class ObjectWriter {
 public:
  explicit ObjectWriter(const JoinedPathWriter& paths) : paths_(paths) {}

  // `source_path` is the stored file's path as its JSON value.
  void write(std::string& out, const Row& r, std::string_view source_path, const Position* position,
             std::string_view read_at, Memberships& memberships, std::optional<std::string>& fault) {
    out += "{\"id\":";
    text(out, r, ID, fault);
    out += ",\"kind\":";
    text(out, r, KIND, fault);
    out += ",\"format\":";
    const std::string_view format = text(out, r, FORMAT, fault);
    out += ",\"title\":";
    const std::string_view title = text(out, r, TITLE, fault);
    out += ",\"author\":";
    append_json_string(out, r.text_view(AUTHOR));
    out += ",\"progress\":";
    append_json_double(out, position ? position->progression : 0.0);
    out += ",\"coverPath\":";
    if (r.is_null(COVER) || !paths_.write(out, r.text_view(COVER))) out += "null";
    out += ",\"coverSource\":";
    // The page count is checked before the cover source, as the record's mapping does; it is written after.
    std::optional<std::uint32_t> pages;
    if (auto stored = r.optional_integer(PAGES)) {
      if (*stored >= 0 && *stored <= UINT32_MAX)
        pages = static_cast<std::uint32_t>(*stored);
      else if (!fault)
        fault = "page count out of range";
    }
    if (r.is_null(CREATED) && !fault) fault = "NULL in a required text column " + std::to_string(CREATED);
    text(out, r, COVER_SOURCE, fault);
    out += ",\"sourcePath\":";
    out += source_path;
    out += ",\"sourceFileName\":";
    if (r.is_null(FILE_NAME))
      append_json_string(out, fallback_source_file_name(title, format));
    else
      append_json_string(out, r.text_view(FILE_NAME));
    out += ",\"pageCount\":";
    if (pages)
      append_json_integer(out, std::uint64_t{*pages});
    else
      out += "null";
    out += ",\"createdAt\":";
    append_json_string(out, r.text_view(CREATED));
    out += ",\"lastOpenedAt\":";
    if (position)
      append_json_string(out, read_at);
    else
      out += "null";
    out += ",\"shelfIds\":";
    memberships.take_into(out, r.text_view(ID));
    out += '}';
  }

 private:
  // A required text column, written; its text is returned for the fields computed from it.
  static std::string_view text(std::string& out, const Row& r, int column, std::optional<std::string>& fault) {
    if (r.is_null(column) && !fault) fault = "NULL in a required text column " + std::to_string(column);
    const std::string_view value = r.text_view(column);
    append_json_string(out, value);
    return value;
  }

  const JoinedPathWriter& paths_;
};
}  // namespace

LibraryResult<std::string> list_publication_summaries_json(const AppState& state) {
  auto db = open_listing_connection(state);
  if (!db) return db.error();
  std::optional<std::string> fault;

  Memberships memberships;
  auto read = db->for_each_row(MEMBERSHIPS_SQL, [&](const Row& r) { memberships.add(r.text_view(0), r.text_view(1)); });
  if (!read) return read.error();

  Positions positions;
  read = db->for_each_row(POSITIONS_SQL, [&](const Row& r) {
    if (r.is_null(2) && !fault) fault = NULL_READ_TIME;
    const auto index = static_cast<std::uint32_t>(positions.rows.size());
    if (positions.index.insert(r.text_view(0), index) != index) return;
    const std::string_view read_at = r.text_view(2);
    positions.rows.push_back({r.optional_real(1).value_or(0.0), positions.texts.size(), read_at.size()});
    positions.texts += read_at;
  });
  if (!read) return read.error();

  // Each stored file's path is kept as the JSON value the objects carry (the empty text where the join refuses).
  const JoinedPathWriter paths(state.data_root.native());
  StoredFiles stored_files;
  read = db->for_each_row(STORED_FILES_SQL, [&](const Row& r) {
    if (r.is_null(1) && !fault) fault = NULL_STORED_PATH;
    const auto index = static_cast<std::uint32_t>(stored_files.paths.size());
    if (stored_files.index.insert(r.text_view(0), index) != index) return;
    const std::size_t offset = stored_files.texts.size();
    if (!paths.write(stored_files.texts, r.text_view(1))) stored_files.texts += "\"\"";
    stored_files.paths.emplace_back(offset, stored_files.texts.size() - offset);
  });
  if (!read) return read.error();

  Chunks chunks;
  std::vector<Listed> listed;
  std::vector<ListingKey> keys;
  // Most publications have a stored file of their own: sized once instead of grown (each growth is a copy into
  // fresh memory).
  listed.reserve(stored_files.paths.size());
  keys.reserve(stored_files.paths.size());
  std::size_t total = 0;
  ObjectWriter writer(paths);
  read = db->for_each_row(PUBLICATIONS_SQL, [&](const Row& r) {
    // A publication whose stored file is missing is left out, as the SQL join would.
    const std::uint32_t file = stored_files.index.find(r.text_view(SOURCE_ASSET));
    if (file == TextIndex::NONE) return;
    const std::string_view id = r.text_view(ID);
    const std::uint32_t position_index = positions.index.find(id);
    const Position* position = position_index == TextIndex::NONE ? nullptr : &positions.rows[position_index];
    const std::string_view read_at = position ? positions.read_at(*position) : std::string_view();

    const std::uint32_t chunk = chunks.ready_for_row();
    std::string& out = chunks.current();
    const std::size_t offset = out.size();
    writer.write(out, r, stored_files.path(file), position, read_at, memberships, fault);
    const std::size_t json_size = out.size() - offset;
    const std::string_view created_at = r.text_view(CREATED);
    out += id;
    out += created_at;
    keys.push_back(listing_key(position != nullptr, read_at, created_at, listed.size()));
    listed.push_back({offset, json_size, chunk, static_cast<std::uint32_t>(id.size()),
                      static_cast<std::uint32_t>(created_at.size()), position_index});
    total += json_size + 1;
  });
  if (!read) return read.error();
  if (fault) return LibraryError::database(*fault);

  sort_in_display_order(keys, [&](std::uint32_t i) {
    const Listed& l = listed[i];
    const std::string_view all = std::string_view(chunks[l.chunk]).substr(l.offset + l.json_size);
    const std::string_view read_at =
        l.position == TextIndex::NONE ? std::string_view() : positions.read_at(positions.rows[l.position]);
    return SortTexts{read_at, all.substr(l.id_size, l.created_size), all.substr(0, l.id_size)};
  });
  std::string answer;
  answer.reserve(total + 2);
  answer += '[';
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) answer += ',';
    const Listed& l = listed[keys[i].index];
    answer.append(chunks[l.chunk], l.offset, l.json_size);
  }
  answer += ']';
  return answer;
}

}  // namespace brelm
