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

boost::json::object payload_from_row(const Row& r) {
  const std::string type = r.text(0);
  const std::string format = r.text(1);
  const std::string title = r.text(2);
  auto name = r.optional_text(12);
  const std::string file_name = name ? *name : publication_fallback_file_name(title, format);
  auto key = r.optional_text(13);
  const std::string cover_source = r.text(11);
  auto version = r.optional_integer(8);

  boost::json::object p;
  p["author"] = r.optional_text(3).value_or("");
  p["contentFingerprint"] = text_or_null(r.optional_text(7));
  p["contentHash"] = r.text(6);
  p["coverSource"] = cover_source == "UNKNOWN" ? boost::json::value(nullptr) : boost::json::value(cover_source);
  p["fingerprintVersion"] = version ? boost::json::value(*version) : boost::json::value(nullptr);
  p["format"] = format;
  p["publicationType"] = type == "comic" ? "COMIC" : "BOOK";
  p["resetReadingHistory"] = r.integer(10) != 0;
  p["resourceSyncPolicy"] = format == "DIR" ? "COMIC_PACKAGES" : "BOOK_FILE";
  p["sizeBytes"] = r.integer(9);
  p["sourceFileName"] = file_name;
  p["sourceFileNameKey"] = key ? *key : row_text_trimmed(file_name);
  p["title"] = title;
  p["userAuthor"] = text_or_null(r.optional_text(5));
  p["userTitle"] = text_or_null(r.optional_text(4));
  return p;
}

}  // namespace

std::string publication_fallback_file_name(std::string_view title, std::string_view format) {
  std::string name = trim_unicode_space(title);
  name += '.';
  for (char c : format) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string row_text_trimmed(std::string_view name) {
  std::string text = trim_unicode_space(name);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

LibraryResult<std::optional<boost::json::object>> load_local_publication_payload(LibraryDatabase& db,
                                                                                 std::string_view publication_id) {
  return db.query_optional(
      "SELECT p.publication_type, p.format, p.title, p.author, p.user_title, p.user_author, a.content_hash, "
      "p.content_fingerprint, p.fingerprint_version, a.size_bytes, p.reset_reading_history, p.cover_source, "
      "p.source_file_name, p.source_file_name_key FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE p.id = ?1",
      payload_from_row, publication_id);
}

}  // namespace brelm
