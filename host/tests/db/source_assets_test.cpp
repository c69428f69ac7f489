// Source assets: reuse, revival and insert on import; whether a stored file (or a comic's packages) is present;
// the resolve rule for cloud-only files; the start-up check's listing and the once-per-asset clean-up notice.
#include <set>

#include <gtest/gtest.h>

#include "db/app_settings.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db/source_assets.hpp"
#include "db_test_support.hpp"
#include "formats/comic_manifest.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::add_publication;
using test::query_int;
using test::query_text;

// Each test migrates an empty data root of its own and then works on two levels: calls taking a
// connection, such as upsert_asset, and calls taking the state, which reach the database and the
// files below data_root. Publications are seeded with an asset named "asset-" plus their id, which
// is how the queries find it. Setup must finish before db() is used, because the migration creates
// the tables.
class db_source_assets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  test::DataRoot root_;
};

TEST_F(db_source_assets, an_import_reuses_a_ready_asset_revives_an_unavailable_one_and_inserts_a_new_hash) {
  auto c = db();
  add_publication(c, {.id = "ready", .managed_relative_path = "library/r/source.epub"});
  add_publication(c, {.id = "lost", .managed_relative_path = "library/l/source.epub", .asset_state = "unavailable"});
  auto record = test::new_book("x");

  // Taking over the stored hash makes the new record count as the same content, while its own path
  // and size still differ from the stored asset's.
  record.content_hash = query_text(c, "SELECT content_hash FROM asset WHERE id = 'asset-ready'");
  EXPECT_EQ(upsert_asset(c, record).value(), "asset-ready");
  // The ready asset keeps its path and its size of 10; the record's path and size of 1234 are
  // ignored, since the stored file is already in use.
  EXPECT_EQ(query_text(c, "SELECT managed_relative_path || size_bytes || state FROM asset WHERE id = 'asset-ready'"),
            "library/r/source.epub10ready");

  record.content_hash = query_text(c, "SELECT content_hash FROM asset WHERE id = 'asset-lost'");
  EXPECT_EQ(upsert_asset(c, record).value(), "asset-lost");
  // Revival keeps the id, so publications that refer to the asset stay valid, but takes path, size
  // and type from the new record because the old file is lost.
  EXPECT_EQ(query_text(c, "SELECT managed_relative_path || '|' || size_bytes || '|' || mime_type || '|' || state "
                          "FROM asset WHERE id = 'asset-lost'"),
            record.managed_relative_path + "|1234|application/epub+zip|ready");

  // No seeded asset is expected to have this hash, so the record gets a new row under its own id.
  record.content_hash = std::string(64, 'f');
  EXPECT_EQ(upsert_asset(c, record).value(), "asset-x");
  EXPECT_EQ(query_text(c, "SELECT state || created_at FROM asset WHERE id = 'asset-x'"),
            "ready" + record.created_at);
  // Three rows are the two seeded assets and the one insert; reuse and revival added none.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset"), 3);
}

// These tests need just files, so no database is set up. A temporary folder holds plain books and,
// after write_comic(), a manifest beside a volumes folder with its packages.
class db_file_presence : public ::testing::Test {
 protected:
  // A comic folder with a manifest of two packages, both present with their recorded sizes.
  std::filesystem::path write_comic() {
    ComicManifest m;
    m.title = "c";
    for (int i = 0; i < 2; ++i) {
      ComicPackage p;
      p.title = "v" + std::to_string(i);
      // The last digit makes the two names differ while each stays 64 characters long. The value
      // is not the real hash of the file, so the success below shows that presence is judged
      // without hashing the content.
      p.sha256 = std::string(63, 'a') + static_cast<char>('0' + i);
      p.size_bytes = 5 + i;
      p.pages.push_back({"001.png", std::string(64, 'b'), 3, 1, 1});
      m.packages.push_back(p);
      // The file name comes from the recorded hash and the length from the recorded size: 5 bytes
      // for the first package and 6 for the second.
      test::write_file(dir_.path() / "comic/volumes" / (p.sha256 + ".cbz"), std::string(p.size_bytes, 'z'));
    }
    auto manifest = dir_.path() / "comic/manifest.json";
    test::write_file(manifest, comic_manifest_bytes(m));
    return manifest;
  }
  test::TempDir dir_{"presence"};
};

TEST_F(db_file_presence, only_non_empty_regular_files_count_and_a_comic_needs_every_package) {
  const auto book = dir_.path() / "book.epub";
  test::write_file(book, "data");
  test::write_file(dir_.path() / "empty.epub", "");
  // The link points to a good, non-empty file, so a check that followed links would wrongly accept
  // it.
  std::filesystem::create_symlink(book, dir_.path() / "link.epub");
  // Every refusal here is a plain false and not an error, even when the parent folder does not
  // exist.
  const std::vector<std::pair<std::string, bool>> books = {
      {"book.epub", true}, {"missing.epub", false}, {"empty.epub", false}, {"link.epub", false}, {".", false},
      {"missing-folder/x.epub", false}};
  for (const auto& [name, expected] : books)
    EXPECT_EQ(is_managed_file_present(dir_.path() / name, "EPUB").value(), expected) << name;
  // The file holds no manifest, so it passes only because the lowercase "dir" is handled like an
  // ordinary book.
  EXPECT_TRUE(is_managed_file_present(book, "dir").value());  // only "DIR" exactly reads a manifest

  const auto manifest = write_comic();
  EXPECT_TRUE(is_managed_file_present(manifest, "DIR").value());
  const auto second = dir_.path() / "comic/volumes" / (std::string(63, 'a') + "1.cbz");
  // The text is 10 bytes long while the manifest records 6 for this package, so one wrong size
  // makes the whole comic count as absent.
  test::write_file(second, "wrong size");
  EXPECT_FALSE(is_managed_file_present(manifest, "DIR").value());
  std::filesystem::remove(second);
  EXPECT_FALSE(is_managed_file_present(manifest, "DIR").value());
  // An unreadable manifest also yields false; value() requires that it is not reported as an
  // error.
  test::write_file(manifest, "{not a manifest");
  EXPECT_FALSE(is_managed_file_present(manifest, "DIR").value());
}

TEST_F(db_source_assets, a_publication_file_resolves_only_when_present_and_not_waiting_in_the_signed_in_cloud) {
  auto c = db();
  add_publication(c, {.id = "p", .managed_relative_path = "library/p/source.epub"});
  add_publication(c, {.id = "escape", .managed_relative_path = "../outside.epub"});
  test::write_file(root_.state.data_root / "library/p/source.epub", "book");
  // The file outside the root really exists, so "escape" can be refused only for its path and not
  // because nothing is there.
  test::write_file(root_.state.data_root.parent_path() / "outside.epub", "book");
  EXPECT_TRUE(resolve_publication_file(root_.state, "p").value());
  EXPECT_FALSE(resolve_publication_file(root_.state, "missing").value());
  EXPECT_FALSE(resolve_publication_file(root_.state, "escape").value());

  test::add_active_account(c, "signed-out", /*active=*/false);
  // The binding says that the file is still to come from the cloud, but it belongs to an account
  // that is not active.
  test::exec(c, "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, "
                "created_at, updated_at, file_resolution) VALUES ('signed-out', 'c1', 'p', 't', 't', 'CLOUD_PENDING')");
  EXPECT_TRUE(resolve_publication_file(root_.state, "p").value());
  // Changing this one flag turns the answer from present to absent while the local file stays in
  // place: a pending binding counts only for the active account.
  test::exec(c, "UPDATE reader_account_cache SET is_active = 1");
  EXPECT_FALSE(resolve_publication_file(root_.state, "p").value());
}

TEST_F(db_source_assets, the_startup_check_skips_lost_files_and_transfers_and_counts_each_loss_once) {
  auto c = db();
  for (const char* id : {"a", "b", "paused", "finished"}) add_publication(c, {.id = id});
  add_publication(c, {.id = "gone", .asset_state = "unavailable"});
  // A paused transfer still holds its book back, whereas completed and failed ones do not.
  // "finished" has one of each, so no ended task may exclude it.
  test::exec(c, "INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, "
                "created_at, updated_at, local_publication_id) VALUES "
                "('t1', 'acc', 'c', 'DOWNLOAD', 'PAUSED', 't', 't', 'paused'), "
                "('t2', 'acc', 'c', 'UPLOAD', 'COMPLETED', 't', 't', 'finished'), "
                "('t3', 'acc', 'c', 'UPLOAD', 'FAILED', 't', 't', 'finished')");
  auto listed = list_publications_to_verify(root_.state);
  ASSERT_TRUE(listed);
  // A set is compared because this test makes no demand on the order of the listing.
  std::set<std::string> ids;
  for (const auto& p : *listed) ids.insert(p.publication_id);
  EXPECT_EQ(ids, (std::set<std::string>{"a", "b", "finished"}));

  // The count starts at 3, so the test can tell adding to the notice from overwriting it.
  test::exec(c, "INSERT INTO app_setting VALUES ('resource_cleanup_notice', '3', 't')");
  ASSERT_TRUE(mark_asset_unavailable(root_.state, "a"));
  ASSERT_TRUE(mark_asset_unavailable(root_.state, "a"));
  ASSERT_TRUE(mark_asset_unavailable(root_.state, "b"));
  ASSERT_TRUE(mark_asset_unavailable(root_.state, "gone"));     // already lost: not counted again
  ASSERT_TRUE(mark_asset_unavailable(root_.state, "missing"));  // no such publication: nothing
  // The sum is 3 + 1 for "a" + 1 for "b" = 5. The second call for "a" adds nothing, because only
  // the step from ready to unavailable counts.
  EXPECT_EQ(query_text(c, "SELECT value_json FROM app_setting WHERE setting_key = 'resource_cleanup_notice'"), "5");
  EXPECT_EQ(query_text(c, "SELECT state FROM asset WHERE id = 'asset-a'"), "unavailable");

  // A stored value that is not a number must not block the clean-up: counting starts again from 0,
  // so one more loss gives 1.
  test::exec(c, "UPDATE app_setting SET value_json = 'garbage'");
  ASSERT_TRUE(mark_asset_unavailable(root_.state, "paused"));
  EXPECT_EQ(pop_resource_cleanup_notice(root_.state).value(), 1u);
}

// The check reads its publications a batch at a time: what it judges is fixed when its plan is read (a transfer
// that ends afterwards still leaves its book out, a book added afterwards is not judged), and a book lost meanwhile
// is not judged again.
TEST_F(db_source_assets, the_startup_check_reads_its_plan_in_batches_fixed_when_planned) {
  auto c = db();
  for (const char* id : {"a", "b", "moving", "c", "lost-later", "d", "e"}) add_publication(c, {.id = id});
  test::exec(c, "INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, "
                "created_at, updated_at, local_publication_id) VALUES "
                "('t1', 'acc', 'c', 'UPLOAD', 'RUNNING', 't', 't', 'moving')");
  // The plan has to be read before the three changes below, since the test is about which of them
  // it still notices.
  auto plan = plan_publications_to_verify(root_.state);
  ASSERT_TRUE(plan);
  // The transfer of "moving" has now ended, yet the book stays out because the plan saw it
  // running.
  test::exec(c, "UPDATE reader_transfer_task SET state = 'FAILED'");
  add_publication(c, {.id = "added"});
  // Unlike the transfer, the asset's state is looked at again when a batch is read, so this book
  // drops out although it was planned.
  test::exec(c, "UPDATE asset SET state = 'unavailable' WHERE id = 'asset-lost-later'");
  std::vector<std::string> judged;
  std::size_t batches = 0;
  // Each round passes on the position returned by the last one. Only an unmoved next_after ends
  // the loop; a batch shorter than the limit does not, because books can be left out of it.
  for (std::int64_t after = 0;;) {
    auto batch = publications_to_verify_after(root_.state, *plan, after, 2);
    ASSERT_TRUE(batch) << batch.error().detail();
    if (batch->next_after == after) break;
    EXPECT_LE(batch->publications.size(), 2u);
    for (const auto& p : batch->publications) judged.push_back(p.publication_id);
    after = batch->next_after;
    ++batches;
  }
  EXPECT_EQ(judged, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Five judged books would fill three batches of two. Four fits windows over the seven books
  // present at planning, with "moving" and "lost-later" taking up places without being judged.
  EXPECT_EQ(batches, 4u);
}

TEST_F(db_source_assets, a_lost_asset_is_recognised_by_its_hash_and_the_export_reads_hash_and_size) {
  auto c = db();
  add_publication(c, {.id = "lost", .asset_state = "unavailable"});
  add_publication(c, {.id = "ready"});
  const auto lost_hash = query_text(c, "SELECT content_hash FROM asset WHERE id = 'asset-lost'");
  const auto ready_hash = query_text(c, "SELECT content_hash FROM asset WHERE id = 'asset-ready'");
  // Both conditions must hold for the same publication: its asset is unavailable and the hash is
  // its own. The next two lines break one condition each.
  EXPECT_TRUE(has_unavailable_asset_with_hash(root_.state, "lost", lost_hash).value());
  EXPECT_FALSE(has_unavailable_asset_with_hash(root_.state, "lost", ready_hash).value());
  EXPECT_FALSE(has_unavailable_asset_with_hash(root_.state, "ready", ready_hash).value());
  auto hash = get_source_asset_hash(root_.state, "ready");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->content_hash, ready_hash);
  EXPECT_EQ(hash->size_bytes, 10u);
  // An unknown publication gives no hash entry at all, so callers must test the result before
  // reading its fields.
  EXPECT_FALSE(get_source_asset_hash(root_.state, "missing"));
}

}  // namespace
}  // namespace brelm
