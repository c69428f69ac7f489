// Shared set-up of the reading-data tests (see reading_data_fixture.hpp).
#include "reading_data_fixture.hpp"

#include <gtest/gtest.h>

#include "db/migrate_database.hpp"

namespace brelm::test {
namespace {

// Prepares the database the reading tests run against and stands in for the sync change hooks. The
// constructor migrates the database and adds test_hook_call; the hooks turn each call into one
// line of text and insert it through the writer's own transaction, and calls() reads the lines
// back in seq order. The failing pair writes the same line first and then returns an error, so a
// rollback shows as a missing line. Reads and set-up open their own connection, so they see only
// what has been committed.
LibraryResult<void> write_call(WriteTransaction& tx, std::string kind, std::string_view type, std::string_view id,
                               std::string_view operation, const std::optional<std::string>& payload) {
  std::string text = kind + " " + std::string(type) + " " + std::string(id) + " " + std::string(operation);
  if (payload) text += " " + *payload;
  auto r = tx->execute("INSERT INTO test_hook_call (call) VALUES (?1)", text);
  if (!r) return r.error();
  return {};
}

// The unnamed second argument is left out of the recorded line, so a test that compares calls
// proves nothing about its value.
LibraryResult<void> record_publication(WriteTransaction& tx, std::string_view, std::string_view type,
                                       std::string_view id, std::string_view operation,
                                       const std::optional<std::string>& payload) {
  return write_call(tx, "publication", type, id, operation, payload);
}

LibraryResult<void> record_shelf(WriteTransaction& tx, std::string_view type, std::string_view id,
                                 std::string_view operation, const std::optional<std::string>& payload) {
  return write_call(tx, "shelf", type, id, operation, payload);
}

LibraryResult<void> fail_publication(WriteTransaction& tx, std::string_view p, std::string_view type,
                                     std::string_view id, std::string_view operation,
                                     const std::optional<std::string>& payload) {
  // If the insert itself fails, its own error is returned instead of the outbox one.
  if (auto r = record_publication(tx, p, type, id, operation, payload); !r) return r;
  return LibraryError::database("outbox write failed");
}

LibraryResult<void> fail_shelf(WriteTransaction& tx, std::string_view type, std::string_view id,
                               std::string_view operation, const std::optional<std::string>& payload) {
  if (auto r = record_shelf(tx, type, id, operation, payload); !r) return r;
  return LibraryError::database("outbox write failed");
}

}  // namespace

ReadingDataFixture::ReadingDataFixture() {
  // ADD_FAILURE marks the test as failed and carries on. The ASSERT macros return from the
  // function, which a constructor does not allow.
  if (!migrate_database(root_.state)) ADD_FAILURE() << "migration failed";
  auto connection = db();
  exec(connection, "CREATE TABLE test_hook_call (seq INTEGER PRIMARY KEY AUTOINCREMENT, call TEXT NOT NULL)");
}

void ReadingDataFixture::add_publication(const std::string& id, const std::string& type, const std::string& format,
                                         const std::string& title, const std::optional<std::string>& cover) {
  auto connection = db();
  // The asset goes in first because the publication row refers to it. Id "p1" gives "asset-p1",
  // which through ?1 also serves as content hash and path part, so different publications get
  // different assets.
  auto asset = connection.execute(
      "INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) "
      "VALUES (?1, ?1, 'library/' || ?1 || '/source', 1, 'application/octet-stream', '2024-01-01T00:00:00+00:00')",
      "asset-" + id);
  // ASSERT_TRUE leaves only this helper; the calling test runs on, already marked as failed.
  ASSERT_TRUE(asset) << asset.error().detail();
  auto publication = connection.execute(
      "INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, cover_relative_path, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'Author', ?5, ?6, '2024-01-01T00:00:00+00:00', "
      "'2024-01-01T00:00:00+00:00')",
      id, type, format, title, "asset-" + id, cover);
  ASSERT_TRUE(publication) << publication.error().detail();
}

std::string ReadingDataFixture::client_id() const {
  auto connection = db();
  return query_text(connection, "SELECT client_id FROM reader_sync_client_state WHERE singleton_id = 1");
}

SyncChangeHooks ReadingDataFixture::recording_hooks() { return {&record_publication, &record_shelf}; }
SyncChangeHooks ReadingDataFixture::failing_hooks() { return {&fail_publication, &fail_shelf}; }

std::vector<std::string> ReadingDataFixture::calls() const {
  auto connection = db();
  auto rows =
      connection.query_rows("SELECT call FROM test_hook_call ORDER BY seq", [](const Row& r) { return r.text(0); });
  if (!rows) ADD_FAILURE() << rows.error().detail();
  return rows ? *rows : std::vector<std::string>{};
}

}  // namespace brelm::test
