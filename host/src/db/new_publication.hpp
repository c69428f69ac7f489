// `NewPublication`: what an import hands to the library database to store one publication (or to overwrite one on
// re-import) once its file lies in the managed library: identity, stored file, metadata, cover, fingerprint and the
// volumes of a comic. Built by the import, read-only for the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record_bounds.hpp"

namespace brelm {

struct NewComicVolume {
  std::string id;
  std::string title;
  std::int64_t volume_index = 0;
  std::string relative_path;  // relative to the data root
  std::int64_t page_count = 0;
};

struct NewPublication {
  std::string id;                     // new, the restored history's id, or the id being overwritten
  std::string asset_id;               // id of the `asset` row when a new one must be inserted
  std::string content_hash;           // lower-case hex SHA-256 of the stored file (a comic: of its manifest)
  std::string managed_relative_path;  // relative to the data root (a comic: its "manifest.json")
  std::uint64_t size_bytes = 0;
  std::string mime_type;
  std::string source_file_name;
  std::string source_file_name_key;  // file_name_key(source_file_name)
  std::string publication_type;      // "ebook" or "comic"
  std::string format;                // upper case; "DIR" for a comic stored as volume packages
  std::string title;
  std::string author;        // may be empty
  std::string cover_source;  // "UNKNOWN", "EMBEDDED", "COMIC_FIRST_PAGE", ...
  std::optional<std::string> cover_relative_path;
  std::optional<std::string> content_fingerprint;
  std::uint32_t fingerprint_version = 0;  // stored only with a fingerprint
  std::optional<std::uint32_t> page_count;
  std::string created_at;  // RFC 3339 UTC, the time of the import
  std::vector<NewComicVolume> comic_volumes;  // empty for books
  // The signed-in account's cloud publication that the user answered is this same book, whatever its content: the
  // import is bound to it instead of being matched.
  std::optional<std::string> same_book_cloud_id;
};

// An imported cover of unknown origin is shown but flagged for review.
inline bool cover_review_required(const NewPublication& p) {
  return p.cover_source == "UNKNOWN" && p.cover_relative_path.has_value();
}

// The publication as the database stores it: every text field within its bound (core/record_bounds.hpp), whatever
// the file or the server gave the import. Both writers (insert and overwrite) store only this.
inline NewPublication with_bounded_fields(const NewPublication& p) {
  NewPublication out = p;
  out.title = bounded_text(p.title, TITLE_CHARACTERS);
  out.author = bounded_text(p.author, AUTHOR_CHARACTERS);
  out.source_file_name = bounded_text(p.source_file_name, FILE_NAME_CHARACTERS);
  out.source_file_name_key = bounded_text(p.source_file_name_key, FILE_NAME_CHARACTERS);
  for (auto& v : out.comic_volumes) v.title = bounded_text(v.title, TITLE_CHARACTERS);
  return out;
}

}  // namespace brelm
