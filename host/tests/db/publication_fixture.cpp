// Publication fixtures (see publication_fixture.hpp).
#include "db/publication_fixture.hpp"

#include <gtest/gtest.h>

#include "platform/crypto.hpp"

namespace brelm::test {
namespace {

// Records a failed statement as a non-fatal failure, with `what` naming the insert. The fixture
// functions therefore return void and run on after an error, so a later check may also fail
// because the row is missing.
void check(const LibraryResult<std::int64_t>& r, const char* what) {
  if (!r) ADD_FAILURE() << what << ": " << r.error().detail();
}

}  // namespace

void add_publication(LibraryDatabase& db, const PublicationRow& row) {
  // Without a named asset the id comes from the publication: "p" gives "asset-p". A later row
  // shares that stored file by passing "asset-p" as its own `asset_id`.
  std::string asset_id = row.asset_id.value_or("asset-" + row.id);
  // For a shared asset nothing is inserted here, so the row's `managed_relative_path` and
  // `asset_state` have no effect.
  if (!row.asset_id) {
    std::string path = row.managed_relative_path.empty() ? "library/" + row.id + "/source.epub"
                                                         : row.managed_relative_path;
    // The content hash is taken from the publication id, which keeps it distinct per publication.
    // No file is written, so a test that needs one on disk must create it at the path.
    check(db.execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, "
                     "created_at) VALUES (?1, ?2, ?3, 10, 'application/epub+zip', ?4, ?5)",
                     asset_id, sha256_hex(row.id), path, row.asset_state, row.created_at),
          "asset");
  }
  // ?12 is bound once and fills both `created_at` and `updated_at`, so fifteen columns need
  // fourteen arguments. The arguments must stay in placeholder order.
  check(db.execute("INSERT INTO publication (id, publication_type, format, title, author, user_title, user_author, "
                   "source_asset_id, cover_relative_path, cover_source, page_count, created_at, updated_at, "
                   "source_file_name, source_file_name_key) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?13, ?14)",
                   row.id, row.publication_type, row.format, row.title, row.author, row.user_title, row.user_author,
                   asset_id, row.cover_relative_path, row.cover_source, row.page_count, row.created_at,
                   row.source_file_name, row.source_file_name_key),
        "publication");
}

void add_progress(LibraryDatabase& db, const std::string& publication_id, double progression,
                  const std::string& updated_at) {
  check(db.execute("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, revision, "
                   "updated_at) VALUES (?1, 'device', '{}', ?2, 1, ?3)",
                   publication_id, progression, updated_at),
        "progress");
}

void add_shelf(LibraryDatabase& db, const std::string& shelf_id, bool deleted) {
  // The id doubles as the name, and both times are the plain text 't', so shelves added here
  // cannot be told apart by time.
  check(db.execute("INSERT INTO shelf (id, name, created_at, updated_at, is_deleted) VALUES (?1, ?1, 't', 't', ?2)",
                   shelf_id, deleted),
        "shelf");
}

void add_membership(LibraryDatabase& db, const std::string& publication_id, const std::string& shelf_id,
                    const std::string& created_at, bool deleted) {
  check(db.execute("INSERT INTO publication_shelf (publication_id, shelf_id, created_at, is_deleted) "
                   "VALUES (?1, ?2, ?3, ?4)",
                   publication_id, shelf_id, created_at, deleted),
        "membership");
}

void add_active_account(LibraryDatabase& db, const std::string& account_id, bool active) {
  check(db.execute("INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES (?1, ?2, 't')",
                   account_id, active),
        "account");
}

// Builds the record in memory and writes nothing to a database. The folder is named by the hash of
// `id`, whereas `add_publication` names its default folder by the id itself.
NewPublication new_book(const std::string& id) {
  NewPublication p;
  p.id = id;
  p.asset_id = "asset-" + id;
  p.content_hash = sha256_hex(id);
  p.managed_relative_path = "library/" + p.content_hash + "/source.epub";
  p.size_bytes = 1234;
  p.mime_type = "application/epub+zip";
  p.source_file_name = id + ".epub";
  p.source_file_name_key = id + ".epub";
  p.publication_type = "ebook";
  p.format = "EPUB";
  p.title = "Title " + id;
  p.author = "Author " + id;
  p.cover_source = "EMBEDDED";
  p.cover_relative_path = "library/" + p.content_hash + "/cover.jpg";
  p.created_at = "2026-03-01T10:00:00+00:00";
  return p;
}

}  // namespace brelm::test
