// Publications written straight into a migrated test database, with every column the library reads settable, and
// a complete import record for the import writes.
#pragma once

#include <optional>
#include <string>

#include "db/library_database.hpp"
#include "db/new_publication.hpp"

namespace brelm::test {

struct PublicationRow {
  std::string id;
  std::string publication_type = "ebook";
  std::string format = "EPUB";
  std::string title = "Title";
  std::optional<std::string> author = std::string("Author");
  std::optional<std::string> user_title;
  std::optional<std::string> user_author;
  std::optional<std::string> cover_relative_path;
  std::string cover_source = "EMBEDDED";
  std::optional<std::int64_t> page_count;
  std::string created_at = "2026-01-01T00:00:00+00:00";
  std::optional<std::string> source_file_name;
  std::optional<std::string> source_file_name_key;
  // The asset: its own unless `asset_id` names one added before.
  std::optional<std::string> asset_id;
  std::string managed_relative_path;  // default "library/<id>/source.epub"
  std::string asset_state = "ready";
};

// Inserts the asset (unless shared) and the publication; fails the test on error.
void add_publication(LibraryDatabase& db, const PublicationRow& row);
void add_progress(LibraryDatabase& db, const std::string& publication_id, double progression,
                  const std::string& updated_at);
void add_shelf(LibraryDatabase& db, const std::string& shelf_id, bool deleted = false);
void add_membership(LibraryDatabase& db, const std::string& publication_id, const std::string& shelf_id,
                    const std::string& created_at, bool deleted = false);
void add_active_account(LibraryDatabase& db, const std::string& account_id, bool active = true);

// A book import record whose hash, key and paths derive from `id`.
NewPublication new_book(const std::string& id);

}  // namespace brelm::test
