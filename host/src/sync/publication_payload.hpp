// The push payload of a local publication: what a "publication" upsert tells the server about the library's copy
// (type, stored title and author, the user's edits, content hash and fingerprint, size, cover source, resource
// policy, source file name and key, and whether its reading history was reset). Caller's connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "app/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The payload of the library's publication `publication_id`, or none when it is not in the library (or has no
// source asset).
LibraryResult<std::optional<boost::json::object>> load_local_publication_payload(LibraryDatabase& db,
                                                                                 std::string_view publication_id);

// The name of a publication without a stored source file name: the trimmed title, ".", the format in lower case.
std::string publication_fallback_file_name(std::string_view title, std::string_view format);
// The name trimmed, then without its trailing full stops and spaces; case and Unicode form kept.
std::string row_text_trimmed(std::string_view name);

}  // namespace brelm
