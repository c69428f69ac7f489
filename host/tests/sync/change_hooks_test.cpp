// The change hooks seen through real library writers (shelves and their memberships): nothing recorded without a
// signed-in account, every event for the active account, publication changes only for publications on the
// account's cloud side, and a failing recording rolling the library change back.
#include <gtest/gtest.h>

#include "db/shelves.hpp"
#include "sync/sync_hooks.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Changes shelves through the library's own writers, or calls the publication hook directly inside
// a write transaction, and then reads which events reached the outbox. The second argument of
// add_account decides whether an account is the active one, and bind() puts a publication on the
// cloud side of one account. events() lists the outbox by device sequence, so a comparison checks
// the order as well as the content. Setup steps may record events of their own, which is why some
// tests empty the outbox just before the change they look at.
class sync_change_hooks : public test::SyncStoreTest {
 protected:
  // With an active account the creation leaves an upsert event of its own. On failure the id is
  // empty and the test is already marked as failed.
  std::string new_shelf(const std::string& name) {
    auto shelf = insert_shelf(database_path(), name, "ebook", "books", "#5F8F7F");
    EXPECT_TRUE(shelf) << shelf.error().detail();
    return shelf ? shelf->id : std::string();
  }
  // Inserts the row directly instead of going through a library writer; the tests look at
  // memberships when their shelf is deleted.
  void add_membership(const std::string& publication_id, const std::string& shelf_id) {
    exec("INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES ('" + publication_id + "', '" +
         shelf_id + "', 't')");
  }
  // "<account> <type> <id> <operation>" of every event in send order.
  std::string events() {
    // group_concat gives NULL when there are no rows; COALESCE turns it into the empty text that
    // the unrecorded case expects.
    return text("SELECT COALESCE(group_concat(e, ', '), '') FROM (SELECT account_id || ' ' || entity_type || ' ' || "
                "entity_id || ' ' || operation AS e FROM reader_sync_outbox ORDER BY device_sequence)");
  }
  // The hook needs an open write transaction. Its result is returned from the lambda, so a failed
  // recording is also the result of the whole call.
  LibraryResult<void> publication_change(const std::string& publication_id, const std::string& type,
                                         const std::string& id) {
    auto c = db();
    return with_write_transaction(c, [&](WriteTransaction& tx) {
      return record_publication_change(tx, publication_id, type, id, "upsert", std::nullopt);
    });
  }
};

TEST_F(sync_change_hooks, without_a_signed_in_account_nothing_is_recorded) {
  // An account exists but is not active, so the test covers a signed-out account and not just an
  // empty account table.
  add_account("gone", false);
  add_publication("p1");
  const std::string shelf = new_shelf("Novels");
  add_membership("p1", shelf);
  ASSERT_TRUE(update_shelf_row(database_path(), shelf, "Stories", "books", "#5F8F7F"));
  ASSERT_TRUE(publication_change("p1", "reading_progress", "p1"));
  ASSERT_TRUE(soft_delete_shelf(database_path(), shelf));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_entity_sync_metadata"), 0);
  // No sequence number may be used up either, since nothing was queued under one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_sequence"), 0);
}

TEST_F(sync_change_hooks, shelf_changes_belong_to_the_active_account) {
  add_account("a-old", false);
  add_account("a-now", true);
  const std::string shelf = new_shelf("Novels");
  ASSERT_TRUE(update_shelf_row(database_path(), shelf, "Stories", "books", "#5F8F7F"));
  // One upsert comes from the creation and one from the rename; they are not merged, and the
  // inactive account gets neither.
  EXPECT_EQ(events(), "a-now shelf " + shelf + " upsert, a-now shelf " + shelf + " upsert");
}

TEST_F(sync_change_hooks, publication_changes_are_recorded_only_on_the_accounts_cloud_side) {
  add_account("acc", true);
  add_account("other", false);
  add_publication("local-unbound");
  add_publication("local-bound");
  add_publication("other-bound");
  bind("acc", "cloud-1", "local-bound");
  bind("other", "cloud-2", "other-bound");
  // Two ways to be on the cloud side without a binding: the deletion history counts under both its
  // local and its cloud id, and the cloud cache counts although the library has no such
  // publication.
  exec("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, account_id, "
       "cloud_publication_id, deleted_at) VALUES ('gone-local', 'ebook', 'EPUB', 'T', 'acc', 'gone-cloud', 't');"
       "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, resource_sync_policy, cloud_file_state, updated_at) VALUES ('acc', 'catalogued', 'ebook', 'EPUB', "
       "'T', 'BOOK_FILE', 'READY', 't');");
  struct Case {
    std::string publication_id;
    bool recorded;
  };
  // "other-bound" is a library publication, so it can be linked for "acc" even though another
  // account has bound it. "cloud-2" is only a cloud id of that other account, so there is nothing
  // to link and nothing is recorded.
  const Case cases[] = {
      {"local-bound", true},  {"cloud-1", true},     {"gone-local", true},   {"gone-cloud", true},
      {"catalogued", true},   {"local-unbound", true}, {"other-bound", true}, {"cloud-2", false},
  };
  // A library publication the account has no cloud copy of is linked on its first change: it gets a new cloud id
  // and is announced before the change itself.
  const auto linked_first = [](const std::string& id) { return id == "local-unbound" || id == "other-bound"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.publication_id);
    // Only the outbox is emptied; links made by earlier cases stay. Each id appears in one case,
    // so the two linked ones are still announced on their first change.
    exec("DELETE FROM reader_sync_outbox");
    auto done = publication_change(c.publication_id, "reading_progress", c.publication_id);
    ASSERT_TRUE(done) << done.error().detail();
    // The announcement must come before the change, so that the cloud id is known when the change
    // that uses it arrives.
    const std::string announced = linked_first(c.publication_id) ? "acc publication " + c.publication_id + " upsert, " : "";
    EXPECT_EQ(events(), c.recorded ? announced + "acc reading_progress " + c.publication_id + " upsert" : "");
  }
}

TEST_F(sync_change_hooks, a_shelf_deletion_records_the_shelf_and_each_membership_on_the_cloud_side) {
  add_account("acc", true);
  add_publication("p-bound");
  add_publication("p-local");
  const std::string shelf = new_shelf("Novels");
  add_membership("p-bound", shelf);
  add_membership("p-local", shelf);
  bind("acc", "c-bound", "p-bound");
  // Drops the event of the shelf's creation, so that the list below holds just what the deletion
  // recorded.
  exec("DELETE FROM reader_sync_outbox");
  ASSERT_TRUE(soft_delete_shelf(database_path(), shelf));
  // The shelf's delete comes first and the memberships follow. p-bound gives one event; p-local
  // gives two, its announcement and then its membership delete.
  EXPECT_EQ(events(), "acc shelf " + shelf + " delete, acc publication_shelf p-bound:" + shelf +
                          " delete, acc publication p-local upsert, acc publication_shelf p-local:" + shelf + " delete")
      << "the unbound publication is linked to a new cloud id on its first change";
}

TEST_F(sync_change_hooks, a_failing_recording_rolls_the_library_change_back) {
  add_account("acc", true);
  const std::string shelf = new_shelf("Novels");
  // Removed only after the shelf was created, so the creation is recorded normally and the rename
  // is the first change whose recording fails.
  exec("DELETE FROM reader_sync_client_state");
  auto renamed = update_shelf_row(database_path(), shelf, "Stories", "books", "#5F8F7F");
  ASSERT_FALSE(renamed);
  // The failure of the hook comes back as the result of the shelf writer itself, so a caller sees
  // one failed change and not a rename without its event.
  EXPECT_EQ(renamed.error().kind(), LibraryError::Kind::Database);
  EXPECT_EQ(text("SELECT name FROM shelf WHERE id = '" + shelf + "'"), "Novels");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 1) << "only the creation's event remains";
}

}  // namespace
}  // namespace brelm
