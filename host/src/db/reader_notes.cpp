// Reader notes: save, listing and soft delete (see reader_notes.hpp).
//
// Order of a save: every check that needs neither database nor files first, then the publication and id checks on
// a plain connection, then the page image (captured under the note-image lock, which is held until the row that
// refers to it is committed), then one write transaction for the row, the stale upload reset and the sync record.
#include "db/reader_notes.hpp"

#include <algorithm>

#include <boost/json.hpp>
#include <unicode/unistr.h>

#include "core/json/json_text.hpp"
#include "core/record_bounds.hpp"
#include "db/comic_locator_relocation.hpp"
#include "db/library_database.hpp"
#include "formats/locator.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace fs = std::filesystem;

namespace {

template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

constexpr std::string_view PUBLICATION_TYPES[] = {"ebook", "comic"};
constexpr std::string_view ANNOTATION_KINDS[] = {"note", "highlight"};
constexpr std::string_view TARGET_KINDS[] = {"text", "page"};
constexpr std::string_view COLORS[] = {"yellow", "green", "blue", "pink", "purple"};

bool kinds_valid(const SaveReaderNoteInput& input) {
  // The id names the note's image file, so it is held to the file-name rule here already.
  return is_valid_note_file_id(input.id) && one_of(input.publication_type, PUBLICATION_TYPES) &&
         one_of(input.annotation_kind, ANNOTATION_KINDS) && one_of(input.target_kind, TARGET_KINDS) &&
         one_of(input.color, COLORS);
}

// Ids, format and locator are limited in bytes, while the texts a reader sees are limited in
// characters, so a Chinese title is not cut short by its longer UTF-8 form.
bool lengths_valid(const SaveReaderNoteInput& input) {
  return input.publication_id.size() <= 128 && input.format.size() <= 24 &&
         text_characters(input.publication_title) <= TITLE_CHARACTERS &&
         text_characters(input.publication_author) <= AUTHOR_CHARACTERS &&
         input.locator_json.size() <= MAX_NOTE_LOCATOR_BYTES &&
         text_characters(input.quote_text) <= QUOTE_TEXT_CHARACTERS &&
         text_characters(input.note_text) <= NOTE_TEXT_SAVED_CHARACTERS;
}

// The result serves only to compare tags; the stored tag keeps its own spelling. The cast of the
// size to 32 bits relies on the caller having checked the tag's length first.
std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

struct ExistingNote {
  std::string publication_id;
  std::optional<std::string> image_relative_path;
  std::optional<std::string> image_content_sha256;
};

// What the database held before the save. It decides whether the save is allowed and which image
// the note falls back to.
struct SaveRows {
  bool publication_exists = false;
  std::optional<ExistingNote> existing;
};

LibraryResult<SaveRows> read_save_rows(LibraryDatabase& db, const SaveReaderNoteInput& input) {
  SaveRows rows;
  auto exists = db.query_row("SELECT EXISTS (SELECT 1 FROM publication WHERE id = ?1)",
                             [](const Row& r) { return r.integer(0) != 0; }, input.publication_id);
  if (!exists) return exists.error();
  rows.publication_exists = *exists;
  // There is no filter on `is_deleted`, so a soft-deleted note is found too. Its id stays tied to
  // its publication, and saving it again brings it back.
  auto existing = db.query_optional(
      "SELECT publication_id, image_relative_path, image_content_sha256 FROM reader_note WHERE id = ?1",
      [](const Row& r) { return ExistingNote{r.text(0), r.optional_text(1), r.optional_text(2)}; }, input.id);
  if (!existing) return existing.error();
  rows.existing = std::move(*existing);
  return rows;
}

// `image` is what the row should refer to, whether captured now or kept from before; `new_image`
// is set only when this save captured one. Only the latter may reset upload bindings, so a save
// that merely edits the text leaves a finished upload in place.
LibraryResult<void> write_note(WriteTransaction& tx, const SaveReaderNoteInput& input, const std::string& tags_json,
                               const std::string& timestamp, const std::optional<NoteImage>& image,
                               const std::optional<NoteImage>& new_image, const SyncChangeHooks& hooks) {
  auto& db = tx.connection();
  std::optional<VolumePosition> position;
  // Only a comic page note needs the page counts of its volumes. A locator without a usable
  // "pageIndex" leaves `position` empty, and `normalize_locator` then works without it.
  if (input.publication_type == "comic" && input.target_kind == "page") {
    if (auto parsed = parse_json_strict(input.locator_json)) {
      if (auto index = locator_page_index(*parsed)) {
        auto found = comic_volume_page_counts(db, input.publication_id, *index);
        if (!found) return found.error();
        position = *found;
      }
    }
  }
  const NormalizedLocator locator = normalize_locator(input.publication_type, input.format, input.target_kind,
                                                      input.locator_json, 0.0, position);
  // Checked before the INSERT, so a locator that still needs relocation never reaches the table.
  if (locator.relocation_required) return LibraryError::other(NOTE_LOCATOR_RELOCATION);

  std::optional<std::string> image_path, image_hash;
  if (image) {
    image_path = image->relative_path;
    image_hash = image->sha256;
  }
  // On a known id the publication id, its type, the format, the target kind and `created_at` keep
  // their first values. COALESCE keeps the stored image when none is passed. The version rises by
  // one and the deleted mark is cleared: a note deleted at version 3 is live again at version 4. A
  // new note starts at version 1 with both times equal.
  auto upserted = db.execute(
      "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, publication_author, "
      "annotation_kind, target_kind, locator_json, quote_text, note_text, tags_json, image_relative_path, "
      "image_content_sha256, color, created_at, updated_at, sync_version, is_deleted) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?16, 1, 0) "
      "ON CONFLICT (id) DO UPDATE SET publication_title = excluded.publication_title, "
      "publication_author = excluded.publication_author, annotation_kind = excluded.annotation_kind, "
      "locator_json = excluded.locator_json, quote_text = excluded.quote_text, note_text = excluded.note_text, "
      "tags_json = excluded.tags_json, color = excluded.color, updated_at = excluded.updated_at, "
      "image_relative_path = COALESCE(excluded.image_relative_path, reader_note.image_relative_path), "
      "image_content_sha256 = COALESCE(excluded.image_content_sha256, reader_note.image_content_sha256), "
      "sync_version = reader_note.sync_version + 1, is_deleted = 0",
      input.id, input.publication_id, input.publication_type, input.format, input.publication_title,
      input.publication_author, input.annotation_kind, input.target_kind, locator.locator_json, input.quote_text,
      input.note_text, tags_json, image_path, image_hash, input.color, timestamp);
  if (!upserted) return upserted.error();
  // Only the active account's binding is dropped, and it survives when it already has a blob id
  // and the same hash, since that upload is this very image. With no active account the subquery
  // yields NULL and nothing is deleted.
  if (new_image) {
    // An upload of another image (or one that never finished) must not stand for the new one.
    auto reset = db.execute(
        "DELETE FROM reader_annotation_attachment_binding WHERE local_annotation_id = ?1 AND account_id = "
        "(SELECT account_id FROM reader_account_cache WHERE is_active = 1 LIMIT 1) AND (attachment_blob_id IS NULL "
        "OR content_sha256 IS NULL OR content_sha256 <> ?2)",
        input.id, new_image->sha256);
    if (!reset) return reset.error();
  }
  // Recorded through the same transaction as the row, so that the note and its sync record belong
  // to one commit.
  return hooks.publication_change(tx, input.publication_id, "annotation", input.id, "upsert", std::nullopt);
}

}  // namespace

// The parser may hold a non-negative integer as signed or unsigned, so both forms are accepted. 3
// gives 3; -1, 3.0 and "3" give none.
std::optional<std::uint64_t> locator_page_index(const boost::json::value& locator) {
  const auto* object = locator.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* member = object->if_contains("pageIndex");
  if (member == nullptr) return std::nullopt;
  if (member->is_uint64()) return member->as_uint64();
  if (member->is_int64() && member->as_int64() >= 0) return static_cast<std::uint64_t>(member->as_int64());
  return std::nullopt;
}

// Both limits are tested before the search for repeats, so once 8 tags are kept any further
// non-empty tag is an error, even a repeat. For example " SciFi", "scifi" and "" become the single
// tag "SciFi". Blank tags are skipped before the limits and never count.
LibraryResult<std::vector<std::string>> normalize_note_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  std::vector<std::string> kept_lower;
  for (const auto& tag : tags) {
    std::string trimmed = trim_unicode_space(tag);
    if (trimmed.empty()) continue;
    if (text_characters(trimmed) > MAX_NOTE_TAG_CHARS || kept.size() >= MAX_NOTE_TAGS) {
      return LibraryError::other(NOTE_TAGS_LIMIT);
    }
    // Kept in step with `kept`: the lower-cased form is for comparison, the trimmed one for
    // storage.
    std::string lower = unicode_lower(trimmed);
    if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
    kept_lower.push_back(std::move(lower));
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

LibraryResult<ReaderNote> save_note(const AppState& state, const SaveReaderNoteInput& input,
                                    const NotePageSources& sources, const SyncChangeHooks& hooks) {
  if (!kinds_valid(input)) return LibraryError::other(NOTE_DATA_INVALID);
  if (!lengths_valid(input)) return LibraryError::other(NOTE_TOO_LONG);
  // The value is parsed here only to refuse broken JSON early; the text itself is passed on and
  // normalised in `write_note`.
  if (!parse_json_strict(input.locator_json)) return LibraryError::other(NOTE_LOCATOR_INVALID);
  auto tags = normalize_note_tags(input.tags);
  if (!tags) return tags.error();
  boost::json::array tag_array;
  for (const auto& tag : *tags) tag_array.emplace_back(tag);
  const std::string tags_json = to_json_text(tag_array);
  const std::string timestamp = now_rfc3339_utc();

  auto db = open_connection(state);
  if (!db) return db.error();
  auto rows = read_save_rows(*db, input);
  if (!rows) return rows.error();
  // A missing publication blocks only new notes. A note that already exists can still be edited
  // after its publication has left the library.
  if (!rows->existing && !rows->publication_exists) return LibraryError::other(NOTE_PUBLICATION_MISSING);
  // The upsert never changes `publication_id`, so without this check a save with a reused id would
  // overwrite another publication's note.
  if (rows->existing && rows->existing->publication_id != input.publication_id) {
    return LibraryError::other(NOTE_ID_CONFLICT);
  }

  std::optional<NoteImage> image;
  std::optional<std::string> previous_image;
  {
    std::lock_guard guard(note_image_lock());
    std::optional<NoteImage> new_image;
    if (input.target_kind == "page") {
      auto captured = capture_page_note_image(state, input.id, input.publication_id, input.locator_json, sources);
      if (!captured) return captured.error();
      new_image = std::move(*captured);
    }
    // A new capture wins; otherwise the old image is reused, but only when both its path and its
    // hash are known. A text note, or a page note whose capture gave nothing, takes the second
    // way. If neither applies, the upsert keeps what the row holds.
    if (new_image) {
      image = new_image;
    } else if (rows->existing && rows->existing->image_relative_path && rows->existing->image_content_sha256) {
      image = NoteImage{*rows->existing->image_relative_path, *rows->existing->image_content_sha256};
    }
    if (rows->existing) previous_image = rows->existing->image_relative_path;

    auto written = with_write_transaction(*db, [&](WriteTransaction& tx) {
      return write_note(tx, input, tags_json, timestamp, image, new_image, hooks);
    });
    if (!written) return written.error();
  }
  // The old file is considered only after the commit, when the row no longer refers to it, and
  // only when the path really changed: a new image under the same path must not be removed. An
  // error here is returned although the note itself is already saved.
  if (previous_image && image && *previous_image != image->relative_path) {
    if (auto removed = remove_note_image_if_unused(state, *previous_image, input.id); !removed) {
      return removed.error();
    }
  }

  // The note is read back through the listing so that the caller gets the cover and image resolved
  // by the same rules as in the list.
  auto notes = query_notes(state, input.publication_id);
  if (!notes) return notes.error();
  for (auto& note : *notes) {
    if (note.id == input.id) return std::move(note);
  }
  // Reached when the listing of live notes does not contain the id, for instance because another
  // connection deleted the note after the commit.
  return LibraryError::other(NOTE_SAVE_FAILED);
}

LibraryResult<void> soft_delete_note(const AppState& state, std::string_view note_id, const SyncChangeHooks& hooks) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto row = db->query_optional("SELECT publication_id, image_relative_path FROM reader_note WHERE id = ?1",
                                [](const Row& r) { return std::pair{r.text(0), r.optional_text(1)}; }, note_id);
  if (!row) return row.error();
  // The outer result is the query's success, the inner optional the row. An unknown id ends here,
  // with no sync record.
  if (!*row) return {};
  const auto& [publication_id, image_path] = **row;
  auto deleted = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // The row stays as a marker with a raised version. Deleting an already deleted note matches
    // again, so it raises the version and records another "delete".
    auto updated = tx->execute(
        "UPDATE reader_note SET is_deleted = 1, sync_version = sync_version + 1, updated_at = ?2 WHERE id = ?1",
        note_id, now_rfc3339_utc());
    if (!updated) return updated.error();
    return hooks.publication_change(tx, publication_id, "annotation", note_id, "delete", std::nullopt);
  });
  if (!deleted) return deleted.error();
  // Runs after the commit, so a failed delete leaves the image in place for the note that is still
  // live.
  if (image_path) return remove_note_image_if_unused(state, *image_path, note_id);
  return {};
}

}  // namespace brelm
