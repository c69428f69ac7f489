// The pieces the listing command writes its answer with: the tables joined to each publication (memberships,
// reading positions, stored files) gathered from their statements into flat indexes, and the writer of one
// publication's JSON object straight from a row of the publication statement. Once gathered, the tables are only
// read, so several scans of the publications can use them at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json/json_text.hpp"
#include "db/library_listing_parts.hpp"
#include "db/publication_row.hpp"
#include "db/text_index.hpp"

namespace brelm::listing {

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
  void reserve(std::size_t publications) { index_.reserve(publications); }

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
  void add(std::string_view publication_id, double progression, std::string_view read_at) {
    const auto index = static_cast<std::uint32_t>(rows_.size());
    if (index_.insert(publication_id, index) != index) return;
    rows_.push_back({progression, texts_.size(), read_at.size()});
    texts_ += read_at;
  }

  std::uint32_t find(std::string_view publication_id, std::size_t& next) const {
    return index_.find(publication_id, next);
  }
  void reserve(std::size_t positions) {
    index_.reserve(positions);
    rows_.reserve(positions);
  }

  // A publication without a position (NONE) has the progress 0 and no read time.
  double progression(std::uint32_t i) const { return i == TextIndex::NONE ? 0.0 : rows_[i].progression; }
  std::string_view read_at(std::uint32_t i) const {
    return i == TextIndex::NONE ? std::string_view() : std::string_view(texts_).substr(rows_[i].offset, rows_[i].size);
  }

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
  void add(std::string_view id, std::string_view relative_path) {
    const auto index = static_cast<std::uint32_t>(paths_.size());
    if (index_.insert(id, index) != index) return;
    paths_.emplace_back(texts_.size(), relative_path.size());
    texts_ += relative_path;
  }

  std::uint32_t find(std::string_view id, std::size_t& next) const { return index_.find(id, next); }
  void reserve(std::size_t files) {
    index_.reserve(files);
    paths_.reserve(files);
  }
  std::string_view relative_path(std::uint32_t i) const {
    return std::string_view(texts_).substr(paths_[i].first, paths_[i].second);
  }

 private:
  TextIndex index_;
  std::vector<std::pair<std::size_t, std::size_t>> paths_;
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
    char previous = '/';
    for (const char c : relative) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
      if (previous == '/' && (c == '.' || c == '/')) return false;
      previous = c;
    }
    return previous != '/';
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
class ObjectWriter {
 public:
  explicit ObjectWriter(const JoinedPathWriter& paths) : paths_(paths) {}

  // The sizes of the three pieces written one after the other.
  struct Pieces {
    std::size_t head;  // up to "progress"
    std::size_t middle;  // up to "sourcePath"
    std::size_t tail;  // up to "lastOpenedAt"
  };

  Pieces write(std::string& out, const Row& r, std::optional<std::string>& fault) const {
    const std::size_t start = out.size();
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
    const std::size_t middle = out.size();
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
    const std::size_t tail = out.size();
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
    return {middle - start, tail - middle, out.size() - tail};
  }

  // What follows the read time, before the shelf list.
  static constexpr std::string_view SHELVES_KEY = ",\"shelfIds\":";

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

}  // namespace brelm::listing
