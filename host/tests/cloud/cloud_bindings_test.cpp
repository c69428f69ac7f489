// Adopting a local copy instead of downloading: only a book whose file still hashes to the cloud file's hash (and
// whose file name key matches) is bound, and only then are the open downloads of that cloud publication cancelled.
#include <gtest/gtest.h>

#include "cloud/cloud_bindings.hpp"
#include "cloud_fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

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

}  // namespace
}  // namespace brelm
