// Linking a publication that comes back into the library to the cloud publication it had before it was deleted,
// called as the import and the change hooks call it.
#include <gtest/gtest.h>

#include "sync/publication_bindings.hpp"
#include "sync/sync_hooks.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// The tests set up rows for a publication, its deletion history and its account, call one linking
// function, and read the outcome back as flat text through bindings() and events().
// link_imported_publication has to settle two separate things, which cloud id the publication gets
// and whether an outbox event announces it, so most tests check both. The account "acc" starts out
// active, and linking depends on that.
class sync_publication_links : public test::SyncStoreTest {
 protected:
  void SetUp() override {
    add_account("acc", true);
    add_publication("p1");
  }
  // The row always concerns p1, and a second call replaces the first. A test can so move the
  // history from one account to another.
  void history(const std::string& account, const std::optional<std::string>& cloud_id) {
    auto c = db();
    auto added = c.execute(
        "INSERT OR REPLACE INTO reader_deleted_publication_history (publication_id, publication_type, format, "
        "title, account_id, cloud_publication_id, deleted_at) VALUES ('p1', 'ebook', 'EPUB', 'T', ?1, ?2, 't')",
        account, cloud_id);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // Linking takes a WriteTransaction, so each call gets its own; a repeated link() is a separate
  // write, as a second import would be.
  LibraryResult<void> link() {
    auto c = db();
    return with_write_transaction(c, [](WriteTransaction& tx) { return link_imported_publication(tx, "p1"); });
  }
  // One entry reads account:cloud id:local id:hash, for example acc:cloud-1:p1:asset-p1, with "-"
  // for a NULL part. The inner ORDER BY keeps the text stable, and the outer COALESCE is needed
  // because group_concat over no rows gives NULL.
  std::string bindings() {
    return text("SELECT COALESCE(group_concat(b, ' '), '') FROM (SELECT account_id || ':' || cloud_publication_id || "
                "':' || COALESCE(local_publication_id, '-') || ':' || COALESCE(content_hash, '-') AS b FROM "
                "reader_publication_binding ORDER BY account_id, cloud_publication_id)");
  }
  // Entries are joined without a set order, so this suits tests that expect one event at most.
  std::string events() {
    return text("SELECT COALESCE(group_concat(entity_type || ' ' || entity_id || ' ' || operation, ', '), '') FROM "
                "reader_sync_outbox");
  }
};

TEST_F(sync_publication_links, a_returning_publication_gets_its_earlier_binding_and_is_announced) {
  history("acc", std::string("cloud-1"));
  ASSERT_TRUE(link());
  // The history row carries no hash, so asset-p1 comes from the publication itself.
  EXPECT_EQ(bindings(), "acc:cloud-1:p1:asset-p1");
  EXPECT_EQ(events(), "publication p1 upsert");
  // Binding the book to an account does not hand it over: its ownership stays LOCAL with no
  // account.
  EXPECT_EQ(text("SELECT owner_kind || COALESCE(account_id, '-') FROM reader_entity_ownership WHERE "
                 "local_publication_id = 'p1'"),
            "LOCAL-");
}

TEST_F(sync_publication_links, a_cloud_copy_deleted_meanwhile_is_bound_but_not_announced) {
  history("acc", std::string("cloud-1"));
  // The cached cloud copy is marked deleted. The binding is still restored, but an upsert event
  // must not follow.
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, resource_sync_policy, cloud_file_state, updated_at, deleted_at) VALUES ('acc', 'cloud-1', 'ebook', "
       "'EPUB', 'T', 'BOOK_FILE', 'DELETED', 't', 't')");
  ASSERT_TRUE(link());
  EXPECT_EQ(bindings(), "acc:cloud-1:p1:asset-p1");
  EXPECT_EQ(events(), "");
}

TEST_F(sync_publication_links, signed_out_links_nothing_and_without_an_earlier_binding_the_book_gets_a_new_id) {
  history("acc", std::string("cloud-1"));
  // Without an active account there is nobody to bind for, so the matching history row is left
  // unused and linking still succeeds.
  exec("UPDATE reader_account_cache SET is_active = 0");
  ASSERT_TRUE(link());
  EXPECT_EQ(bindings(), "");
  EXPECT_EQ(events(), "");
  exec("UPDATE reader_account_cache SET is_active = 1");
  // The history of p1 now belongs to "other", which leaves "acc" without an earlier cloud id.
  // Reusing cloud-1 here would tie the book to another account's publication.
  history("other", std::string("cloud-1"));
  ASSERT_TRUE(link());
  // The new id cannot be known beforehand, so only its length of 36, that of a hyphenated UUID,
  // and its difference from cloud-1 are checked.
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding WHERE account_id = 'acc' AND "
                  "local_publication_id = 'p1' AND length(cloud_publication_id) = 36 AND cloud_publication_id <> "
                  "'cloud-1'"),
            1)
      << "history of another account is not this account's binding";
  EXPECT_EQ(events(), "publication p1 upsert");
  // The binding made just before must be found and left alone; otherwise a second upsert would
  // join the list.
  ASSERT_TRUE(link());
  EXPECT_EQ(events(), "publication p1 upsert") << "a linked publication is linked once";
}

TEST_F(sync_publication_links, rebinding_moves_transfer_work_of_the_earlier_cloud_id) {
  bind("acc", "cloud-old", "p1");
  // Two kinds of pending work still refer to cloud-old. They are treated differently by the
  // rebinding below.
  exec("INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, created_at, "
       "updated_at) VALUES ('t1', 'acc', 'cloud-old', 'UPLOAD', 'PENDING', 't', 't');"
       "INSERT INTO reader_cover_upload_task (account_id, cloud_publication_id, local_publication_id, "
       "cover_relative_path, updated_at) VALUES ('acc', 'cloud-old', 'p1', 'c.jpg', 't')");
  {
    auto c = db();
    ASSERT_TRUE(restore_publication_binding(c, "acc", "p1", "cloud-new"));
    // A publication that is not in the library is refused with its own text, and the bindings
    // checked below show that the refusal added none.
    auto missing = restore_publication_binding(c, "acc", "nope", "cloud-new");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail(), LOCAL_PUBLICATION_NOT_FOUND_TEXT);
  }
  EXPECT_EQ(bindings(), "acc:cloud-new:p1:asset-p1");
  EXPECT_EQ(text("SELECT cloud_publication_id FROM reader_transfer_task"), "cloud-new");
  // The cover task is removed, not carried over to cloud-new as the transfer task is.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_cover_upload_task"), 0);
}

TEST_F(sync_publication_links, a_change_of_a_publication_in_the_accounts_deleted_history_is_recorded_directly) {
  add_publication("p2");
  // p2 gets no binding in this test, so the history row is what connects it to "acc" and cloud-2.
  // The change must still reach the outbox under its local id p2.
  exec("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
       "account_id, cloud_publication_id, deleted_at) VALUES ('p2', 'ebook', 'EPUB', 'T', 'acc', 'cloud-2', 't')");
  auto c = db();
  ASSERT_TRUE(with_write_transaction(c, [](WriteTransaction& tx) {
    return record_publication_change(tx, "p2", "reading_progress", "p2", "upsert", std::string("{}"));
  }));
  EXPECT_EQ(events(), "reading_progress p2 upsert");
}

}  // namespace
}  // namespace brelm
