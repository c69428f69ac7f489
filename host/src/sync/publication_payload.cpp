// Building the push payload of a library publication from its row and its source asset.
#include "sync/publication_payload.hpp"

#include <algorithm>
#include <cctype>

#include <boost/json.hpp>

#include "platform/text.hpp"

namespace brelm {
namespace {

boost::json::value text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

// The column numbers follow the SELECT list of load_local_publication_payload, so a column added
// or moved there has to be renumbered here as well.
boost::json::object payload_from_row(const Row& r) {
  PublicationPayloadFields f;
  f.publication_type = r.text(0);
  f.format = r.text(1);
  f.title = r.text(2);
  f.author = r.optional_text(3).value_or("");
  f.user_title = r.optional_text(4);
  f.user_author = r.optional_text(5);
  f.content_hash = r.text(6);
  f.content_fingerprint = r.optional_text(7);
  f.fingerprint_version = r.optional_integer(8);
  f.size_bytes = r.integer(9);
  f.reset_reading_history = r.integer(10) != 0;
  f.cover_source = r.text(11);
  auto name = r.optional_text(12);
  // The name is settled before the key, because a missing key is derived from it. Only NULL starts
  // a fallback; a stored empty text is kept. Title " Dune " with format "EPUB" and no stored name
  // gives "Dune.epub".
  f.source_file_name = name ? *name : publication_fallback_file_name(f.title, f.format);
  auto key = r.optional_text(13);
  f.source_file_name_key = key ? *key : row_text_trimmed(f.source_file_name);
  return build_publication_payload(f);
}

}  // namespace

boost::json::object build_publication_payload(const PublicationPayloadFields& f) {
  boost::json::object p;
  p["author"] = f.author;
  p["contentFingerprint"] = text_or_null(f.content_fingerprint);
  p["contentHash"] = f.content_hash;
  // An "UNKNOWN" cover source goes out as null; other values are sent as stored.
  p["coverSource"] = f.cover_source == "UNKNOWN" ? boost::json::value(nullptr) : boost::json::value(f.cover_source);
  p["fingerprintVersion"] =
      f.fingerprint_version ? boost::json::value(*f.fingerprint_version) : boost::json::value(nullptr);
  p["format"] = f.format;
  // Only "comic" maps to COMIC, so "ebook" and any other stored type become BOOK.
  p["publicationType"] = f.publication_type == "comic" ? "COMIC" : "BOOK";
  p["resetReadingHistory"] = f.reset_reading_history;
  p["resourceSyncPolicy"] = resource_sync_policy_of(f.format);
  p["sizeBytes"] = f.size_bytes;
  p["sourceFileName"] = f.source_file_name;
  p["sourceFileNameKey"] = f.source_file_name_key;
  p["title"] = f.title;
  p["userAuthor"] = text_or_null(f.user_author);
  p["userTitle"] = text_or_null(f.user_title);
  return p;
}

std::string resource_sync_policy_of(std::string_view format) {
  return format == "DIR" ? "COMIC_PACKAGES" : "BOOK_FILE";
}

std::string publication_fallback_file_name(std::string_view title, std::string_view format) {
  std::string name = trim_unicode_space(title);
  name += '.';
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // which bytes above 127 can be.
  for (char c : format) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string row_text_trimmed(std::string_view name) {
  // Full stops and spaces are stripped together from the end, in whatever order they alternate:
  // "Vol. 1. ." becomes "Vol. 1", while the inner full stop stays.
  std::string text = trim_unicode_space(name);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

LibraryResult<std::optional<boost::json::object>> load_local_publication_payload(LibraryDatabase& db,
                                                                                 std::string_view publication_id) {
  // The content hash and size come from the asset row. The inner join drops a publication without
  // a source asset, which the caller then sees as none, not as an error.
  return db.query_optional(
      "SELECT p.publication_type, p.format, p.title, p.author, p.user_title, p.user_author, a.content_hash, "
      "p.content_fingerprint, p.fingerprint_version, a.size_bytes, p.reset_reading_history, p.cover_source, "
      "p.source_file_name, p.source_file_name_key FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE p.id = ?1",
      payload_from_row, publication_id);
}

}  // namespace brelm
