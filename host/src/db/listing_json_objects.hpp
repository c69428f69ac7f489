// The pieces the listing command writes its answer with: the tables joined to each publication (memberships,
// reading positions, stored files) gathered from their statements into flat indexes, and the writer of one
// publication's JSON object straight from a row of the publication statement. Once gathered, the tables are only
// read, so several scans of the publications can use them at once.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_text.hpp"
#include "db/library_listing_parts.hpp"
#include "db/publication_row.hpp"
#include "db/text_index.hpp"
#include "platform/memory_pages.hpp"

namespace brelm::listing {

// Writing into room set aside beforehand, through a pointer: no capacity check per piece.
inline char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The most a JSON string of a text of `size` bytes takes: its quotes and six bytes for each byte written as
// "\u00xx" (no byte takes more, a bad UTF-8 byte's replacement three).
constexpr std::size_t json_string_room(std::size_t size) { return 6 * size + 2; }

// A JSON string as `append_json_string` writes it; `scratch` holds a text that needs escaping while it is escaped.
inline char* put_json_string(char* out, std::string_view text, std::string& scratch) {
  *out++ = '"';
  if (is_plain_json_text(text)) {
    out = put(out, text);
  } else {
    scratch.clear();
    append_json_escaped(scratch, text);
    out = put(out, scratch);
  }
  *out++ = '"';
  return out;
}

// Live memberships by publication, each list in the statement's order (oldest first). The shelf ids are kept as
// the JSON text they are written as, in one buffer; each publication's list is a chain through `entries`.
class Memberships {
 public:
  void add(std::string_view publication_id, std::string_view shelf_id) {
    const auto entry = static_cast<std::uint32_t>(entries_.size());
    const std::size_t offset = texts_.size();
    append_json_string(texts_, shelf_id);
    const std::size_t size = texts_.size() - offset;
    entries_.push_back({offset, size, TextIndex::NONE});
    const auto list = static_cast<std::uint32_t>(lists_.size());
    const std::uint32_t found = index_.insert(publication_id, list);
    if (found == list) {
      lists_.push_back({entry, entry, size});
    } else {
      entries_[lists_[found].last].next = entry;
      lists_[found].last = entry;
      lists_[found].text_size += 1 + size;
    }
  }

  std::size_t list_count() const { return lists_.size(); }
  // Room for about one membership per publication, whose shelf ids are UUIDs; more only grows the tables.
  void reserve(std::size_t publications) {
    index_.reserve(publications);
    lists_.reserve(publications);
    entries_.reserve(publications);
    texts_.reserve(publications * 40);
    prefer_large_pages_for(lists_);
    prefer_large_pages_for(entries_);
    prefer_large_pages_for(texts_);
  }

  // The publication's list, or NONE; `next` is the caller's lookup hint (see `TextIndex::find`).
  std::uint32_t find(std::string_view publication_id, std::size_t& next) const {
    return index_.find(publication_id, next);
  }

  // The size of the JSON list `write` writes for a list (NONE: the empty list).
  std::size_t json_size(std::uint32_t list) const { return list == TextIndex::NONE ? 2 : lists_[list].text_size + 2; }

  char* write(char* out, std::uint32_t list) const {
    *out++ = '[';
    if (list != TextIndex::NONE) {
      for (std::uint32_t e = lists_[list].first; e != TextIndex::NONE; e = entries_[e].next) {
        if (e != lists_[list].first) *out++ = ',';
        std::memcpy(out, texts_.data() + entries_[e].offset, entries_[e].size);
        out += entries_[e].size;
      }
    }
    *out++ = ']';
    return out;
  }

  // The bytes of the texts it holds.
  std::size_t text_bytes() const { return texts_.size(); }

 private:
  struct Entry {
    std::size_t offset;
    std::size_t size;
    std::uint32_t next;
  };
  struct List {
    std::uint32_t first;
    std::uint32_t last;
    std::size_t text_size;  // the entries' texts with the commas between them
  };
  TextIndex index_;
  std::vector<List> lists_;
  std::vector<Entry> entries_;
  std::string texts_;
};

// Reading positions by publication: the progress and the read time as stored. Their JSON values are written by
// the scans that join them, so that this table, which the scans wait for, is read with as little work as can be.
class Positions {
 public:
  // Two rows of one publication (its position and its opening) give the position's progression and the later of
  // the two read times.
  void add(std::string_view publication_id, std::optional<double> progression, std::string_view read_at) {
    const auto index = static_cast<std::uint32_t>(rows_.size());
    if (const auto known = index_.insert(publication_id, index); known != index) {
      if (progression) rows_[known].progression = *progression;
      if (read_at > this->read_at(known)) {
        rows_[known].offset = texts_.size();
        rows_[known].size = read_at.size();
        texts_ += read_at;
      }
      return;
    }
    rows_.push_back({progression.value_or(0.0), texts_.size(), read_at.size()});
    texts_ += read_at;
  }

  std::uint32_t find(std::string_view publication_id, std::size_t& next) const {
    return index_.find(publication_id, next);
  }
  void reserve(std::size_t positions) {
    index_.reserve(positions);
    rows_.reserve(positions);
    texts_.reserve(positions * 32);  // a read time is an ISO 8601 text of about 24 bytes
    prefer_large_pages_for(rows_);
    prefer_large_pages_for(texts_);
  }

  // A publication without a position (NONE) has the progress 0 and no read time.
  double progression(std::uint32_t i) const { return i == TextIndex::NONE ? 0.0 : rows_[i].progression; }
  std::string_view read_at(std::uint32_t i) const {
    return i == TextIndex::NONE ? std::string_view() : std::string_view(texts_).substr(rows_[i].offset, rows_[i].size);
  }

  // The bytes of the texts it holds.
  std::size_t text_bytes() const { return texts_.size(); }

 private:
  struct Row {
    double progression;
    std::size_t offset;  // of the read time in `texts_`
    std::size_t size;
  };
  TextIndex index_;
  std::vector<Row> rows_;
  std::string texts_;
};

// Stored files by id, with their paths relative to the data root as stored (joined by the scans, as above).
class StoredFiles {
 public:
  void add(std::string_view id, std::string_view relative_path, bool unavailable) {
    const auto index = static_cast<std::uint32_t>(paths_.size());
    if (index_.insert(id, index) != index) return;
    paths_.emplace_back(texts_.size(), relative_path.size());
    texts_ += relative_path;
    unavailable_.push_back(unavailable ? 1 : 0);
  }

  std::uint32_t find(std::string_view id, std::size_t& next) const { return index_.find(id, next); }
  // The room set aside for the paths fits those the library stores its files under ("library/", a content hash
  // and a file name); room never written costs no memory.
  void reserve(std::size_t files) {
    index_.reserve(files);
    paths_.reserve(files);
    unavailable_.reserve(files);
    texts_.reserve(files * 112);
    prefer_large_pages_for(paths_);
    prefer_large_pages_for(texts_);
  }
  std::string_view relative_path(std::uint32_t i) const {
    return std::string_view(texts_).substr(paths_[i].first, paths_[i].second);
  }
  bool unavailable(std::uint32_t i) const { return unavailable_[i] != 0; }

  // The bytes of the texts it holds.
  std::size_t text_bytes() const { return texts_.size(); }

 private:
  TextIndex index_;
  std::vector<std::pair<std::size_t, std::size_t>> paths_;
  std::vector<std::uint8_t> unavailable_;
  std::string texts_;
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

  // True when the join keeps `relative` as it stands: `write` then writes what `put_kept` does, in `kept_size`.
  static bool keeps(std::string_view relative) {
    return !(relative.size() >= 2 && relative[1] == ':') && is_plain(relative);
  }
  std::size_t kept_size(std::string_view relative) const {
    return root_.size() + (root_needs_separator_ ? 3 : 2) + relative.size();
  }
  char* put_kept(char* out, std::string_view relative) const {
    *out++ = '"';
    out = listing::put(out, root_);
    if (root_needs_separator_) *out++ = '/';
    out = listing::put(out, relative);
    *out++ = '"';
    return out;
  }

  // The most `put` writes for a path.
  std::size_t room(std::string_view relative) const { return root_.size() + 1 + json_string_room(relative.size()); }

  // What `write` writes, put at `out` (which has `room` for it); null where the join refuses.
  char* put(char* out, std::string_view relative, std::string& scratch) const {
    if (relative.size() >= 2 && relative[1] == ':') return nullptr;
    if (is_plain(relative)) return put_kept(out, relative);
    scratch.clear();
    if (!write(scratch, relative)) return nullptr;
    return listing::put(out, scratch);
  }

  // False, with nothing written, where the join refuses.
  bool write(std::string& out, std::string_view relative) const {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    if (is_separator(relative.front())) return false;
    if (relative.size() >= 2 && relative[1] == ':') return false;
    if (is_plain(relative)) {
      out += '"';
      out += root_;
      if (root_needs_separator_) out += '/';
      out += relative;
      out += '"';
      return true;
    }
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
  // The usual stored path, which the join keeps as it stands: plain ASCII parts between single "/", none of them
  // starting with a dot (so none is "." or ".."), nothing to escape.
  static bool is_plain(std::string_view relative) {
    if (relative.empty() || relative.front() == '/' || relative.front() == '.' || relative.back() == '/') return false;
    if (!is_plain_json_text(relative)) return false;
    // Every "/" has a part after it (the text does not end with one), which must not start with a dot or be empty.
    for (std::size_t i = relative.find('/'); i != std::string_view::npos; i = relative.find('/', i + 1))
      if (relative[i + 1] == '.' || relative[i + 1] == '/') return false;
    return true;
  }

  std::string root_;  // the data root as it stands inside a JSON string
  bool root_needs_separator_;
};

// Writes one publication's object as the record codec writes a `PublicationSummary` (same keys, order and value
// forms) from a row of the publication statement, in three pieces around what other tables give: the progress, the
// stored file's path and the read time go between them, and the shelf list after the last, when the objects are
// copied into the answer, so that the statements of those tables can run while the publications are read. The
// checks are those of `fill_publication_summary`, in its order, so a malformed row fails the listing with the same
// message.
//
// A row is read first (each column once), which tells the most its object can take; the object is then written
// through a pointer into that much room.
class ObjectWriter {
 public:
  explicit ObjectWriter(const JoinedPathWriter& paths) : paths_(paths) {}

  // The sizes of the three pieces written one after the other.
  struct Pieces {
    std::size_t head;  // up to "progress"
    std::size_t middle;  // up to "sourcePath"
    std::size_t tail;  // up to "lastOpenedAt"
  };

  // A row's columns, as the statement gives them until it steps again.
  struct Columns {
    std::string_view id, kind, format, title, author, cover, created_at, cover_source, file_name, asset_id;
    bool has_cover;
    bool has_file_name;
    std::optional<std::uint32_t> pages;
  };

  // The columns of a row, checked: the first fault is noted.
  static Columns read(const Row& r, std::optional<std::string>& fault) {
    Columns c;
    c.id = required(r, ID, fault);
    c.kind = required(r, KIND, fault);
    c.format = required(r, FORMAT, fault);
    c.title = required(r, TITLE, fault);
    c.author = r.text_view(AUTHOR);
    // A NULL cover and an empty one are both written as null (the join refuses the empty path).
    c.cover = r.text_view(COVER);
    c.has_cover = c.cover.data() != nullptr;
    // The page count is checked before the cover source, as the record's mapping does; it is written after.
    if (auto stored = r.optional_integer(PAGES)) {
      if (*stored >= 0 && *stored <= UINT32_MAX)
        c.pages = static_cast<std::uint32_t>(*stored);
      else if (!fault)
        fault = "page count out of range";
    }
    c.created_at = required(r, CREATED, fault);
    c.cover_source = required(r, COVER_SOURCE, fault);
    c.file_name = r.text_view(FILE_NAME);
    c.has_file_name = c.file_name.data() != nullptr || !r.is_null(FILE_NAME);
    c.asset_id = r.text_view(SOURCE_ASSET);
    return c;
  }

  // The most `write` writes for the columns (the fallback file name is at most the title and an extension).
  std::size_t room(const Columns& c) const {
    return FIXED_ROOM + json_string_room(c.id.size()) + json_string_room(c.kind.size()) +
           json_string_room(c.format.size()) + json_string_room(c.title.size()) +
           json_string_room(c.author.size()) + paths_.room(c.cover) + json_string_room(c.cover_source.size()) +
           json_string_room(c.has_file_name ? c.file_name.size() : c.title.size() + 8) +
           json_string_room(c.created_at.size());
  }

  // Writes the object's pieces at `out`, which has `room(c)` for them; `end` is set to where they end.
  Pieces write(char* out, const Columns& c, std::string& scratch, char*& end) const {
    char* const start = out;
    out = put(out, "{\"id\":");
    out = put_json_string(out, c.id, scratch);
    out = put(out, ",\"kind\":");
    out = put_json_string(out, c.kind, scratch);
    out = put(out, ",\"format\":");
    out = put_json_string(out, c.format, scratch);
    out = put(out, ",\"title\":");
    out = put_json_string(out, c.title, scratch);
    out = put(out, ",\"author\":");
    out = put_json_string(out, c.author, scratch);
    out = put(out, ",\"progress\":");
    char* const middle = out;
    out = put(out, ",\"coverPath\":");
    char* cover = c.has_cover ? paths_.put(out, c.cover, scratch) : nullptr;
    out = cover ? cover : put(out, "null");
    out = put(out, ",\"coverSource\":");
    out = put_json_string(out, c.cover_source, scratch);
    out = put(out, ",\"sourcePath\":");
    char* const tail = out;
    out = put(out, ",\"sourceFileName\":");
    if (c.has_file_name)
      out = put_json_string(out, c.file_name, scratch);
    else
      out = put_json_string(out, fallback_source_file_name(c.title, c.format), scratch);
    out = put(out, ",\"pageCount\":");
    if (c.pages)
      out = std::to_chars(out, out + 10, *c.pages).ptr;
    else
      out = put(out, "null");
    out = put(out, ",\"createdAt\":");
    out = put_json_string(out, c.created_at, scratch);
    out = put(out, ",\"lastOpenedAt\":");
    end = out;
    return {static_cast<std::size_t>(middle - start), static_cast<std::size_t>(tail - middle),
            static_cast<std::size_t>(out - tail)};
  }

  // What follows the read time, before the shelf list.
  static constexpr std::string_view SHELVES_KEY = ",\"shelfIds\":";
  // What follows the shelf list and closes the object.
  static constexpr std::string_view file_tail(bool unavailable) {
    return unavailable ? std::string_view(",\"fileUnavailable\":true}")
                       : std::string_view(",\"fileUnavailable\":false}");
  }

 private:
  // The keys and the other fixed texts of an object, with room to spare, and the ten digits of a page count.
  static constexpr std::size_t FIXED_ROOM = 256;

  // A required text column. Its type is asked only when it has no text (SQLite gives every other value one), which
  // spares a call per column on every row; NULL has no conversion to text, so the type asked after is still NULL.
  static std::string_view required(const Row& r, int column, std::optional<std::string>& fault) {
    const std::string_view text = r.text_view(column);
    if (text.data() == nullptr && !fault && r.is_null(column))
      fault = "NULL in a required text column " + std::to_string(column);
    return text;
  }

  const JoinedPathWriter& paths_;
};

}  // namespace brelm::listing
