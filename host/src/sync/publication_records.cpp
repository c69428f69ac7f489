// Reading catalogue and library rows into publication records. The local snapshot is the push payload, built by the
// same code the push uses, so what is compared is exactly what is sent.
#include "sync/publication_records.hpp"

#include <boost/json.hpp>

#include "platform/text.hpp"
#include "sync/publication_payload.hpp"
#include "sync/sync_json.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

constexpr const char* TYPE_MISMATCH_TEXT = "datatype mismatch";

json::value record_text_or_null(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

// Column readers that accept only the storage type a field needs; a miss marks the row as broken.
struct StrictColumns {
  const Row& row;
  // Stays set once a column has missed. Reading goes on after a miss, so the mapper must check the
  // flag after its last column and drop the record.
  bool broken = false;

  std::string text(int c) {
    if (!row.is_text(c)) broken = true;
    return row.text(c);
  }
  std::optional<std::string> optional_text(int c) {
    // NULL is a valid absence here and leaves the flag alone; only a non-NULL value of another
    // storage type breaks the row.
    if (row.is_null(c)) return std::nullopt;
    return text(c);
  }
  std::int64_t integer(int c) {
    if (!row.is_integer(c)) broken = true;
    return row.integer(c);
  }
  std::optional<std::int64_t> optional_integer(int c) {
    if (row.is_null(c)) return std::nullopt;
    return integer(c);
  }
};

// Maps one catalogue row, or none when a column had the wrong storage type. The column numbers
// follow the SELECT list in load_cloud_publication.
std::optional<CloudPublicationRecord> cloud_record(const Row& r) {
  StrictColumns c{r};
  CloudPublicationRecord rec;
  rec.id = c.text(0);
  rec.publication_type = c.text(1);
  rec.title = c.text(2);
  rec.author = c.text(3);
  rec.content_hash = c.optional_text(4);
  rec.content_fingerprint = c.optional_text(5);
  rec.fingerprint_version = c.optional_integer(6);
  rec.resource_sync_policy = c.text(7);
  rec.cloud_file_state = c.text(8);
  rec.entity_version = c.integer(9);
  rec.server_seq = c.integer(10);
  auto name = c.optional_text(11);
  auto key = c.optional_text(12);
  auto deleted_at = c.optional_text(13);
  rec.source_file_name = name.value_or("");
  rec.source_file_name_key = key.value_or("");
  // The id, entity version and server sequence stay out of the snapshot, so two states of a row
  // that differ only in those give equal snapshots.
  json::object s;
  s["author"] = rec.author;
  s["cloudFileState"] = rec.cloud_file_state;
  s["contentFingerprint"] = record_text_or_null(rec.content_fingerprint);
  s["contentHash"] = record_text_or_null(rec.content_hash);
  s["fingerprintVersion"] = rec.fingerprint_version ? json::value(*rec.fingerprint_version) : json::value(nullptr);
  s["publicationType"] = rec.publication_type;
  s["resourceSyncPolicy"] = rec.resource_sync_policy;
  s["sourceFileName"] = record_text_or_null(name);
  s["sourceFileNameKey"] = record_text_or_null(key);
  s["title"] = rec.title;
  // Only the presence of a deletion time counts; the time itself is not carried into the record.
  s["tombstone"] = deleted_at.has_value();
  rec.snapshot = std::move(s);
  if (c.broken) return std::nullopt;
  return rec;
}

// Columns 2 and 3 hold the display title and author for the record, columns 8 and 9 the stored
// ones for the payload. With title "A" and user title "B", the record's title is "B" while the
// snapshot has title "A" and userTitle "B".
std::optional<LocalPublicationRecord> local_record(const Row& r) {
  StrictColumns c{r};
  LocalPublicationRecord rec;
  rec.id = c.text(0);
  rec.publication_type = c.text(1);
  rec.title = c.text(2);
  rec.author = c.text(3);
  rec.content_hash = c.text(4);
  rec.content_fingerprint = c.optional_text(5);
  rec.fingerprint_version = c.optional_integer(6);
  PublicationPayloadFields f;
  f.publication_type = rec.publication_type;
  f.format = c.text(7);
  f.title = c.text(8);
  f.author = c.text(9);
  f.user_title = c.optional_text(10);
  f.user_author = c.optional_text(11);
  // The dereference always finds a value, since the hash was assigned from a required text column
  // above; a NULL hash breaks the row instead.
  f.content_hash = *rec.content_hash;
  f.content_fingerprint = rec.content_fingerprint;
  f.fingerprint_version = rec.fingerprint_version;
  f.size_bytes = c.integer(12);
  f.cover_source = c.text(13);
  auto name = c.optional_text(14);
  auto key = c.optional_text(15);
  f.reset_reading_history = c.integer(16) != 0;
  // These fallbacks must stay equal to those of payload_from_row, or the snapshot compared here
  // would differ from the payload that is pushed.
  f.source_file_name = name ? *name : publication_fallback_file_name(f.title, f.format);
  f.source_file_name_key = key ? *key : row_text_trimmed(f.source_file_name);
  rec.source_file_name = f.source_file_name;
  rec.source_file_name_key = f.source_file_name_key;
  rec.resource_sync_policy = resource_sync_policy_of(f.format);
  rec.cloud_file_state = "NONE";
  rec.snapshot = build_publication_payload(f);
  if (c.broken) return std::nullopt;
  return rec;
}

// Runs a listing whose mapper returns none for a broken row. One such row fails the whole listing,
// so callers get either every row or an error, never a shortened list. Both kinds of record fit
// because they are aliases of PublicationRecord.
template <class Map, class... Args>
LibraryResult<std::vector<PublicationRecord>> strict_listing(LibraryDatabase& db, std::string_view sql, Map map,
                                                             const Args&... args) {
  auto rows = db.query_rows(sql, map, args...);
  if (!rows) return rows.error();
  std::vector<PublicationRecord> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    if (!row) return LibraryError::database(TYPE_MISMATCH_TEXT);
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace

LibraryResult<std::vector<CloudPublicationRecord>> load_cloud_publication(LibraryDatabase& db,
                                                                          std::string_view account_id,
                                                                          bool include_deleted) {
  // A true ?2 switches the deletion filter off. The first sort term is 0 for live rows and 1 for
  // deleted ones, so live sequences 5 and 9 with a deleted 12 come out as 9, 5, 12.
  return strict_listing(
      db,
      "SELECT cloud_publication_id, publication_type, title, author, content_hash, content_fingerprint, "
      "fingerprint_version, resource_sync_policy, cloud_file_state, entity_version, server_seq, source_file_name, "
      "source_file_name_key, deleted_at FROM reader_cloud_publication_cache WHERE account_id = ?1 "
      "AND (?2 OR deleted_at IS NULL) ORDER BY deleted_at IS NOT NULL, server_seq DESC",
      cloud_record, account_id, include_deleted);
}

LibraryResult<std::vector<LocalPublicationRecord>> load_local_publication(LibraryDatabase& db) {
  // An empty user title or author counts as no edit for the display values, but columns 10 and 11
  // still carry it unchanged into the payload. The author is coalesced to '' because the strict
  // text reader would otherwise reject its NULL; the title has no such cover, so a NULL title
  // fails the listing.
  return strict_listing(
      db,
      "SELECT p.id, p.publication_type, CASE WHEN p.user_title IS NOT NULL AND p.user_title <> '' THEN p.user_title "
      "ELSE p.title END, CASE WHEN p.user_author IS NOT NULL AND p.user_author <> '' THEN p.user_author "
      "ELSE COALESCE(p.author, '') END, a.content_hash, p.content_fingerprint, p.fingerprint_version, p.format, "
      "p.title, COALESCE(p.author, ''), p.user_title, p.user_author, a.size_bytes, p.cover_source, "
      "p.source_file_name, p.source_file_name_key, p.reset_reading_history FROM publication p "
      "JOIN asset a ON a.id = p.source_asset_id",
      local_record);
}

std::string publication_snapshot_text(PublicationRecord record) { return sorted_json_text(record.snapshot); }

// A value that is not an object gives empty text, the same result as when neither key has a usable
// string.
std::string read_json_string_either(const boost::json::value& v, std::string_view first, std::string_view second) {
  const auto* object = v.if_object();
  if (!object) return {};
  for (std::string_view key : {first, second}) {
    const auto* member = object->if_contains(key);
    // A number, a null or a string of spaces does not count, so the search moves on to the second
    // key. With "  " under the first key and " x " under the second, the result is " x ".
    if (member && member->is_string() && !trim_unicode_space(std::string_view(member->get_string())).empty()) {
      return std::string(member->get_string());
    }
  }
  return {};
}

}  // namespace brelm
