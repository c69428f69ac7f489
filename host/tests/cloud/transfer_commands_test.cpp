// The transfer commands on a real library database (no runner is started: the services carry no runtime): the
// account gates, which task a start reuses, cancels or creates, concurrent starts of one transfer, and the guards of
// pause, resume and cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "cloud/transfer_commands_impl.hpp"
#include "cloud/transfer_files.hpp"
#include "cloud_fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

using test::ACCOUNT;

class transfer_commands : public test::CloudTest {
 protected:
  TransferServices services() { return TransferServices{"https://127.0.0.1:9/api/", tokens(), nullptr}; }
  static std::string key_of(const LibraryError& e) { return error_code(e); }
};

TEST_F(transfer_commands, the_gates_refuse_without_an_account_and_pause_needs_no_token) {
  add_task(test::TaskRow{.id = "t1"});
  ASSERT_TRUE(tokens().delete_stored_token(ACCOUNT));
  EXPECT_EQ(key_of(start_reader_download(state(), services(), "c1").error()), "READER_LOGIN_FORBIDDEN");
  EXPECT_EQ(key_of(cancel_reader_transfer(state(), services(), "t1").error()), "READER_LOGIN_FORBIDDEN");
  EXPECT_TRUE(pause_reader_transfer(state(), "t1"));
  EXPECT_EQ(state_of("t1"), "PAUSED/-");

  exec("UPDATE reader_account_cache SET is_active = 0");
  EXPECT_EQ(key_of(pause_reader_transfer(state(), "t1").error()), "READER_LOGIN_FORBIDDEN");
  EXPECT_EQ(key_of(resume_reader_transfer(state(), services(), {}, "t1").error()), "READER_LOGIN_FORBIDDEN");
  auto listed = list_transfer_tasks(state());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(transfer_commands, a_download_start_reuses_only_a_task_of_the_same_content) {
  const std::string hash = sha256_hex("cloud bytes");
  add_catalogue("c1", "EPUB", hash, "b.epub");
  add_task(test::TaskRow{.id = "old", .state = "ERROR", .error_key = "HASH_MISMATCH", .expected_sha256 = hash});
  auto same = start_reader_download(state(), services(), "c1");
  ASSERT_TRUE(same) << library_error_message(same.error());
  EXPECT_EQ(*same, "old");
  EXPECT_EQ(state_of("old"), "RUNNING/-");

  // The cloud file changed: the old task can never finish, a new one takes over with its own temporary file.
  exec("UPDATE reader_cloud_publication_cache SET content_hash = '" + sha256_hex("new bytes") + "'");
  auto fresh = start_reader_download(state(), services(), "c1");
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, "old");
  EXPECT_EQ(state_of("old"), "CANCELLED/-");
  EXPECT_EQ(state_of(*fresh), "RUNNING/-");
  EXPECT_EQ(text("SELECT temporary_relative_path FROM reader_transfer_task WHERE task_id = '" + *fresh + "'"),
            download_temporary_path(ACCOUNT, *fresh));

  // A double click: both starts get the one task.
  exec("UPDATE reader_transfer_task SET state = 'PAUSED'");
  auto a = std::async(std::launch::async, [&] { return start_reader_download(state(), services(), "c1"); });
  auto b = std::async(std::launch::async, [&] { return start_reader_download(state(), services(), "c1"); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(*ra, *rb);
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_task"), 2);

  exec("UPDATE reader_cloud_publication_cache SET cloud_file_state = 'NONE'");
  EXPECT_EQ(key_of(start_reader_download(state(), services(), "c1").error()), CLOUD_FILE_NOT_READY);
}

TEST_F(transfer_commands, pause_resume_and_cancel_keep_to_their_guards) {
  const std::string temporary = download_temporary_path(ACCOUNT, "d1");
  add_task(test::TaskRow{.id = "d1", .state = "COMPLETED", .temporary_path = temporary});
  add_task(test::TaskRow{.id = "d2", .state = "RUNNING"});
  add_task(test::TaskRow{.id = "x1", .account = "6"});
  EXPECT_EQ(key_of(pause_reader_transfer(state(), "d1").error()), TRANSFER_STATE_CONFLICT);
  EXPECT_EQ(key_of(resume_reader_transfer(state(), services(), {}, "d2").error()), TRANSFER_STATE_CONFLICT);
  EXPECT_EQ(key_of(resume_reader_transfer(state(), services(), {}, "x1").error()), OWNERSHIP_CONFLICT);
  EXPECT_EQ(key_of(cancel_reader_transfer(state(), services(), "x1").error()), OWNERSHIP_CONFLICT);

  // Cancelling a download removes its temporary file, and succeeds again when the file is gone.
  std::filesystem::create_directories((state().data_root / temporary).parent_path());
  ASSERT_TRUE(write_file_atomic(state().data_root / temporary, "partial"));
  EXPECT_TRUE(cancel_reader_transfer(state(), services(), "d1"));
  EXPECT_EQ(state_of("d1"), "CANCELLED/-");
  EXPECT_FALSE(std::filesystem::exists(state().data_root / temporary));
  EXPECT_TRUE(cancel_reader_transfer(state(), services(), "d1"));

  EXPECT_TRUE(pause_reader_transfer(state(), "d2"));
  EXPECT_TRUE(pause_reader_transfer(state(), "d2"));  // pausing a paused task keeps it paused
  EXPECT_EQ(state_of("d2"), "PAUSED/-");
  EXPECT_EQ(state_of("x1"), "RUNNING/-");
}

TEST_F(transfer_commands, an_upload_start_reuses_an_open_task_but_never_a_failed_one) {
  add_bound_book("p1", "c1", "the book's bytes");
  add_catalogue("c1", "EPUB", sha256_hex("the book's bytes"), "b.epub", "NONE");
  int wakes = 0;
  auto first = start_reader_upload(state(), services(), [&] { ++wakes; }, "c1");
  ASSERT_TRUE(first) << library_error_message(first.error());
  auto second = start_reader_upload(state(), services(), [&] { ++wakes; }, "c1");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(wakes, 2);
  // The second start waits for the publication event the first one queued.
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'publication'"), 1);

  exec("UPDATE reader_transfer_task SET state = 'ERROR', error_key = 'NETWORK_ERROR'");
  auto third = start_reader_upload(state(), services(), {}, "c1");
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *first);
  EXPECT_EQ(state_of(*first), "ERROR/NETWORK_ERROR");

  // A source that no longer matches what the library recorded is refused before any task changes.
  ASSERT_TRUE(write_file_atomic(state().data_root / "library/p1/source.epub", "changed"));
  exec("UPDATE reader_transfer_task SET state = 'PAUSED' WHERE task_id = '" + *third + "'");
  EXPECT_EQ(key_of(start_reader_upload(state(), services(), {}, "c1").error()), HASH_MISMATCH);
  EXPECT_EQ(state_of(*third), "PAUSED/-");
}

}  // namespace
}  // namespace brelm
