// Cover, title and author edits of a publication.
#include "db/publication_edits.hpp"

#include <array>

#include <unicode/utf8.h>

#include "db/library_database.hpp"
#include "db/publication_records.hpp"
#include "platform/text.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace {

// The only values update_publication_cover accepts, compared exactly, case included. USER_CUSTOM
// and CLOUD_CUSTOM mark a chosen cover, which list_cover_refresh_candidates leaves out.
constexpr std::array<std::string_view, 5> COVER_SOURCES = {"EMBEDDED", "USER_CUSTOM", "CLOUD_CUSTOM",
                                                           "PDF_GENERATED", "COMIC_FIRST_PAGE"};

// Brings a stored path to forward slashes so that two spellings of one file compare equal:
// "covers\a.jpg" becomes "covers/a.jpg". The REPLACE calls in cover_file_still_named do the same
// on the column side.
std::string slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Absent, empty and blank input all become none, so "   " clears an override while " Dune " is
// kept as "Dune".
std::optional<std::string> user_override(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Whether anything in the library still names the file (either separator): another publication's cover, a
// statistic's cover copy, or a stored file.
LibraryResult<bool> cover_file_still_named(LibraryDatabase& db, const std::string& relative_path) {
  // Only the columns are normalised here, so `relative_path` must already have been through
  // slashes(); a backslash in it would match nothing and the file would look unused.
  return db.query_row(
      "SELECT EXISTS (SELECT 1 FROM publication WHERE REPLACE(cover_relative_path, '\\', '/') = ?1) "
      "OR EXISTS (SELECT 1 FROM reading_statistic WHERE REPLACE(cover_relative_path, '\\', '/') = ?1) "
      "OR EXISTS (SELECT 1 FROM asset WHERE REPLACE(managed_relative_path, '\\', '/') = ?1)",
      [](const Row& r) { return r.integer(0) != 0; }, relative_path);
}

}  // namespace

LibraryResult<std::vector<CoverRefreshCandidate>> list_cover_refresh_candidates(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The mapper reads by position, so the column order must follow the fields of
  // CoverRefreshCandidate. A NULL cover_source makes the NOT IN test NULL, which leaves that
  // publication out.
  return db->query_rows(
      "SELECT p.id, p.format, a.managed_relative_path, p.cover_relative_path "
      "FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "WHERE p.format IN ('EPUB', 'MOBI', 'AZW', 'AZW3', 'DIR') AND a.state = 'ready' "
      "AND p.cover_source NOT IN ('USER_CUSTOM', 'CLOUD_CUSTOM')",
      [](const Row& r) { return CoverRefreshCandidate{r.text(0), r.text(1), r.text(2), r.optional_text(3)}; });
}

LibraryResult<void> update_publication_cover(const AppState& state, std::string_view publication_id,
                                             std::string_view cover_relative_path, std::string_view cover_source,
                                             bool record_change) {
  bool known = false;
  for (auto s : COVER_SOURCES) known = known || s == cover_source;
  if (!known) return LibraryError::other(INVALID_COVER_SOURCE);
  auto db = open_connection(state);
  if (!db) return db.error();
  // Filled inside the transaction but acted on only after it succeeds, because a removed file
  // cannot be rolled back.
  std::optional<std::string> orphaned;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    const std::string changed_at = now_rfc3339_utc();
    // Must run before the UPDATE, which overwrites the old path. The result has two levels of
    // none: no such publication, or a publication without a cover.
    auto previous = tx->query_optional("SELECT cover_relative_path FROM publication WHERE id = ?1",
                                       [](const Row& r) { return r.optional_text(0); }, publication_id);
    if (!previous) return previous.error();
    // With `record_change` false the CASE keeps the old updated_at, so an automatic cover refresh
    // does not look like a user's edit.
    auto updated = tx->execute(
        "UPDATE publication SET cover_relative_path = ?2, cover_source = ?3, cover_review_required = 0, "
        "updated_at = CASE WHEN ?5 THEN ?4 ELSE updated_at END WHERE id = ?1",
        publication_id, cover_relative_path, cover_source, changed_at, record_change);
    if (!updated) return updated.error();
    auto copied = tx->execute("UPDATE reading_statistic SET cover_relative_path = ?2 WHERE publication_id = ?1",
                              publication_id, cover_relative_path);
    if (!copied) return copied.error();
    if (record_change) {
      auto recorded = record_publication_change(tx, publication_id, "publication", publication_id, "upsert");
      if (!recorded) return recorded;
    }
    // The first test asks whether a row was found, the second whether its column was not NULL;
    // only then does the third dereference below reach the text.
    if (*previous && **previous) {
      std::string old_path = slashes(***previous);
      // A new cover written over the same path must keep its file, even when the two paths differ
      // only in their separators.
      if (old_path != slashes(cover_relative_path)) {
        // Asked after both updates, on the same connection: this publication and its statistic now
        // name the new cover, so a match means some other record still needs the old file.
        auto named = cover_file_still_named(tx.connection(), old_path);
        if (!named) return named.error();
        if (!*named) orphaned = std::move(old_path);
      }
    }
    return {};
  });
  // Leaves before any file is touched: after a failure the rows may still name the old cover.
  if (!done) return done;
  if (orphaned) {
    // The update stands whatever happens here: a cover file left behind is only wasted space.
    if (auto path = join_data_root(state.data_root, *orphaned)) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
  }
  return {};
}

LibraryResult<void> rename_publication(const AppState& state, std::string_view publication_id,
                                       const std::optional<std::string>& user_title,
                                       const std::optional<std::string>& user_author) {
  // Trimming comes before the length check, so surrounding spaces do not count towards the limit:
  // 300 characters pass, 301 are refused.
  const auto title = user_override(user_title);
  const auto author = user_override(user_author);
  if ((title && text_characters(*title) > MAX_USER_NAME_CHARACTERS) ||
      (author && text_characters(*author) > MAX_USER_NAME_CHARACTERS))
    return LibraryError::other(TITLE_OR_AUTHOR_TOO_LONG);
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // Both columns are written on every call, so a caller changing only the title must pass the
    // current author too, or that override is cleared.
    auto updated = tx->execute("UPDATE publication SET user_title = ?2, user_author = ?3, updated_at = ?4 WHERE id = ?1",
                               publication_id, title, author, now_rfc3339_utc());
    if (!updated) return updated.error();
    // Zero changed rows means the id is unknown. Stopping here gives the caller that specific
    // message instead of the "no rows" error of the next query.
    if (*updated == 0) return LibraryError::other(PUBLICATION_NOT_FOUND);
    // Reads back the names now in effect, the override first and the imported value second. With
    // user_title NULL and title "Dune" the copies get "Dune"; with no author on either side they
    // get an empty string.
    auto names = tx->query_row(
        "SELECT COALESCE(NULLIF(user_title, ''), title), COALESCE(NULLIF(user_author, ''), author, '') "
        "FROM publication WHERE id = ?1",
        [](const Row& r) { return std::pair{r.text(0), r.text(1)}; }, publication_id);
    if (!names) return names.error();
    // A publication without a statistic or notes changes no rows in these two updates, which is
    // not an error.
    auto statistic = tx->execute("UPDATE reading_statistic SET title = ?2, author = ?3 WHERE publication_id = ?1",
                                 publication_id, names->first, names->second);
    if (!statistic) return statistic.error();
    auto notes = tx->execute(
        "UPDATE reader_note SET publication_title = ?2, publication_author = ?3 WHERE publication_id = ?1",
        publication_id, names->first, names->second);
    if (!notes) return notes.error();
    return record_publication_change(tx, publication_id, "publication", publication_id, "upsert");
  });
}

LibraryResult<void> reset_ownership_to_local(const AppState& state, std::string_view local_publication_id,
                                             std::string_view account_id, std::string_view cloud_publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // Runs before the binding is restored, yet does not outlive its failure: an error returned by
    // the last call fails the whole transaction, and the ownership stays as it was.
    auto owned = tx->execute(
        "UPDATE reader_entity_ownership SET owner_kind = 'LOCAL', account_id = NULL, assigned_at = ?2 "
        "WHERE local_publication_id = ?1",
        local_publication_id, now_rfc3339_utc());
    if (!owned) return owned.error();
    return restore_publication_binding(tx.connection(), account_id, local_publication_id, cloud_publication_id);
  });
}

}  // namespace brelm
