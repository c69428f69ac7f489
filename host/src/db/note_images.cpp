// Note image files: capture, resolution, removal, refresh and sweep (see note_images.hpp).
//
// Safety: every file operation that names a file after a note id checks the id first, and every removal resolves the
// stored path and re-checks the canonical file against the canonical image folder just before deleting, so a stored
// path can never reach a file outside that folder.
#include "db/note_images.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "db/reader_notes.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;

namespace {

// Captures store this prefix plus the file name in the note row, and the sweep builds the same
// text to look a file up. Both must keep the same spelling, with forward slashes, or the sweep
// would take referenced files for unused ones.
constexpr std::string_view NOTE_IMAGES_RELATIVE = "reader-notes/images/";
constexpr const char* CAPTURE_PATH_INVALID = "笔记图片缓存路径无效";

// Changes only A to Z, whatever the locale, so the bytes of non-ASCII characters pass through
// untouched.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The extension without its dot, ASCII-lower-cased.
std::string lower_extension(const fs::path& path) {
  // "A.JPG" ends as "jpg"; a name without an extension ends as an empty text, which
  // is_note_image_extension rejects.
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ascii_lower(ext);
}

// The error_code overload makes a path whose status cannot be read count as "no file" instead of
// throwing.
bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// True when `path` has `folder` as a proper prefix, component by component.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  // Comparing whole components keeps "library2/a.png" out of "library", which a plain text prefix
  // would let in. The comparison touches no disk and does not resolve ".." or links, so callers
  // that need the real location pass canonical paths. A path equal to the folder itself is not
  // inside it.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

// The page file that a locator points at, or none.
LibraryResult<std::optional<fs::path>> locate_page_file(const AppState& state, std::string_view publication_id,
                                                        std::string_view locator_json,
                                                        const NotePageSources& sources) {
  // A locator that does not parse names no page; it is not reported as an error.
  auto parsed = parse_json_strict(locator_json);
  if (!parsed) return std::optional<fs::path>{};
  const auto* object = parsed->if_object();
  if (object != nullptr) {
    // Only a boolean true counts here; a flag of another type is ignored and the page is still
    // looked up.
    if (const auto* flag = object->if_contains("relocationRequired"); flag && flag->is_bool() && flag->as_bool()) {
      return std::optional<fs::path>{};
    }
  }
  std::string page_path;
  // A non-empty "pagePath" wins; the page index is consulted only without one.
  if (const auto* member = object ? object->if_contains("pagePath") : nullptr;
      member && member->is_string() && !member->as_string().empty()) {
    page_path = std::string(member->as_string());
  } else if (auto index = locator_page_index(*parsed)) {
    if (!sources.comic_page_paths) return std::optional<fs::path>{};
    auto pages = sources.comic_page_paths(state, publication_id);
    // The index counts from zero: with 3 pages, 2 is the last one accepted and 3 captures nothing.
    // Content that cannot be loaded is treated the same way.
    if (!pages || *index >= pages->size()) return std::optional<fs::path>{};
    page_path = (*pages)[*index];
  } else {
    return std::optional<fs::path>{};
  }
  // A page path taken from the index list may be such a handle too, so this test comes after both
  // ways of finding the path. A failing resolver is the one case in this function that returns an
  // error rather than none.
  if (page_path.rfind("comic:", 0) == 0) {
    if (!sources.resolve_comic_page_file) return std::optional<fs::path>{};
    auto file = sources.resolve_comic_page_file(state, page_path);
    if (!file) return file.error();
    return std::optional<fs::path>{*file};
  }
  fs::path file(page_path);
  // An absolute path is kept as it is; the caller checks afterwards that the file lies in the
  // library folder.
  if (file.is_relative()) file = state.data_root / file;
  return std::optional<fs::path>{file};
}

}  // namespace

// The static is created on first use, and its initialisation is thread-safe. The mutex is not
// recursive: a thread that already holds it must not call the refresh or the sweep, which lock it
// themselves.
std::mutex& note_image_lock() {
  static std::mutex lock;
  return lock;
}

// With no dot, slash, backslash or colon allowed, an id such as "../x" can neither leave the image
// folder nor change the extension appended to it.
bool is_valid_note_file_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_NOTE_FILE_ID_BYTES) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The comparison is exact, so "JPG" fails; callers in this file pass the result of
// lower_extension.
bool is_note_image_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 7> EXTENSIONS{"avif", "bmp", "gif", "jpeg", "jpg", "png", "webp"};
  return std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) != EXTENSIONS.end();
}

// Takes no lock itself. The caller holds note_image_lock() from before this call until the row
// with the returned path is committed, as refresh_one does; otherwise the sweep could delete the
// new copy.
LibraryResult<std::optional<NoteImage>> capture_page_note_image(const AppState& state, std::string_view note_id,
                                                                std::string_view publication_id,
                                                                std::string_view locator_json,
                                                                const NotePageSources& sources) {
  // Ids pulled from another device reach here too: one that cannot name a file captures nothing.
  if (!is_valid_note_file_id(note_id)) return std::optional<NoteImage>{};
  auto page = locate_page_file(state, publication_id, locator_json, sources);
  if (!page) return page.error();
  if (!*page || !regular_file_exists(**page)) return std::optional<NoteImage>{};

  std::error_code ec;
  // Canonical paths follow links, so a link inside the library that leads elsewhere is judged by
  // its real location. The extension is likewise read from the real file, not from the link's
  // name.
  const fs::path canonical_page = fs::canonical(**page, ec);
  if (ec) return LibraryError::io(ec);
  const fs::path canonical_library = fs::canonical(state.data_root / "library", ec);
  if (ec) return LibraryError::io(ec);
  if (!lies_inside(canonical_page, canonical_library)) return std::optional<NoteImage>{};
  const std::string extension = lower_extension(canonical_page);
  if (!is_note_image_extension(extension)) return std::optional<NoteImage>{};

  const fs::path folder = note_images_dir(state);
  fs::create_directories(folder, ec);
  if (ec) return LibraryError::io(ec);
  // The name depends only on id and extension: note "n1" with page "P.JPG" gives "n1.jpg".
  // Capturing again with the same extension replaces the file, while a different extension leaves
  // the earlier file for the caller to remove.
  const std::string file_name = std::string(note_id) + "." + extension;
  const fs::path target = folder / file_name;
  if (!lies_inside(target, state.data_root)) return LibraryError::other(CAPTURE_PATH_INVALID);
  if (auto copied = copy_file_atomic(canonical_page, target); !copied) return copied.error();
  // The copy is hashed rather than the page, so the stored hash describes the bytes that the image
  // folder holds.
  auto hash = hash_file_sha256(target);
  if (!hash) return hash.error();
  return std::optional<NoteImage>{NoteImage{std::string(NOTE_IMAGES_RELATIVE) + file_name, *hash}};
}

// Splits the text at both kinds of slash, checks each part, then rebuilds the path from the parts.
// "reader-notes/images/n1.jpg" gives three parts and passes; "reader-notes/images/" ends in an
// empty part and is refused.
std::optional<fs::path> resolve_note_image_file(const AppState& state, std::string_view relative_path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : relative_path) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so it is cleared before the next part is
      // collected.
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  // The last part has no slash after it. For an empty input this adds one empty part, which the
  // check below refuses.
  parts.push_back(std::move(part));
  // Only plain names: no root (an empty first part), no drive, no "." or "..", no NUL.
  for (const auto& p : parts) {
    if (p.empty() || p == "." || p == ".." || p.find(':') != std::string::npos || p.find('\0') != std::string::npos) {
      return std::nullopt;
    }
  }
  // The third part is the least needed to name something below the folder; deeper paths pass as
  // well.
  if (parts.size() < 3 || parts[0] != "reader-notes" || parts[1] != "images") return std::nullopt;
  fs::path resolved = state.data_root;
  for (const auto& p : parts) resolved /= p;
  return resolved;
}

LibraryResult<std::string> hash_file_sha256(const fs::path& path) { return sha256_file_hex(path); }

// Succeeds without deleting when the path does not resolve, the file is already gone or its
// canonical path lies outside the image folder, so a removal can be repeated.
LibraryResult<void> remove_note_image_file(const AppState& state, std::string_view relative_path) {
  auto resolved = resolve_note_image_file(state, relative_path);
  if (!resolved || !regular_file_exists(*resolved)) return {};
  std::error_code ec;
  const fs::path folder = fs::canonical(note_images_dir(state), ec);
  if (ec) return LibraryError::io(ec);
  const fs::path file = fs::canonical(*resolved, ec);
  if (ec) return LibraryError::io(ec);
  if (!lies_inside(file, folder)) return {};
  fs::remove(file, ec);
  // A file that disappears between the checks above and this call counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return LibraryError::io(ec);
  return {};
}

LibraryResult<void> remove_note_image_if_unused(const AppState& state, std::string_view relative_path,
                                                std::string_view note_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The note itself is left out of the search because its own row may still name the path. Deleted
  // notes do not hold on to a file.
  auto used = db->query_row(
      "SELECT EXISTS (SELECT 1 FROM reader_note WHERE id <> ?1 AND is_deleted = 0 AND image_relative_path = ?2)",
      [](const Row& r) { return r.integer(0) != 0; }, note_id, relative_path);
  if (!used) return used.error();
  if (*used) return {};
  return remove_note_image_file(state, relative_path);
}

namespace {

struct PageNoteRow {
  std::string id;
  std::string publication_id;
  std::string locator_json;
  std::optional<std::string> image_relative_path;
  std::optional<std::string> image_content_sha256;
};

// Holds references only, so it must not outlive the call of refresh_page_note_images that builds
// it.
struct RefreshContext {
  const AppState& state;
  const NoteImageRefresh& refresh;
  const NotePageSources& sources;
  const SyncChangeHooks& hooks;
  LibraryDatabase& db;
};

// The row, the dropped upload binding and the recorded change belong to one transaction; an error
// on the way returns before the commit.
LibraryResult<void> write_new_image(RefreshContext& ctx, const PageNoteRow& note,
                                    const std::optional<std::string>& current_hash, const NoteImage& image) {
  auto tx = ctx.db.begin_immediate();
  if (!tx) return tx.error();
  // Only a forced refresh can count as an edit. Restoring a missing file without force, or
  // capturing identical bytes with it, updates path and hash but leaves sync_version and
  // updated_at alone. A forced capture with no known earlier hash counts as changed.
  const bool changed = ctx.refresh.force && (!current_hash || *current_hash != image.sha256);
  auto updated = changed ? (*tx)->execute(
                               "UPDATE reader_note SET image_relative_path = ?2, image_content_sha256 = ?3, "
                               "sync_version = sync_version + 1, updated_at = ?4 WHERE id = ?1",
                               note.id, image.relative_path, image.sha256, now_rfc3339_utc())
                         : (*tx)->execute(
                               "UPDATE reader_note SET image_relative_path = ?2, image_content_sha256 = ?3 "
                               "WHERE id = ?1",
                               note.id, image.relative_path, image.sha256);
  if (!updated) return updated.error();
  if (changed) {
    // Without its binding the note is selected by unforced refreshes again, since their query
    // skips bound notes.
    auto unbound =
        (*tx)->execute("DELETE FROM reader_annotation_attachment_binding WHERE local_annotation_id = ?1", note.id);
    if (!unbound) return unbound.error();
    // The hook gets the open transaction, so the change is recorded together with the row it
    // describes.
    auto recorded = ctx.hooks.publication_change(*tx, note.publication_id, "annotation", note.id, "upsert",
                                                 std::nullopt);
    if (!recorded) return recorded.error();
  }
  return tx->commit();
}

// Handles one note in two stages. A present file without force gets at most its hash filled in; a
// missing file, or any file under force, is captured anew, written to the row and followed by the
// removal of a replaced file.
LibraryResult<void> refresh_one(RefreshContext& ctx, const PageNoteRow& note) {
  std::optional<std::string> current_hash;
  const auto file = note.image_relative_path ? resolve_note_image_file(ctx.state, *note.image_relative_path)
                                             : std::nullopt;
  // A stored path that does not resolve is treated like a missing file and leads to a new capture.
  const bool usable = file && regular_file_exists(*file);
  if (usable) {
    // A stored hash of 64 characters is taken over without reading the file. Any other value, for
    // instance an empty text, causes the file to be hashed.
    if (note.image_content_sha256 && note.image_content_sha256->size() == 64) {
      current_hash = note.image_content_sha256;
    } else {
      auto hashed = hash_file_sha256(*file);
      if (!hashed && ctx.refresh.strict) return hashed.error();
      if (hashed) current_hash = *hashed;
    }
    if (!ctx.refresh.force) {
      // Equal when the stored hash was taken over, or when there was none and hashing failed
      // without strict. Otherwise the row is corrected below, with no new sync version, because
      // the image itself did not change.
      if (current_hash == note.image_content_sha256) return {};
      auto updated = ctx.db.execute("UPDATE reader_note SET image_content_sha256 = ?2 WHERE id = ?1", note.id,
                                    current_hash);
      if (!updated) return updated.error();
      return {};
    }
  }

  // Declared outside the locked block because the new path is still needed after the lock is
  // released.
  std::optional<NoteImage> image;
  {
    // From the capture to the commit, so a sweep never sees the new file without its row.
    std::lock_guard guard(note_image_lock());
    auto captured = capture_page_note_image(ctx.state, note.id, note.publication_id, note.locator_json, ctx.sources);
    if (!captured) return captured.error();
    // With no usable page the row stays as it was, including any image path it already has.
    if (!*captured) return {};
    image = **captured;
    if (auto written = write_new_image(ctx, note, current_hash, *image); !written) return written.error();
  }
  // Happens when the extension changed, for example from "n1.png" to "n1.jpg". The old file goes
  // only after the commit: had it gone first and the transaction failed, the row would name a file
  // that no longer exists.
  if (note.image_relative_path && *note.image_relative_path != image->relative_path) {
    return remove_note_image_if_unused(ctx.state, *note.image_relative_path, note.id);
  }
  return {};
}

}  // namespace

LibraryResult<void> refresh_page_note_images(const AppState& state, const NoteImageRefresh& refresh,
                                             const NotePageSources& sources, const SyncChangeHooks& hooks) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // A null ?1 selects every publication, and ?2 = 1 (force) lifts the exclusion of bound notes.
  // All rows are read before the loop starts writing to the same table.
  auto notes = db->query_rows(
      "SELECT id, publication_id, locator_json, image_relative_path, image_content_sha256 FROM reader_note "
      "WHERE target_kind = 'page' AND (?1 IS NULL OR publication_id = ?1) AND (?2 = 1 OR NOT EXISTS ("
      "SELECT 1 FROM reader_annotation_attachment_binding b WHERE b.local_annotation_id = reader_note.id))",
      [](const Row& r) {
        return PageNoteRow{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.optional_text(4)};
      },
      refresh.publication_id, refresh.force);
  if (!notes) return notes.error();
  RefreshContext ctx{state, refresh, sources, hooks, *db};
  for (const auto& note : *notes) {
    // Each note commits on its own, so notes finished before a strict error keep their new images.
    auto done = refresh_one(ctx, note);
    // Without `strict` one note's failure (its capture, its transaction, the removal of its old file) only skips
    // that note: a single unreadable page or locked file must not stop the start of the application.
    if (!done && refresh.strict) return done.error();
  }
  return {};
}

namespace {

// Image paths of the live notes of every stored account view. None when a view cannot be read: then nothing may be
// removed, since its notes could refer to any file.
LibraryResult<std::optional<std::set<std::string>>> account_view_image_paths(LibraryDatabase& db) {
  auto snapshots = db.query_rows("SELECT snapshot_json FROM reader_account_view", [](const Row& r) {
    return r.text(0);
  });
  if (!snapshots) return snapshots.error();
  std::set<std::string> paths;
  for (const auto& text : *snapshots) {
    auto parsed = parse_json_strict(text, 256);
    if (!parsed || !parsed->is_object()) return std::optional<std::set<std::string>>{};
    const auto* notes = parsed->as_object().if_contains("reader_note");
    // A view without this member simply adds no paths, whereas a member that is not an array makes
    // the whole result none.
    if (notes == nullptr) continue;
    if (!notes->is_array()) return std::optional<std::set<std::string>>{};
    for (const auto& row : notes->as_array()) {
      const auto* object = row.if_object();
      if (object == nullptr) continue;
      const auto* deleted = object->if_contains("is_deleted");
      // Only a non-zero integer marks a row as deleted. A missing flag or one of another type
      // counts as live, so in doubt the file is kept.
      if (deleted && deleted->is_int64() && deleted->as_int64() != 0) continue;
      const auto* path = object->if_contains("image_relative_path");
      if (path && path->is_string()) paths.insert(std::string(path->as_string()));
    }
  }
  return std::optional<std::set<std::string>>{std::move(paths)};
}

}  // namespace

// Collects every path still in use first and walks the folder afterwards, all under the lock, so
// no capture that holds it can add a file between the two stages.
LibraryResult<std::uint64_t> remove_unreferenced_note_images(const AppState& state) {
  std::lock_guard guard(note_image_lock());
  auto db = open_connection(state);
  if (!db) return db.error();
  auto referenced = account_view_image_paths(*db);
  if (!referenced) return referenced.error();
  // An unreadable account view ends the sweep with nothing removed, and this is not an error.
  if (!*referenced) return std::uint64_t{0};
  auto working = db->query_rows(
      "SELECT image_relative_path FROM reader_note WHERE is_deleted = 0 AND image_relative_path IS NOT NULL",
      [](const Row& r) { return r.text(0); });
  if (!working) return working.error();
  // Paths of the working notes join those of the account views in one set; a file found in either
  // stays.
  std::set<std::string>& keep = **referenced;
  keep.insert(working->begin(), working->end());

  std::error_code ec;
  fs::directory_iterator entries(note_images_dir(state), ec);
  if (ec) return LibraryError::io(ec);
  std::uint64_t removed = 0;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return LibraryError::io(ec);
    const fs::path& entry = it->path();
    // Subfolders and files with other extensions are left alone, whether or not a note names them.
    if (!is_note_image_extension(lower_extension(entry)) || !regular_file_exists(entry)) continue;
    const std::string relative = std::string(NOTE_IMAGES_RELATIVE) + entry.filename().string();
    if (keep.contains(relative)) continue;
    // A failed removal is neither counted nor reported; the sweep goes on, and the file remains
    // for a later one.
    if (remove_note_image_file(state, relative)) ++removed;
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before its
  // inner check runs, so the error is picked up here.
  if (ec) return LibraryError::io(ec);
  return removed;
}

}  // namespace brelm
