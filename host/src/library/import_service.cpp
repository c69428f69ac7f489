// The book import. The source is read once: each 1 MiB chunk feeds the content hash and is written to a staging
// folder inside "library", so the finished copy reaches library/<hash>/source.<ext> by a rename. The decisions, the
// record and the merge of a restored history run under the process-wide import lock in one write transaction of
// the session's connection, so a book is recorded with its history or not at all; hashing and copying run outside.
#include "library/import_service.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "content/content_cache.hpp"
#include "db/import_lookups.hpp"
#include "db/deleted_history.hpp"
#include "db/import_writes.hpp"
#include "db/publication_records.hpp"
#include "db/reimport_overwrite.hpp"
#include "db/source_assets.hpp"
#include "formats/epub_package.hpp"
#include "formats/file_name_key.hpp"
#include "library/import_session.hpp"
#include "formats/import_staging.hpp"
#include "formats/zip_container.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {

namespace fs = std::filesystem;

namespace {

// Changes the letters A to Z alone. The bytes of multi-byte UTF-8 characters lie outside that
// range and stay as they are, and the result does not depend on the locale.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The whole ending has to be compared, because path.extension() gives just the last part:
// "Book.FB2.ZIP" would yield ".ZIP" and look like a plain archive. The 8 is the length of
// ".fb2.zip".
bool ends_with_fb2_zip(const fs::path& path) {
  const std::string name = ascii_lower(path.filename().string());
  return name.size() >= 8 && name.compare(name.size() - 8, 8, ".fb2.zip") == 0;
}

// Gives the extension without its dot, so "Dune.EPUB" becomes "epub"; a name without an extension
// gives an empty string.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ascii_lower(ext);
}

// "Dune (Deluxe).epub" has the stem "Dune (Deluxe)" and becomes the title "Dune". An empty stem
// falls back to the UNTITLED_CONTENT text.
std::string default_title_of(const fs::path& name) {
  std::string stem = name.stem().string();
  return clean_book_title(stem.empty() ? std::string(UNTITLED_CONTENT) : stem);
}

// The digest is made during the copy into `path`, so hash and size describe the staged bytes even
// if the source changes later.
struct StagedFile {
  fs::path path;
  FileDigest digest;
};

// Removes a folder of the library only when it is a real folder strictly inside "library" once links are resolved.
void remove_library_folder(const AppState& state, const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link in place of the folder is left alone and
  // its target is not emptied. A failed removal is ignored too: the folder then simply stays on
  // disk.
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return;
  if (!is_strictly_inside(folder, state.data_root / "library")) return;
  fs::remove_all(folder, ec);
}

// Compares the written form without touching the disk, so it also works for paths that no longer
// exist. Two spellings that meet only through a link count as different.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// Follows links, and a missing or unreadable path counts as "not regular" instead of raising an
// error.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

// The custom cover of a replaced publication ("cover-..."), placed in the new folder.
LibraryResult<std::optional<fs::path>> carry_custom_cover(const std::optional<PublicationSummary>& replaced,
                                                          const fs::path& folder) {
  if (!replaced || !replaced->cover_path) return std::optional<fs::path>();
  const fs::path old_cover = *replaced->cover_path;
  const std::string name = old_cover.filename().string();
  // The "cover-" prefix selects which covers are carried over. Other covers are dropped here, and
  // the import looks for an embedded one in the new file instead.
  if (name.size() < 6 || name.compare(0, 6, "cover-") != 0 || !is_regular(old_cover)) return std::optional<fs::path>();
  const fs::path new_cover = folder / name;
  std::error_code ec;
  // When the same content is imported again, old and new folder are both library/<hash>, so the
  // cover may already be in place. Comparing the canonical paths detects that and avoids copying
  // the file onto itself.
  if (is_regular(new_cover)) {
    const fs::path a = fs::canonical(old_cover, ec);
    if (ec) return LibraryError::io(ec);
    const fs::path b = fs::canonical(new_cover, ec);
    if (ec) return LibraryError::io(ec);
    if (a == b) return std::optional<fs::path>(new_cover);
  }
  // Through a sibling and a rename: the new folder may be shared with a publication that shows this cover now.
  if (auto done = copy_file_atomic(old_cover, new_cover); !done) return done.error();
  return std::optional<fs::path>(new_cover);
}

// Everything register_imported_publication needs, filled by position in record_book, so the field
// order matters. `staged` is borrowed and has to outlive the call. For the id, `replaced` wins
// over `history_publication_id`, which wins over `reuse_publication_id`.
struct Registration {
  BookFileInfo info;
  FileDigest digest;
  std::string source_file_name;
  std::string source_file_name_key;
  const StagedFile* staged = nullptr;
  fs::path target_path;
  fs::path folder;
  std::optional<PublicationSummary> replaced;
  std::optional<std::string> history_publication_id;
  std::optional<std::string> reuse_publication_id;
  bool same_book = true;
  std::optional<std::string> same_book_cloud_id;
};

// A target that already holds this content (the folder is named by it) is left alone: another publication with
// the same content may be reading it. Otherwise the staged copy is renamed into place.
LibraryResult<void> place_managed_file(const StagedFile& staged, const fs::path& target) {
  std::error_code ec;
  // The size is compared as well, so a file of another length under the right name is replaced.
  // When the target is kept, the staged copy stays behind and import_book_file removes it on its
  // way out.
  if (is_regular(target) && fs::file_size(target, ec) == staged.digest.size_bytes && !ec) return {};
  fs::rename(staged.path, target, ec);
  if (ec) return LibraryError::io(ec);
  return {};
}

// Places the file and its covers and writes the record on the import's transaction; the new publication's id.
LibraryResult<std::string> register_imported_publication(WriteTransaction& tx, const AppState& state,
                                                         const Registration& r) {
  // The file has to be in place first, because the cover extraction below reads the book from its
  // final path.
  if (auto placed = place_managed_file(*r.staged, r.target_path); !placed) return placed.error();

  std::optional<fs::path> found_cover;
  if (r.info.format == "EPUB" || r.info.format == "MOBI" || r.info.format == "AZW3" || r.info.format == "AZW") {
    // A book without a readable cover is still imported.
    if (auto cover = extract_embedded_cover(r.info.format, r.target_path, r.folder); cover) found_cover = *cover;
  }
  // A carried cover takes precedence over the embedded one, so a re-import does not lose the cover
  // the user chose. Unlike a failed extraction, a failed carry stops the import.
  auto carried = carry_custom_cover(r.replaced, r.folder);
  if (!carried) return carried.error();

  NewPublication p;
  std::optional<fs::path> cover;
  if (*carried) {
    cover = **carried;
    const std::string& old = r.replaced->cover_source;
    // A custom source is kept with the carried cover; any other old value becomes "UNKNOWN" even
    // though a cover path is recorded.
    p.cover_source = (old == "USER_CUSTOM" || old == "CLOUD_CUSTOM") ? old : "UNKNOWN";
  } else if (found_cover) {
    cover = found_cover;
    p.cover_source = r.info.publication_type == "comic" ? "COMIC_FIRST_PAGE" : "EMBEDDED";
  } else {
    p.cover_source = "UNKNOWN";
  }
  // A replaced publication keeps its id and creation time. Otherwise the id comes from the history
  // to restore, then from the caller, and only then is a new one made. The merge in record_book
  // depends on the history's id being used here.
  if (r.replaced) {
    p.id = r.replaced->id;
    p.created_at = r.replaced->created_at;
  } else {
    p.id = r.history_publication_id ? *r.history_publication_id
                                    : r.reuse_publication_id ? *r.reuse_publication_id : new_uuid_v4();
    p.created_at = now_rfc3339_utc();
  }
  p.asset_id = new_uuid_v4();
  // Paths are stored relative to the data root, for example "library/<hash>/source.epub"; a path
  // outside the root fails the import.
  auto managed = relative_to_data_root(state.data_root, r.target_path);
  if (!managed) return managed.error();
  p.managed_relative_path = *managed;
  if (cover) {
    auto rel = relative_to_data_root(state.data_root, *cover);
    if (!rel) return rel.error();
    p.cover_relative_path = *rel;
  }
  p.content_hash = r.digest.hex;
  p.size_bytes = r.digest.size_bytes;
  p.mime_type = r.info.mime_type;
  p.source_file_name = r.source_file_name;
  p.source_file_name_key = r.source_file_name_key;
  p.publication_type = r.info.publication_type;
  p.format = r.info.format;
  p.title = r.info.title;
  p.author = r.info.author;
  p.content_fingerprint = r.digest.hex;
  p.fingerprint_version = 1;
  p.same_book_cloud_id = r.same_book_cloud_id;

  const ImportDependencies& deps = import_dependencies();
  // same_book reaches just the update, since a new record has no earlier reading data under the
  // same record to keep or reset.
  auto written = r.replaced ? deps.update(tx, state, p, r.same_book) : deps.insert(tx, p);
  if (!written) return written.error();
  return p.id;
}

// What decide found: either an answer for the user, or what the record should replace or restore.
// The claim on a replaced publication is kept as long as this object lives, so record_book holds
// it through the clean-up.
struct Decision {
  std::optional<ImportOutcome> answer;  // a conflict: nothing is written
  std::optional<PublicationSummary> replaced;
  std::optional<std::string> history_id;
  std::optional<PublicationClaim> claim;
};

LibraryResult<Decision> decide(LibraryDatabase& db, const AppState& state, const BookFileInfo& info,
                               const FileDigest& digest, const std::string& key, const BookImportOptions& options) {
  Decision d;
  auto existing = find_publication_by_file_name_key(db, state.data_root, key);
  if (!existing) return existing.error();
  if (*existing) {
    // A same-named publication is replaced when the caller overwrites, or when its own file is
    // unavailable and this file has the same hash. In the second case importing the book again
    // repairs it, with no question to the user.
    bool replace = options.overwrite_existing;
    if (!replace) {
      auto repair = has_unavailable_asset_with_hash(db, (*existing)->id, digest.hex);
      if (!repair) return repair.error();
      replace = *repair;
    }
    if (!replace) {
      d.answer = ImportOutcome{ImportOutcome::Kind::Conflict, **existing, std::nullopt};
      return d;
    }
    // The claim comes before any write, so a publication that cannot be claimed ends the import
    // with the library unchanged.
    auto claim = claim_publications_for_edit(state, {(*existing)->id});
    if (!claim) return LibraryError::other(claim.error());
    d.claim.emplace(std::move(*claim));
    d.replaced = **existing;
    return d;
  }
  // Reached only when no local publication holds the name, so deleted history is considered for
  // new records and not for overwrites.
  auto candidate = find_deleted_history_candidate(db, info.publication_type, info.format, digest.hex, key);
  if (!candidate) return candidate.error();
  if (*candidate && !options.restore_history_id) {
    auto named = is_history_of_named_cloud_publication(db, **candidate, options.same_book_cloud_id);
    if (!named) return named.error();
    // Without an explicit choice, history is restored silently only on firm ground: the content
    // hash matches, or it belongs to the cloud publication the user named. A weaker match, such as
    // the same file name with other content, is put to the user.
    if ((*candidate)->match_kind != "CONTENT_HASH" && !*named) {
      d.answer = ImportOutcome{ImportOutcome::Kind::HistoryConflict, std::nullopt, **candidate};
      return d;
    }
    d.history_id = (*candidate)->publication_id;
  } else if (*candidate && *options.restore_history_id == (*candidate)->publication_id) {
    d.history_id = (*candidate)->publication_id;
  } else if (*candidate || options.restore_history_id) {
    // The user's choice no longer fits: history "A" was asked for, but the lookup now finds "B" or
    // nothing at all.
    return LibraryError::other(HISTORY_CHANGED);
  }
  return d;
}

}  // namespace

// One set of functions for the process, returned by reference so that other code can fill in or
// replace entries. The last two start empty, which is why import_comic and after_update are tested
// before they are called.
ImportDependencies& import_dependencies() {
  static ImportDependencies deps{
      insert_imported_publication_in,
      [](WriteTransaction& tx, const AppState& state, const NewPublication& p, bool same_book) {
        return update_reimported_publication_in(tx, state, p, same_book);
      },
      [](WriteTransaction& tx, std::string_view publication_id) -> LibraryResult<void> {
        auto merged = merge_deleted_history_in(tx, publication_id);
        if (!merged) return merged.error();
        return {};
      },
      {},
      {}};
  return deps;
}

// Fails for a path that ends in a separator or in "." or "..", since none of these names a file.
LibraryResult<std::string> source_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return LibraryError::other(INVALID_SOURCE_FILE_NAME);
  return text;
}

// Cuts a title at its first opening bracket of either kind: "Dune (Deluxe) (2nd)" becomes "Dune".
// A bracket found at position 0 is ignored, so "(Draft) Notes" stays whole instead of becoming
// empty.
std::string clean_book_title(std::string_view text) {
  const std::string trimmed = trim_unicode_space(text);
  // npos is the largest size_t value, so std::min takes the first position found and later keeps
  // the smaller one.
  std::size_t cut = std::string::npos;
  for (std::string_view bracket : {std::string_view("\xEF\xBC\x88"), std::string_view("(")}) {
    const std::size_t at = trimmed.find(bracket);
    if (at != std::string::npos && at > 0) cut = std::min(cut, at);
  }
  if (cut != std::string::npos) {
    std::string before = trim_unicode_space(std::string_view(trimmed).substr(0, cut));
    if (!before.empty()) return before;
  }
  return trimmed;
}

// The double ending is kept for the stored copy, "source.fb2.zip". With just "zip",
// detect_book_file would take the managed file for a comic archive.
std::string storage_extension(const fs::path& path) {
  return ends_with_fb2_zip(path) ? std::string("fb2.zip") : lower_extension(path);
}

// The format follows from the file name; only an EPUB is opened here. The fb2.zip test has to come
// before the table, whose "zip" row would otherwise make such a book a comic.
LibraryResult<BookFileInfo> detect_book_file(const fs::path& path, std::string_view default_title) {
  const std::string title(default_title);
  if (ends_with_fb2_zip(path)) return BookFileInfo{"ebook", "FB2", title, "", "application/x-fictionbook+xml"};
  const std::string ext = lower_extension(path);
  if (ext == "epub") {
    // A container the reader page cannot open is refused now, not when it is first opened.
    if (auto readable = check_readable_zip(path); !readable) return readable.error();
    BookFileInfo info{"ebook", "EPUB", clean_book_title(title), "", "application/epub+zip"};
    // Unreadable metadata is not an error: the title from the file name stays and the author is
    // left empty.
    if (auto meta = read_epub_metadata(path)) {
      info.title = clean_book_title(meta->title);
      info.author = meta->author;
    }
    return info;
  }
  struct Row {
    const char* ext;
    const char* type;
    const char* format;
    const char* mime;
  };
  static constexpr Row ROWS[] = {
      {"mobi", "ebook", "MOBI", "application/x-mobipocket-ebook"},
      {"azw", "ebook", "AZW", "application/vnd.amazon.ebook"},
      {"azw3", "ebook", "AZW3", "application/vnd.amazon.ebook"},
      {"fb2", "ebook", "FB2", "application/x-fictionbook+xml"},
      {"fbz", "ebook", "FB2", "application/x-fictionbook+xml"},
      {"pdf", "ebook", "PDF", "application/pdf"},
      {"txt", "ebook", "TXT", "text/plain"},
      {"cbz", "comic", "CBZ", "application/zip"},
      {"zip", "comic", "ZIP", "application/zip"},
  };
  // The extension is already lower case, so an exact comparison is enough. No match, including an
  // empty extension, is reported as an unsupported format.
  for (const Row& row : ROWS)
    if (ext == row.ext) return BookFileInfo{row.type, row.format, title, "", row.mime};
  return LibraryError::unsupported_format(ext);
}

// Compares component by component, not as text: with the root "/data/app", the path "/data/app2/x"
// is refused because "app" and "app2" differ, although the text begins the same way.
LibraryResult<std::string> relative_to_data_root(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a root written with a trailing separator
    if (p == path.end() || *r != *p) return LibraryError::other(MANAGED_PATH_OUT_OF_BOUNDS);
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    // A ".." after the root could lead out of it again, so it is refused and not resolved.
    if (*p == "..") return LibraryError::other(MANAGED_PATH_OUT_OF_BOUNDS);
    rest /= *p;
  }
  // The root itself has no relative path and is refused as well.
  if (rest.empty()) return LibraryError::other(MANAGED_PATH_OUT_OF_BOUNDS);
  std::string text = rest.generic_string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Runs after the commit, because the checks below ask the database which files are still named.
// When a book moves from library/aaa to library/bbb, aaa is removed, provided no other publication
// uses it.
void cleanup_replaced_publication(const AppState& state, const PublicationSummary& old_summary,
                                  const PublicationSummary& new_summary, const fs::path& prepared_folder) {
  remove_cached_content(state, old_summary.id);
  const fs::path new_parent = fs::path(new_summary.source_path).parent_path();
  // Normally the new record points into the prepared folder, which then stays. It is removed only
  // when the record ended up elsewhere.
  if (new_parent.empty() || !same_path(new_parent, prepared_folder)) remove_library_folder(state, prepared_folder);

  const fs::path old_folder = fs::path(old_summary.source_path).parent_path();
  // With unchanged content the old folder is also the new one, and removing it would delete the
  // book just recorded.
  if (old_folder.empty() || same_path(old_folder, new_parent) || same_path(old_folder, prepared_folder)) return;
  if (!is_strictly_inside(old_folder, state.data_root / "library")) return;
  // Another publication with the same content may share the folder under another file name.
  auto referenced = is_managed_path_referenced(state, old_summary.source_path);
  // A check that fails counts as "still in use": a leftover folder merely costs space, while a
  // wrong removal would lose another publication's book.
  if (!referenced || *referenced) return;
  auto shared = is_managed_path_shared(state, old_summary.id, old_folder);
  if (!shared || *shared) return;
  remove_library_folder(state, old_folder);
}

LibraryResult<ImportOutcome> import_book_file(const AppState& state, const fs::path& path,
                                              const std::optional<std::string>& requested_type,
                                              const BookImportOptions& options) {
  ImportSession session(state);
  return import_book_file(session, path, requested_type, options);
}

namespace {

// What the import knows of the book before it decides: its format, names and the staged copy with its digest.
struct PreparedBook {
  BookFileInfo info;
  std::string name;
  std::string key;
  std::string extension;
  // Borrowed from the caller's stack; it has to stay valid until record_book returns.
  const StagedFile* staged = nullptr;
};

// The decisions and the record in one write transaction: a conflict answer writes nothing, and a failure anywhere
// (the record, the history merge, the commit) rolls back every row and removes the folder when this import made it.
LibraryResult<ImportOutcome> record_book(ImportSession& session, const PreparedBook& book,
                                         const BookImportOptions& options) {
  const AppState& state = session.state();
  auto db = session.connection();
  if (!db) return db.error();
  // Taken after the slow copying and before the transaction, so imports in this process decide and
  // write one at a time. It is held to the end of the function and so covers the removal of
  // folders too.
  std::lock_guard lock(import_lock());
  // These three live outside the lambda because the steps after it need them: the replaced
  // publication for the clean-up, and the folder for undoing a failure.
  std::optional<Decision> decision;
  fs::path folder;
  bool folder_is_new = false;
  // The lambda gathers the many early returns into one outcome. The transaction is local to it and
  // so has ended before any folder is removed below.
  auto outcome = [&]() -> LibraryResult<ImportOutcome> {
    // The write lock is taken before the first read, so no other connection can change the rows
    // between the decision and the record that rests on it.
    auto tx = (*db)->begin_immediate();
    if (!tx) return tx.error();
    auto decided = decide(**db, state, book.info, book.staged->digest, book.key, options);
    if (!decided) return decided.error();
    decision.emplace(std::move(*decided));
    // Returned before the folder is created, so a conflict leaves no trace in the library.
    if (decision->answer) return std::move(*decision->answer);

    std::error_code ec;
    folder = state.data_root / "library" / book.staged->digest.hex;
    // Has to be noted before create_directories, which does not fail for an existing folder.
    // Another publication with the same content may already be using it.
    folder_is_new = !fs::exists(fs::symlink_status(folder, ec));
    fs::create_directories(folder, ec);
    if (ec) return LibraryError::io(ec);
    Registration r{book.info,           book.staged->digest,          book.name,
                   book.key,            book.staged,                  folder / ("source." + book.extension),
                   folder,              decision->replaced,           decision->history_id,
                   options.reuse_publication_id, options.same_book, options.same_book_cloud_id};
    auto id = register_imported_publication(*tx, state, r);
    if (!id) return id.error();
    // The merge follows the record because it works on a publication that exists, and it shares
    // the transaction. The id is the history's own, as decide set it and the registration kept it.
    if (decision->history_id) {
      if (auto merged = import_dependencies().merge_history(*tx, *id); !merged) return merged.error();
    }
    if (auto committed = tx->commit(); !committed) return committed.error();
    auto summary = get_publication_summary(**db, state.data_root, *id);
    if (!summary) return summary.error();
    if (!*summary) return LibraryError::database(NO_ROWS_TEXT);
    return ImportOutcome{ImportOutcome::Kind::Imported, std::move(**summary), std::nullopt};
  }();
  if (!outcome) {
    // Only a folder this import created is removed; an older one may hold the file of a
    // publication with the same content.
    if (folder_is_new) remove_library_folder(state, folder);
    return outcome;
  }
  if (outcome->kind == ImportOutcome::Kind::Imported && decision->replaced) {
    // The hook is optional and runs before the clean-up, while the old folder has not yet been
    // removed. Both steps are limited to a replacement; a new book has nothing to clean up.
    if (const auto& after = import_dependencies().after_update) after(state, outcome->publication->id);
    cleanup_replaced_publication(state, *decision->replaced, *outcome->publication, folder);
  }
  return outcome;
}

}  // namespace

// Checks go from cheap to costly: file, format, name, shelf and size come first, then the staged
// copy with its hash, and last the record. A refused file therefore leaves nothing behind in the
// library.
LibraryResult<ImportOutcome> import_book_file(ImportSession& session, const fs::path& path,
                                              const std::optional<std::string>& requested_type,
                                              const BookImportOptions& options) {
  const AppState& state = session.state();
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return LibraryError::missing_file();

  // A name given by the caller supplies the title and the file-name key, but the format and the
  // stored extension still come from the real path.
  const std::string title = default_title_of(options.source_file_name ? fs::path(*options.source_file_name) : path);
  auto info = detect_book_file(path, title);
  if (!info) return info.error();
  // PDF and EPUB can go on either shelf, so the request decides. Without this change the shelf
  // check further down would refuse them as comics.
  if (requested_type == "comic" && (info->format == "PDF" || info->format == "EPUB")) info->publication_type = "comic";
  // Comic archives are handed over unless "ebook" was asked for. In that case they stay here with
  // the type "comic" and are refused by the shelf check below, not recorded as a book.
  if ((info->format == "CBZ" || info->format == "ZIP") && requested_type != "ebook") {
    const auto& comic = import_dependencies().import_comic;
    if (!comic) return LibraryError::other(COMIC_IMPORT_UNAVAILABLE);
    return comic(state, path, options.overwrite_existing, options.restore_history_id, options.same_book);
  }

  // The path's own name is checked even when the caller supplies another one, so an unusable path
  // fails in both cases.
  auto own_name = source_file_name(path);
  if (!own_name) return own_name.error();
  const std::string name = options.source_file_name ? *options.source_file_name : *own_name;
  auto key = file_name_key(name);
  if (!key) return key.error();
  if (requested_type && *requested_type != info->publication_type) return LibraryError::other(EBOOK_SHELF_ONLY);

  // An empty file would be judged broken and removed by the next start-up check; refuse it now.
  if (fs::file_size(path, ec) == 0 && !ec) return LibraryError::other(EMPTY_BOOK_FILE);

  const std::string extension = storage_extension(path);
  auto staged_path = session.staging_path(extension);
  if (!staged_path) return staged_path.error();
  // The copy leaves the staging folder by a rename when it is recorded; in every other case it is removed here.
  struct RemoveLeftover {
    const fs::path& path;
    // Runs on every way out of the function from here on. After a successful rename there is
    // nothing left at this path, and the ignored error code keeps the destructor from throwing.
    ~RemoveLeftover() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } leftover{*staged_path};
  auto digest = copy_and_hash_file(path, *staged_path, session.syncs_each_file());
  if (!digest) return digest.error();
  // Checked again on the bytes really copied: the size query above may have failed, or the file
  // may have been emptied since.
  if (digest->size_bytes == 0) return LibraryError::other(EMPTY_BOOK_FILE);
  const StagedFile staged{*staged_path, std::move(*digest)};
  return record_book(session, PreparedBook{std::move(*info), name, std::move(*key), extension, &staged}, options);
}

}  // namespace brelm
