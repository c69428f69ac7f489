// The sync store tests' set-up (see sync_fixture.hpp).
#include "sync_fixture.hpp"

#include "library/import_service.hpp"

namespace brelm::test {

// Puts a library into a known state for the sync tests, either through the real book import or by
// plain rows. The import adapter translates the decision options on the way in and the outcome on
// the way out, passing an error on unchanged. The insert helpers each open their own connection
// and stop at the first failed statement, but a fatal assertion leaves only the helper, so the
// calling test runs on.
DecisionImports book_decision_imports() {
  DecisionImports all;
  all.book = [](const AppState& s, const std::filesystem::path& path,
                const DecisionImportOptions& o) -> LibraryResult<DecisionImportOutcome> {
    // The options are matched by position, so their order must follow the members of
    // BookImportOptions.
    BookImportOptions options{o.restore_history_id, o.reuse_publication_id, std::nullopt, o.overwrite_existing,
                              o.same_book,          o.same_book_cloud_id};
    auto outcome = import_book_file(s, path, std::string("ebook"), options);
    if (!outcome) return outcome.error();
    DecisionImportOutcome out;
    // The cast carries only the number over, so both Kind enums must give the same outcome the
    // same value.
    out.kind = static_cast<DecisionImportOutcome::Kind>(outcome->kind);
    if (outcome->publication) out.publication = std::move(*outcome->publication);
    return out;
  };
  return all;
}

void SyncStoreTest::add_publication(const std::string& id) const {
  auto c = db();
  // The asset comes first because the publication row names it. Its id also serves as the content
  // hash, so p1 gets asset-p1 and distinct ids give distinct hashes.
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
  // The locator is stored as given and not parsed, which lets a test plant a note whose locator is
  // not JSON.
  auto note = c.execute(
      "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind, "
      "target_kind, locator_json, color, created_at, updated_at) VALUES (?1, ?2, 'ebook', 'EPUB', 'Title', 'note', "
      "'text', ?3, 'yellow', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
      id, publication_id, locator_json);
  ASSERT_TRUE(note) << note.error().detail();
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
