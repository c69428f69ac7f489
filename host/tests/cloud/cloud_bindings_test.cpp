// Adopting a local copy instead of downloading: only a book whose file still hashes to the cloud file's hash (and
// whose file name key matches) is bound, and only then are the open downloads of that cloud publication cancelled.
// The publication event an upload waits for: queued only when the account does not hold the record as it stands.
#include <gtest/gtest.h>

#include "cloud/cloud_bindings.hpp"
#include "cloud_fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "sync/outbox_events.hpp"
#include "sync/prepared_mutations.hpp"

namespace brelm {
namespace {

using test::ACCOUNT;

class cloud_adoption : public test::CloudTest {
 protected:
  void SetUp() override {
    managed_ = add_bound_book("p1", "old", "the same bytes");
    exec("DELETE FROM reader_publication_binding; UPDATE publication SET source_file_name_key = 'book.epub'");
    add_catalogue("c1", "EPUB", sha256_hex("the same bytes"), "Book.epub");
    add_task({.id = "paused", .state = "PAUSED"});
    add_task({.id = "failed", .state = "ERROR"});
    exec("UPDATE reader_transfer_task SET bytes_total = 14, bytes_completed = 3");
  }
  LibraryResult<std::optional<std::string>> adopt(const std::string& key = "book.epub") {
    return cancel_cloud_download(state(), ACCOUNT, "c1", sha256_hex("the same bytes"), key);
  }
  std::string tasks() {
    return text("SELECT group_concat(task_id || '=' || state || ':' || bytes_completed, ' ') FROM (SELECT * FROM "
                "reader_transfer_task ORDER BY task_id)");
  }
  std::string managed_;
};

TEST_F(cloud_adoption, an_identical_local_file_is_bound_and_the_open_download_cancelled) {
  auto adopted = adopt();
  ASSERT_TRUE(adopted) << adopted.error().detail();
  EXPECT_EQ(*adopted, std::optional<std::string>("p1"));
  EXPECT_EQ(text("SELECT cloud_publication_id || '|' || file_resolution FROM reader_publication_binding WHERE "
                 "local_publication_id = 'p1'"),
            "c1|LOCAL");
  EXPECT_EQ(tasks(), "failed=ERROR:3 paused=CANCELLED:14");
}

TEST_F(cloud_adoption, a_changed_file_or_another_file_name_adopts_nothing) {
  ASSERT_TRUE(write_file_atomic(state().data_root / managed_, "altered on disk"));
  auto altered = adopt();
  ASSERT_TRUE(altered) << altered.error().detail();
  EXPECT_FALSE(*altered);
  ASSERT_TRUE(write_file_atomic(state().data_root / managed_, "the same bytes"));
  auto other_name = adopt("other.epub");
  ASSERT_TRUE(other_name) << other_name.error().detail();
  EXPECT_FALSE(*other_name);
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding"), 0);
  EXPECT_EQ(tasks(), "failed=ERROR:3 paused=PAUSED:3");
}

TEST_F(cloud_adoption, a_cloud_copy_in_the_trash_adopts_nothing) {
  exec("UPDATE reader_cloud_publication_cache SET deleted_at = '2026-01-01T00:00:00+00:00'");
  auto adopted = adopt();
  ASSERT_TRUE(adopted) << adopted.error().detail();
  EXPECT_FALSE(*adopted);
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding"), 0);
  EXPECT_EQ(tasks(), "failed=ERROR:3 paused=PAUSED:3");
}

class upload_announcement : public test::CloudTest {
 protected:
  void SetUp() override { add_bound_book("p1", "c1", "the book's bytes"); }
  std::string record(const std::string& cloud_id = "c1") {
    auto event = record_publication_upload_event(state(), ACCOUNT, cloud_id, "p1");
    EXPECT_TRUE(event) << (event ? "" : library_error_message(event.error()));
    return event ? *event : "";
  }
  // The event frozen as the sync freezes it on its way out, then given the server's answer (none keeps it waiting).
  void push(const std::string& event_id, const char* answer = nullptr) {
    auto c = db();
    auto pending = list_pending_outbox_events(state(), ACCOUNT);
    ASSERT_TRUE(pending);
    for (const auto& e : *pending)
      if (e.event_id == event_id) ASSERT_TRUE(prepare_outbox_mutation(c, ACCOUNT, e));
    if (answer) exec(std::string("UPDATE reader_sync_outbox SET status = '") + answer + "' WHERE event_id = '" +
                     event_id + "'");
  }
  std::int64_t events() { return count("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'publication'"); }
};

// Signed in, the book was told to the account; its upload then needs the server to know it, which it does: the
// upload waits for the event that carries the record, queued or acknowledged, and queues none of its own.
TEST_F(upload_announcement, an_unchanged_record_queues_nothing) {
  const std::string told = record();
  EXPECT_EQ(record(), told);  // waiting: it is read when it is sent
  push(told);
  EXPECT_EQ(record(), told);  // on its way, with this very record
  push(told, "ACK");
  EXPECT_EQ(record(), told);  // the account holds it
  EXPECT_EQ(events(), 1);
}

// Every real change is told: another record, another cloud id, an answer that did not take it as sent.
TEST_F(upload_announcement, a_changed_record_or_an_answer_that_did_not_take_it_queues_one) {
  struct Case {
    const char* what;
    const char* change;
    const char* cloud_id;
  };
  for (const Case& c : {Case{"a new title", "UPDATE publication SET title = 'Another Title'", "c1"},
                        Case{"the binding moved", "UPDATE reader_publication_binding SET cloud_publication_id = 'c2'",
                             "c2"},
                        Case{"acknowledged with a key", "UPDATE reader_sync_outbox SET last_error_key = 'SYNC_REBASED'",
                             "c1"},
                        Case{"rejected", "UPDATE reader_sync_outbox SET status = 'REJECTED'", "c1"}}) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM reader_sync_outbox; UPDATE publication SET title = 'Title'; "
         "UPDATE reader_publication_binding SET cloud_publication_id = 'c1'");
    const std::string told = record();
    push(told, "ACK");
    exec(c.change);
    EXPECT_NE(record(c.cloud_id), told);
    EXPECT_EQ(events(), 2);
  }
}

}  // namespace
}  // namespace brelm
