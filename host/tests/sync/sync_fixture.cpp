// The sync store tests' set-up (see sync_fixture.hpp).
#include "sync_fixture.hpp"

#include "db/migrate_database.hpp"

namespace brelm::test {

SyncStoreTest::SyncStoreTest() : state_(create_app_state(dir_.path() / "Brelm-Reader")) {
  auto migrated = migrate_database(state_);
  if (!migrated) ADD_FAILURE() << "migration failed: " << migrated.error().detail();
}

LibraryDatabase SyncStoreTest::db() const {
  auto opened = open_connection(state_);
  if (!opened) ADD_FAILURE() << "open failed: " << opened.error().detail();
  return std::move(opened).value();
}

void SyncStoreTest::exec(const std::string& sql) const {
  auto c = db();
  auto done = c.execute_batch(sql);
  if (!done) ADD_FAILURE() << "fixture SQL failed: " << done.error().detail() << "\n" << sql;
}

std::int64_t SyncStoreTest::count(const std::string& sql) const {
  auto c = db();
  auto value = c.query_row(sql, [](const Row& r) { return r.integer(0); });
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().detail();
    return -1;
  }
  return *value;
}

std::string SyncStoreTest::text(const std::string& sql) const {
  auto c = db();
  auto value = c.query_row(sql, [](const Row& r) { return r.is_null(0) ? std::string("<null>") : r.text(0); });
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().detail();
    return {};
  }
  return *value;
}

void SyncStoreTest::add_publication(const std::string& id) const {
  auto c = db();
  auto asset = c.execute(
      "INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) "
      "VALUES (?1, ?1, 'library/' || ?1 || '/source.epub', 1, 'application/epub+zip', '2024-01-01T00:00:00+00:00')",
      "asset-" + id);
  ASSERT_TRUE(asset) << asset.error().detail();
  auto publication = c.execute(
      "INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, created_at, "
      "updated_at) VALUES (?1, 'ebook', 'EPUB', 'Title', 'Author', ?2, '2024-01-01T00:00:00+00:00', "
      "'2024-01-01T00:00:00+00:00')",
      id, "asset-" + id);
  ASSERT_TRUE(publication) << publication.error().detail();
}

void SyncStoreTest::add_note(const std::string& id, const std::string& publication_id,
                             const std::string& locator_json) const {
  auto c = db();
  auto note = c.execute(
      "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind, "
      "target_kind, locator_json, color, created_at, updated_at) VALUES (?1, ?2, 'ebook', 'EPUB', 'Title', 'note', "
      "'text', ?3, 'yellow', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
      id, publication_id, locator_json);
  ASSERT_TRUE(note) << note.error().detail();
}

void SyncStoreTest::add_account(const std::string& account_id, bool active) const {
  auto c = db();
  auto added = c.execute(
      "INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES (?1, ?2, "
      "'2024-01-01T00:00:00+00:00')",
      account_id, active ? 1 : 0);
  ASSERT_TRUE(added) << added.error().detail();
}

void SyncStoreTest::bind(const std::string& account_id, const std::string& cloud_id,
                         const std::string& local_id) const {
  auto c = db();
  auto bound = c.execute(
      "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, 't', 't')",
      account_id, cloud_id, local_id);
  ASSERT_TRUE(bound) << bound.error().detail();
}

}  // namespace brelm::test
