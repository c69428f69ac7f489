// The notes listing: one SELECT over the live notes with their publication, statistics cover, cloud cover and the
// upload bindings that decide whether the note's image may be shown.
#include <charconv>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "db/reader_notes.hpp"
#include "platform/files.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace fs = std::filesystem;

namespace {

// The column order is a contract with `read_row`, which reads by position 0 to 24. ?1 is the
// publication, where NULL lists them all; ?2 is the active account. Without an account both joins
// on ?2 match nothing, because a comparison with NULL is never true. `b` is the active account's
// upload binding, while the EXISTS asks about a binding of any account. The LEFT JOINs keep notes
// whose publication is gone, whose cover can then come from the statistics row.
constexpr const char* LIST_NOTES_SQL =
    "SELECT n.id, n.publication_id, n.publication_type, n.format, n.publication_title, n.publication_author, "
    "COALESCE(p.cover_relative_path, s.cover_relative_path), n.annotation_kind, n.target_kind, n.locator_json, "
    "n.quote_text, n.note_text, n.tags_json, n.image_relative_path, n.color, n.created_at, n.updated_at, "
    "p.id IS NOT NULL, n.image_content_sha256, b.local_annotation_id IS NOT NULL, b.attachment_blob_id, "
    "b.content_sha256, COALESCE(b.pending_upload, 0), "
    "EXISTS (SELECT 1 FROM reader_annotation_attachment_binding a WHERE a.local_annotation_id = n.id), "
    "cloud.cover_blob_id "
    "FROM reader_note n "
    "LEFT JOIN publication p ON p.id = n.publication_id "
    "LEFT JOIN reading_statistic s ON s.publication_id = n.publication_id "
    "LEFT JOIN reader_cloud_publication_cache cloud ON cloud.account_id = ?2 "
    "AND cloud.cloud_publication_id = n.publication_id AND cloud.deleted_at IS NULL "
    "LEFT JOIN reader_annotation_attachment_binding b ON b.account_id = ?2 AND b.local_annotation_id = n.id "
    "WHERE n.is_deleted = 0 AND (?1 IS NULL OR n.publication_id = ?1) "
    "ORDER BY n.updated_at DESC";

// The listing's record plus the raw columns that `query_notes` still has to turn into tags and
// file paths; these extra fields are not handed out.
struct ReaderNoteRow {
  ReaderNote note;
  std::optional<std::string> cover_relative_path;
  std::string tags_json;
  std::optional<std::string> image_relative_path;
  std::optional<std::string> image_sha256;
  bool has_own_binding = false;
  std::optional<std::int64_t> blob_id;
  std::optional<std::string> binding_sha256;
  bool pending_upload = false;
  bool has_any_binding = false;
  std::optional<std::string> cover_blob_id;
};

ReaderNoteRow read_row(const Row& r) {
  ReaderNoteRow row;
  ReaderNote& n = row.note;
  n.id = r.text(0);
  n.publication_id = r.text(1);
  n.publication_type = r.text(2);
  n.format = r.text(3);
  n.publication_title = r.text(4);
  n.publication_author = r.text(5);
  row.cover_relative_path = r.optional_text(6);
  n.annotation_kind = r.text(7);
  n.target_kind = r.text(8);
  n.locator_json = r.text(9);
  n.quote_text = r.text(10);
  n.note_text = r.text(11);
  row.tags_json = r.text(12);
  row.image_relative_path = r.optional_text(13);
  n.color = r.text(14);
  n.created_at = r.text(15);
  n.updated_at = r.text(16);
  n.in_library = r.integer(17) != 0;
  row.image_sha256 = r.optional_text(18);
  row.has_own_binding = r.integer(19) != 0;
  row.blob_id = r.optional_integer(20);
  row.binding_sha256 = r.optional_text(21);
  row.pending_upload = r.integer(22) != 0;
  row.has_any_binding = r.integer(23) != 0;
  row.cover_blob_id = r.optional_text(24);
  return row;
}

// Unreadable text or a value that is not an array gives no tags, and one element that is not a
// string drops the whole list. The listing goes on instead of failing for one note.
std::vector<std::string> parse_tags(std::string_view text) {
  std::vector<std::string> tags;
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return tags;
  for (const auto& tag : parsed->as_array()) {
    if (!tag.is_string()) return {};
    tags.emplace_back(tag.as_string());
  }
  return tags;
}

// The overload with an error code does not throw, so a path that cannot be examined counts as
// absent.
bool note_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Digits with at most one leading "+", as an unsigned 64-bit number.
std::optional<std::uint64_t> parse_blob_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12a" is refused, as is a number beyond 64 bits.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The library or statistics cover comes first. When its file is missing, the search goes on to the
// downloaded cloud cover rather than giving up.
std::optional<fs::path> cover_path(const AppState& state, const ReaderNoteRow& row,
                                   const std::optional<std::string>& account_id) {
  if (row.cover_relative_path) {
    if (auto path = join_data_root(state.data_root, *row.cover_relative_path); path && note_file_exists(*path)) {
      return path;
    }
  }
  // The account id comes from the server and becomes a folder name: it must be a plain name.
  if (account_id && is_valid_note_file_id(*account_id) && row.cover_blob_id) {
    if (auto number = parse_blob_number(*row.cover_blob_id)) {
      // The file name is built from the parsed number, not the stored text, so "+007" looks for
      // "7.jpg" and no path separator can get into the name.
      fs::path path = state.data_root / "cloud-covers" / *account_id / (std::to_string(*number) + ".jpg");
      if (note_file_exists(path)) return path;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> image_path(const AppState& state, const ReaderNoteRow& row) {
  if (!row.image_relative_path) return std::nullopt;
  auto path = resolve_note_image_file(state, *row.image_relative_path);
  if (!path || !note_file_exists(*path)) return std::nullopt;
  // The active account's binding must carry the same hash as the note and either have a blob id or
  // be waiting for upload. A binding left from an earlier image has another hash and does not
  // count.
  const bool uploaded_here = row.has_own_binding && row.binding_sha256 && row.image_sha256 &&
                             *row.binding_sha256 == *row.image_sha256 && (row.blob_id || row.pending_upload);
  // A note with no binding at all is purely local and shows its image. If the only binding belongs
  // to another account, the image is withheld although the file exists.
  if (uploaded_here || !row.has_any_binding) return path;
  return std::nullopt;
}

}  // namespace

LibraryResult<std::vector<ReaderNote>> query_notes(const AppState& state,
                                                   const std::optional<std::string>& publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // Two layers: the result may be an error, and the value inside may be empty when no account is
  // active, in which case the list is still built.
  auto account_id = active_account_id(*db);
  if (!account_id) return account_id.error();
  auto rows = db->query_rows(LIST_NOTES_SQL, read_row, publication_id, *account_id);
  if (!rows) return rows.error();
  std::vector<ReaderNote> notes;
  notes.reserve(rows->size());
  for (auto& row : *rows) {
    row.note.tags = parse_tags(row.tags_json);
    row.note.cover_path = cover_path(state, row, *account_id);
    row.note.image_path = image_path(state, row);
    // Moved last: the note must be complete before it leaves the row.
    notes.push_back(std::move(row.note));
  }
  return notes;
}

}  // namespace brelm
