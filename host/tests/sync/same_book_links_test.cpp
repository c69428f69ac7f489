// Which cloud publication a book that enters the library becomes, through the real import on a real library: a
// second edition answered "same book" for a cloud publication takes that publication's place with its reading data,
// on the device that removed its copy and on the one that never had it, and the books imported while nobody was
// signed in reach the account when a pass links them.
#include <gtest/gtest.h>

#include "db/publication_removal.hpp"
#include "formats/file_name_key.hpp"
#include "library/import_decisions.hpp"
#include "library/import_service.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync_hooks.hpp"
#include "sync/unbound_links.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

const std::string FIRST = "The first edition of the book.\n";
const std::string SECOND = "The second edition of the book, revised.\n";

class same_book_links : public test::SyncStoreTest {
 protected:
  test::TempDir sources{"same-book-sources"};

  // Each edition in a folder of its own: both carry the one file name.
  fs::path edition(const std::string& bytes, const std::string& name = "Book.txt") {
    const fs::path folder = sources.path() / std::to_string(std::hash<std::string>{}(bytes));
    fs::create_directories(folder);
    test::write_file(folder / name, bytes);
    return folder / name;
  }
  std::string imported(const fs::path& path) {
    auto outcome = import_book_file(state(), path, std::string("ebook"), BookImportOptions{});
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().detail());
    if (!outcome || outcome->kind != ImportOutcome::Kind::Imported) return "";
    return outcome->publication->id;
  }
  LibraryResult<PublicationSummary> same_book(const fs::path& path, const std::string& cloud_id) {
    return resolve_file_name_conflict(state(), test::book_decision_imports(), path, "ebook", "cloud:" + cloud_id,
                                      "SAME_BOOK", "CURRENT");
  }
  // The account's catalogue row as a pull leaves it, holding `bytes` as its file.
  void cloud_entry(const std::string& cloud_id, const std::string& bytes, const std::string& name = "Book.txt") {
    auto key = file_name_key(name);
    ASSERT_TRUE(key);
    auto c = db();
    auto added = c.execute(
        "INSERT OR REPLACE INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, "
        "format, title, content_hash, resource_sync_policy, cloud_file_state, entity_version, server_seq, "
        "updated_at, source_file_name, source_file_name_key) VALUES ('acc', ?1, 'ebook', 'TXT', 'Book', ?2, "
        "'BOOK_FILE', 'READY', 3, 7, 't', ?4, ?3)",
        cloud_id, sha256_hex(bytes), *key, name);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // The cloud-only card: a pulled cloud publication without a local copy.
  void unbound(const std::string& cloud_id) {
    exec(
        "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, "
        "created_at, updated_at) VALUES ('acc', '" +
        cloud_id + "', NULL, 't', 't')");
  }
  std::string bindings() {
    return text(
        "SELECT COALESCE(group_concat(b, ' '), '') FROM (SELECT cloud_publication_id || '>' || "
        "COALESCE(local_publication_id, '-') AS b FROM reader_publication_binding WHERE account_id = 'acc' "
        "ORDER BY cloud_publication_id)");
  }
  std::string events() {
    return text(
        "SELECT COALESCE(group_concat(entity_type || ' ' || entity_id, ', '), '') FROM reader_sync_outbox "
        "WHERE account_id = 'acc' AND status = 'PENDING' AND entity_type = 'publication'");
  }
  LibraryResult<void> pass_links() {
    auto c = db();
    return with_write_transaction(c, [](WriteTransaction& tx) { return link_unbound_publications(tx, "acc"); });
  }
};

// Device A read the book, removed its copy and brings the second edition in under the same name. Before, the
// answer ended in "同名书籍处理后状态仍冲突" (the removed copy's history matched by name only) or, without that
// history, in a second cloud publication under the name.
TEST_F(same_book_links, a_second_edition_answered_same_book_takes_the_cloud_publications_place_with_its_history) {
  add_account("acc", true);
  const std::string first = imported(edition(FIRST));
  ASSERT_FALSE(first.empty());
  const std::string cloud = text("SELECT cloud_publication_id FROM reader_publication_binding");
  ASSERT_EQ(text("SELECT a.content_hash FROM publication p JOIN asset a ON a.id = p.source_asset_id"),
            sha256_hex(FIRST));
  cloud_entry(cloud, FIRST);
  exec("UPDATE reader_sync_outbox SET status = 'ACK'");
  add_note("note-1", first, "{}");
  exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES ('" +
       first + "', 'd', '{}', 0.4, '2026-01-01T00:00:00+00:00')");
  ASSERT_TRUE(remove_publication_from_library(state(), first));
  ASSERT_EQ(bindings(), cloud + ">-") << "the removed copy leaves a cloud-only card";

  auto second = same_book(edition(SECOND), cloud);
  ASSERT_TRUE(second) << second.error().detail();
  EXPECT_EQ(second->id, first) << "the removed copy's history comes back under its id";
  EXPECT_EQ(count("SELECT COUNT(*) FROM publication"), 1);
  EXPECT_EQ(bindings(), cloud + ">" + first) << "one account book, no second cloud publication";
  EXPECT_EQ(text("SELECT content_hash FROM reader_publication_binding"), sha256_hex(SECOND));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_note WHERE publication_id = '" + first + "'"), 1);
  EXPECT_EQ(text("SELECT progression FROM reading_progress WHERE publication_id = '" + first + "'"), "0.4");
  EXPECT_EQ(events(), "publication " + first) << "one upsert tells the cloud record of the current file";
}

// Device B never had a copy: its cloud-only card keeps the notes under the cloud id. Either edition answered "same
// book" becomes that publication, announced once.
struct OtherDeviceCase {
  const char* name;
  const std::string* bytes;
};

class same_book_other_device : public same_book_links, public ::testing::WithParamInterface<OtherDeviceCase> {};

TEST_P(same_book_other_device, imports_either_edition_into_the_one_cloud_publication) {
  add_account("acc", true);
  cloud_entry("cloud-c", SECOND);
  unbound("cloud-c");
  add_note("note-c", "cloud-c", "{}");

  auto answered = same_book(edition(*GetParam().bytes), "cloud-c");
  ASSERT_TRUE(answered) << answered.error().detail();
  const std::string id = answered->id;
  EXPECT_EQ(bindings(), "cloud-c>" + id);
  EXPECT_EQ(text("SELECT publication_id FROM reader_note"), id);
  EXPECT_EQ(events(), "publication " + id);
}

INSTANTIATE_TEST_SUITE_P(editions, same_book_other_device,
                         ::testing::Values(OtherDeviceCase{"first", &FIRST}, OtherDeviceCase{"second", &SECOND}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The answer names a cloud publication that a pull has deleted before the import's transaction: nothing is bound
// to it, and the book is matched as any import.
TEST_F(same_book_links, a_named_cloud_publication_deleted_meanwhile_is_not_bound) {
  add_account("acc", true);
  cloud_entry("cloud-c", FIRST);
  exec("UPDATE reader_cloud_publication_cache SET deleted_at = 't'");
  auto outcome = import_book_file(state(), edition(SECOND), std::string("ebook"),
                                  BookImportOptions{{}, {}, {}, false, true, std::string("cloud-c")});
  ASSERT_TRUE(outcome) << outcome.error().detail();
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_publication_binding WHERE cloud_publication_id = 'cloud-c'"), 0);
  EXPECT_EQ(events(), "publication " + outcome->publication->id) << "a new cloud id, announced";
}

// Signed out, the imports link nothing; the next pass for the same, confirmed account links each as an import
// would, except a book whose name the cloud holds with other content: that one waits for the user.
TEST_F(same_book_links, books_imported_signed_out_reach_the_account_on_the_next_pass) {
  add_account("acc", false);
  const std::string plain = imported(edition("A book nobody else has.\n", "Plain.txt"));
  const std::string held = imported(edition(FIRST, "Other.txt"));
  const std::string clashing = imported(edition(SECOND));
  ASSERT_EQ(bindings(), "");
  ASSERT_EQ(events(), "");

  exec("UPDATE reader_account_cache SET is_active = 1");
  cloud_entry("cloud-c", FIRST);  // "Book.txt" in the cloud with other content than the clashing file's
  cloud_entry("cloud-held", FIRST, "Other.txt");
  unbound("cloud-held");

  ASSERT_TRUE(pass_links());
  EXPECT_EQ(text("SELECT local_publication_id FROM reader_publication_binding WHERE cloud_publication_id = "
                 "'cloud-held'"),
            held)
      << "the copy the cloud holds is adopted";
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_publication_binding WHERE local_publication_id = '" + plain +
                  "' AND length(cloud_publication_id) = 36"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_publication_binding WHERE local_publication_id = '" + clashing + "'"),
            0);
  EXPECT_EQ(events(), "publication " + plain);

  ASSERT_TRUE(pass_links());
  EXPECT_EQ(events(), "publication " + plain) << "a linked book is linked once";
  exec("UPDATE reader_account_cache SET is_active = 0");
  exec("DELETE FROM reader_publication_binding WHERE local_publication_id = '" + plain + "'");
  ASSERT_TRUE(pass_links());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_publication_binding WHERE local_publication_id = '" + plain + "'"), 0)
      << "a pass that outlived its account links nothing";
}

// A book whose file name the cloud holds with other content stays unbound; the passes after the one that looked at it
// read three counts and take no write lock, until the library or the catalogue changes.
TEST_F(same_book_links, a_book_that_cannot_link_is_looked_at_again_only_when_something_changed) {
  add_account("acc", true);
  cloud_entry("cloud-c", FIRST);
  const std::string clashing = imported(edition(SECOND));
  exec("DELETE FROM reader_publication_binding; DELETE FROM reader_sync_outbox");
  ASSERT_TRUE(link_unbound_library(state(), "acc"));
  ASSERT_EQ(bindings(), "") << "the clashing book stays unbound";

  // Another writer holds the write lock: an idle pass does not wait for it.
  auto writer = db();
  ASSERT_TRUE(writer.execute("BEGIN IMMEDIATE"));
  EXPECT_TRUE(link_unbound_library(state(), "acc"));
  ASSERT_TRUE(writer.execute("ROLLBACK"));

  // The cloud copy is gone (its row deleted by a pull, which moved the cursor): the next pass links the book.
  exec("UPDATE reader_cloud_publication_cache SET deleted_at = 't', server_seq = 8");
  exec(
      "INSERT INTO reader_sync_cursor (account_id, cursor) VALUES ('acc', 8) ON CONFLICT (account_id) DO UPDATE "
      "SET cursor = 8");
  ASSERT_TRUE(link_unbound_library(state(), "acc"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_publication_binding WHERE local_publication_id = '" + clashing + "'"),
            1);
}

}  // namespace
}  // namespace brelm
