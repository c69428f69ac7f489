// The commands registered today, driven end to end through the entry the shell calls, with the real registrations:
// the reader window's current publication, the export status the dispatcher answers itself, and the sync wake-up.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/dispatch_harness.hpp"
#include "commands/command_helpers.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::Harness;

// Runs single commands from the real registrations and compares their replies as exact JSON text.
// The tests set fields of the shared state by hand and read them back through a command, or run a
// command and look at what it changed in the worker handle. Started itself runs no database
// migration, and each test hands the dispatcher only the parts its commands use: the state, and
// for the sync commands the worker too.
struct Started {
  test::TempDir dir;
  AppState state = create_app_state(dir.path());
  SyncWorker worker = *new_reader_api_client();
};

TEST(dispatch_registered, current_reader_publication_as_id_and_as_list) {
  Harness h;
  Started s;
  h.dispatcher.managed().manage_state(s.state);
  struct Step {
    std::optional<std::string> current;
    const char* id_answer;
    const char* list_answer;
  };
  const Step steps[] = {
      {std::nullopt, "null", "[]"},
      {"b7e1c2d0-\"quoted\"", "\"b7e1c2d0-\\\"quoted\\\"\"", "[\"b7e1c2d0-\\\"quoted\\\"\"]"},
      {"p-2", "\"p-2\"", "[\"p-2\"]"},
  };
  for (const Step& step : steps) {
    *s.state.current_reader_publication->lock() = step.current;
    auto id = h.call("current_reader_publication_id", "", "reader");
    auto list = h.call("list_open_publication_ids", "{\"ignored\":1}");
    ASSERT_TRUE(id && list);
    EXPECT_TRUE(id->ok && list->ok);
    EXPECT_EQ(id->body, step.id_answer);
    EXPECT_EQ(list->body, step.list_answer);
  }
}

TEST(dispatch_registered, export_status_null_before_any_export_then_the_last_status) {
  Harness h;
  Started s;
  h.dispatcher.managed().manage_state(s.state);
  EXPECT_EQ(h.call("get_publication_export_status")->body, "null");
  // The status is planted directly and no export runs; the lock is a temporary that ends with this
  // statement, so it is free again when the command reads the status.
  s.state.export_state->lock()->status = ExportStatus{"6f1c", "COPYING", 10, 200, 2, std::nullopt};
  EXPECT_EQ(h.call("get_publication_export_status")->body,
            "{\"taskId\":\"6f1c\",\"phase\":\"COPYING\",\"copiedBytes\":10,\"totalBytes\":200,\"fileCount\":2,"
            "\"errorKey\":null}");
  s.state.export_state->lock()->status = ExportStatus{"6f1c", "FAILED", 10, 200, 2, "EXPORT_NO_SPACE"};
  EXPECT_EQ(h.call("get_publication_export_status")->body,
            "{\"taskId\":\"6f1c\",\"phase\":\"FAILED\",\"copiedBytes\":10,\"totalBytes\":200,\"fileCount\":2,"
            "\"errorKey\":\"EXPORT_NO_SPACE\"}");
}

TEST(dispatch_registered, sync_trigger_and_start_through_the_real_registrations) {
  Harness h;
  Started s;
  h.dispatcher.managed().manage_state(s.state);
  h.dispatcher.managed().manage_worker(s.worker);
  auto trigger = h.call("trigger_reader_sync");
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->body, "null");
  // The wake-up stays pending because nothing has started the worker yet, so this has to be
  // checked before start_reader_sync.
  EXPECT_TRUE(s.worker.wake->pending());
  EXPECT_FALSE(s.worker.started->load());
  EXPECT_EQ(h.call("start_reader_sync")->body, "null");
  EXPECT_TRUE(s.worker.started->load());
  EXPECT_EQ(h.call("start_reader_sync", "", "reader")->body, "null");
  EXPECT_EQ(h.replies.load(), 3);
}

}  // namespace
}  // namespace brelm

namespace brelm {
namespace {

TEST(dispatch_registered, comic_import_preview_answers_its_records_for_granted_paths_only) {
  test::Harness h;
  Started s;
  h.dispatcher.managed().manage_state(s.state);
  test::TempDir dir;
  test::write_file(dir / "Comic" / "1.jpg", "x");
  test::write_file(dir / "Comic" / "2.jpg", "y");
  test::write_file(dir / "Secret" / "1.jpg", "z");
  // The folder "none" is granted but never created, so its failure comes from reading the file
  // system and not from the grant check.
  set_path_grant_check([&](const std::filesystem::path& p) { return p == dir / "Comic" || p == dir / "none"; });
  // The check is set through a free function and refers to this test's locals, so it must be
  // cleared on every way out, including an ASSERT that returns early.
  struct GrantReset {
    ~GrantReset() { set_path_grant_check({}); }
  } reset;
  boost::json::object args{{"paths", boost::json::array{(dir / "Comic").string()}}};
  auto reply = h.call("preview_comic_import", boost::json::serialize(args));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  // The two one-letter files are no valid images but still count as pages, so 2 files give a
  // pageCount of 2 without decoding.
  EXPECT_EQ(reply->body, "[{\"path\":" + boost::json::serialize(boost::json::string((dir / "Comic").string())) +
                             ",\"title\":\"Comic\",\"volumes\":[{\"pageCount\":2,\"title\":\"Comic\"}]}]");
  auto refused = h.call("preview_comic_import", "{\"paths\":[\"" + (dir / "none").string() + "\"]}");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->body.rfind("\"文件操作失败：", 0), 0u);
  // A path the user never handed over is not read at all, even beside a granted one.
  boost::json::object ungranted{{"paths", boost::json::array{(dir / "Comic").string(), (dir / "Secret").string()}}};
  auto denied = h.call("preview_comic_import", boost::json::serialize(ungranted));
  ASSERT_TRUE(denied);
  EXPECT_FALSE(denied->ok);
  // Secret does exist, yet the reply has the wording for a missing or unreachable file, so the
  // caller can't tell which it was.
  EXPECT_EQ(denied->body, "\"文件不存在或无法访问\"");
}

}  // namespace
}  // namespace brelm
