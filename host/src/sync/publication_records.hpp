// One record shape for every publication the sync store compares, matches, binds or pushes: the account's cloud
// catalogue rows and the library's publications with their source assets, each with its JSON snapshot (the
// catalogue snapshot, or the push payload of a local publication). Caller's connection, inside its transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

struct PublicationRecord {
  std::string id;                // cloud or local publication id
  std::string publication_type;  // "ebook" or "comic" as stored
  std::string source_file_name;
  std::string source_file_name_key;
  std::string title;   // cloud: the title; local: the display title
  std::string author;  // cloud: the author; local: the display author
  std::optional<std::string> content_hash;
  std::optional<std::string> content_fingerprint;
  std::optional<std::int64_t> fingerprint_version;
  std::string resource_sync_policy;  // "BOOK_FILE" or "COMIC_PACKAGES"
  std::string cloud_file_state;      // "NONE" for a local record
  boost::json::value snapshot;       // an object, members written in ascending key order
  std::int64_t entity_version = 0;
  std::int64_t server_seq = 0;
};
using CloudPublicationRecord = PublicationRecord;
using LocalPublicationRecord = PublicationRecord;

// The account's catalogue, live rows first, then (when asked for) deleted ones, each group by server sequence
// descending. A NULL file name or key is empty text in the record and null in the 11-key snapshot.
LibraryResult<std::vector<CloudPublicationRecord>> load_cloud_publication(LibraryDatabase& db,
                                                                          std::string_view account_id,
                                                                          bool include_deleted);
// Every publication of the library with its source asset, in the order the database yields them; the snapshot
// is the 15-key push payload. Values of another storage type fail the listing.
LibraryResult<std::vector<LocalPublicationRecord>> load_local_publication(LibraryDatabase& db);

// The compact text of the record's snapshot, members in ascending key order.
std::string publication_snapshot_text(PublicationRecord record);

// The first key's string when it is not blank, else the second's, else empty text; returned untrimmed.
std::string read_json_string_either(const boost::json::value& v, std::string_view first, std::string_view second);

}  // namespace brelm
