// The push payload of a local publication: what a "publication" upsert tells the server about the library's copy
// (type, stored title and author, the user's edits, content hash and fingerprint, size, cover source, resource
// policy, source file name and key, and whether its reading history was reset). Caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The stored values a publication's payload is made of, the file name and key after their fallbacks.
struct PublicationPayloadFields {
  std::string publication_type;  // "ebook" or "comic"
  std::string format;
  std::string title;   // the stored title
  std::string author;  // the stored author, empty when NULL
  std::optional<std::string> user_title;
  std::optional<std::string> user_author;
  std::string content_hash;
  std::optional<std::string> content_fingerprint;
  std::optional<std::int64_t> fingerprint_version;
  std::int64_t size_bytes = 0;
  std::string cover_source;
  std::string source_file_name;
  std::string source_file_name_key;
  bool reset_reading_history = false;
};

// The 15-key payload of these values.
boost::json::object build_publication_payload(const PublicationPayloadFields& f);
// "COMIC_PACKAGES" for a folder comic ("DIR"), else "BOOK_FILE".
std::string resource_sync_policy_of(std::string_view format);

// The payload of the library's publication `publication_id`, or none when it is not in the library (or has no
// source asset).
LibraryResult<std::optional<boost::json::object>> load_local_publication_payload(LibraryDatabase& db,
                                                                                 std::string_view publication_id);

// The name of a publication without a stored source file name: the trimmed title, ".", the format in lower case.
std::string publication_fallback_file_name(std::string_view title, std::string_view format);
// The name trimmed, then without its trailing full stops and spaces; case and Unicode form kept.
std::string row_text_trimmed(std::string_view name);

}  // namespace brelm
