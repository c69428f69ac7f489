// The transfer tests' set-up (see cloud_fixture.hpp).
#include "cloud_fixture.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace brelm::test {

// An active account in the database and a stored token under the same id together make up the
// signed-in state that the session calls look for. EXPECT is used because the ASSERT macros return
// from the function, which a constructor does not allow.
CloudTest::CloudTest() : MigratedLibraryTest("cloud") {
  add_account(ACCOUNT, true);
  EXPECT_TRUE(tokens_.write_stored_token(ACCOUNT, TOKEN));
}

// Gives state and error as one string, such as "ERROR/BLOB_NOT_FOUND", or "PAUSED/-" when no error
// is set. Without the COALESCE a null error would make the whole result null.
std::string CloudTest::state_of(const std::string& task_id) const {
  return text("SELECT state || '/' || COALESCE(error_key, '-') FROM reader_transfer_task WHERE task_id = '" + task_id +
              "'");
}

// Both byte counts start at 0 whatever the row says; a test that needs others updates the table
// afterwards.
void CloudTest::add_task(const TaskRow& t) const {
  auto c = db();
  auto added = c.execute(
      "INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, bytes_total, "
      "bytes_completed, upload_id, temporary_relative_path, error_key, created_at, updated_at, expected_sha256, "
      "file_extension) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      t.id, t.account, t.cloud_id, t.direction, t.state, t.upload_id, t.temporary_path, t.error_key, t.created_at,
      t.updated_at, t.expected_sha256, t.file_extension);
  ASSERT_TRUE(added) << added.error().detail();
}

// The file name is bound once and used twice: as given and in lower case as its key, so
// "Book.epub" gets the key "book.epub". The format DIR selects the policy for comic packages, any
// other the one for book files. Cover, size and version are not set here.
void CloudTest::add_catalogue(const std::string& cloud_id, const std::string& format, const std::string& content_hash,
                              const std::string& file_name, const std::string& file_state) const {
  auto c = db();
  auto added = c.execute(
      "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
      "title, author, content_hash, resource_sync_policy, cloud_file_state, updated_at, source_file_name, "
      "source_file_name_key) VALUES (?1, ?2, 'ebook', ?3, 'Cloud Title', 'Cloud Author', ?4, ?5, ?6, "
      "'2024-01-01T00:00:00+00:00', ?7, lower(?7))",
      ACCOUNT, cloud_id, format, content_hash, format == "DIR" ? "COMIC_PACKAGES" : "BOOK_FILE", file_state,
      file_name);
  ASSERT_TRUE(added) << added.error().detail();
}

// Writes the file first, then the asset, the publication and the binding, each row naming the one
// before it. Asset and binding both carry the hash of the bytes really on disk, so a test can make
// the file differ by rewriting it. Returns the path relative to the data root.
std::string CloudTest::add_bound_book(const std::string& local_id, const std::string& cloud_id,
                                      const std::string& bytes, const std::string& format) const {
  const std::string managed = "library/" + local_id + "/source." + (format == "EPUB" ? "epub" : "txt");
  std::filesystem::create_directories((state().data_root / managed).parent_path());
  EXPECT_TRUE(write_file_atomic(state().data_root / managed, bytes));
  auto c = db();
  const std::string now = "2024-01-01T00:00:00+00:00";
  EXPECT_TRUE(c.execute(
      "INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 'application/epub+zip', ?5)",
      "asset-" + local_id, sha256_hex(bytes), managed, static_cast<std::int64_t>(bytes.size()), now));
  EXPECT_TRUE(c.execute(
      "INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, created_at, "
      "updated_at) VALUES (?1, 'ebook', ?2, 'Title', 'Author', ?3, ?4, ?4)",
      local_id, format, "asset-" + local_id, now));
  EXPECT_TRUE(c.execute(
      "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, content_hash, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
      ACCOUNT, cloud_id, local_id, sha256_hex(bytes), now));
  return managed;
}

// The device and its sequence number are the same for each event added here; only the id, the book
// and the status vary.
void CloudTest::add_publication_event(const std::string& event_id, const std::string& local_id,
                                      const std::string& status) const {
  auto c = db();
  auto added = c.execute(
      "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
      "entity_id, operation, status, created_at) VALUES (?1, 'ACCOUNT', ?2, 'dev-1', 1, 'publication', ?3, "
      "'upsert', ?4, '2024-01-01T00:00:00+00:00')",
      event_id, ACCOUNT, local_id, status);
  ASSERT_TRUE(added) << added.error().detail();
}

}  // namespace brelm::test
