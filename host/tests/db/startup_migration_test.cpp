// The start-up migration as the setup step runs it: a new data root ends at version 29 with exactly the checked-in
// schema, a second start changes nothing, a newer file is left alone, the settings reach the state, and a process
// killed in the middle of a step leaves a file that the next start migrates cleanly.
//
// golden_schema_v29.sql is `sqlite3 reader.sqlite3 .schema` of a file made by `migrate_database` in an empty data
// root. A schema change updates it with the same command, on purpose.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "db/migrate_database.hpp"
#include "db/schema_migration_test_seams.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::exec;
using test::open_db;
using test::query_int;
using test::query_text;

std::string golden_schema() { return test::read_file(std::filesystem::path(BRELM_TEST_SOURCE_DIR) / "golden_schema_v29.sql"); }

TEST(db_startup_migration, a_new_data_root_ends_at_29_with_the_golden_schema) {
  test::DataRoot root;
  root.state.close_to_tray->store(false);
  root.state.content_cache_limit_bytes->store(1);
  auto migrated = migrate_database(root.state);
  ASSERT_TRUE(migrated) << migrated.error().detail();

  for (const char* folder : {"library", "reader-notes/images"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root.state.data_root / folder)) << folder;
  }
  EXPECT_EQ(test::schema_dump(root.state.database_path), golden_schema());
  auto db = open_db(root.state.database_path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 29);
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM reader_sync_client_state"), 1);
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(query_text(db, "SELECT client_id FROM reader_sync_client_state"), uuid_v4));
  // Nothing stored: the defaults.
  EXPECT_TRUE(root.state.close_to_tray->load());
  EXPECT_EQ(root.state.content_cache_limit_bytes->load(), 134217728u);
}

TEST(db_startup_migration, a_second_start_changes_nothing_and_loads_the_stored_settings) {
  test::DataRoot root;
  ASSERT_TRUE(migrate_database(root.state));
  std::string before;
  {
    auto db = open_db(root.state.database_path);
    exec(db, "INSERT INTO app_setting VALUES ('close_to_tray', 'false', 't'), ('content_cache_max_mb', '512', 't');");
    before = test::content_dump(db);
  }
  ASSERT_TRUE(migrate_database(root.state));
  auto db = open_db(root.state.database_path);
  EXPECT_EQ(test::content_dump(db), before);
  EXPECT_EQ(test::schema_dump(root.state.database_path), golden_schema());
  EXPECT_FALSE(root.state.close_to_tray->load());
  EXPECT_EQ(root.state.content_cache_limit_bytes->load(), 536870912u);
}

// The connection the migration keeps open stands in for the others: their closes leave the log in place (none of
// them checkpoints and flushes it while an open waits on its lock), and when the state goes, the held one folds it
// into the file, as a close did before.
TEST(db_startup_migration, the_log_stays_while_the_state_lives_and_is_folded_in_when_it_goes) {
  test::DataRoot root;
  const std::filesystem::path log = root.state.database_path.string() + "-wal";
  {
    AppState state = create_app_state(root.state.data_root);
    ASSERT_TRUE(migrate_database(state));
    {
      auto db = open_db(state.database_path);
      exec(db, "INSERT INTO app_setting VALUES ('close_to_tray', 'false', 't');");
    }
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_GT(std::filesystem::file_size(log), 0u);
    auto reader = open_db(state.database_path);
    EXPECT_EQ(query_text(reader, "SELECT value_json FROM app_setting WHERE setting_key = 'close_to_tray'"), "false");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  auto db = open_db(root.state.database_path);
  EXPECT_EQ(query_text(db, "SELECT value_json FROM app_setting WHERE setting_key = 'close_to_tray'"), "false");
}

TEST(db_startup_migration, a_file_newer_than_29_runs_no_step_and_starts) {
  test::DataRoot root;
  ASSERT_TRUE(migrate_database(root.state));
  {
    auto db = open_db(root.state.database_path);
    exec(db, "PRAGMA user_version = 40; DROP TABLE reader_sync_resolution_recovery;");
  }
  ASSERT_TRUE(migrate_database(root.state));
  auto db = open_db(root.state.database_path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 40);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'reader_sync_resolution_recovery'"), 0);
}

TEST(db_startup_migration, a_failed_step_fails_the_start_and_the_next_start_resumes_there) {
  test::DataRoot root;
  MigrationFaults fail_26{[](int version) -> LibraryResult<void> {
    if (version == 26) return LibraryError::database("disk went away");
    return {};
  }};
  auto failed = migrate_database_with_faults(root.state, fail_26);
  ASSERT_FALSE(failed);
  EXPECT_EQ(library_error_message(failed.error()), "数据库操作失败：disk went away");
  {
    auto db = open_db(root.state.database_path);
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 25);
  }
  ASSERT_TRUE(migrate_database(root.state));
  EXPECT_EQ(test::schema_dump(root.state.database_path), golden_schema());
}

// The child runs the start-up migration and stops inside step `stop_at`, after the step's SQL and before its
// commit, with its write lock held; the parent kills it there with SIGKILL.
void kill_migration_inside_step(const AppState& state, int stop_at) {
  const auto reached = state.data_root.parent_path() / ("reached-" + std::to_string(stop_at));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MigrationFaults stop{[&](int version) -> LibraryResult<void> {
      if (version == stop_at) {
        test::write_file(reached, "1");
        for (;;) pause();
      }
      return {};
    }};
    (void)migrate_database_with_faults(state, stop);
    _exit(3);  // never reached the step: the parent sees an exit instead of the marker
  }
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 1000 && !std::filesystem::exists(reached); ++i) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_FALSE(exited) << "the child ended before step " << stop_at;
  ASSERT_TRUE(std::filesystem::exists(reached));
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(db_crash_recovery, a_process_killed_inside_a_step_leaves_a_file_the_next_start_migrates) {
  for (int stop_at : {3, 10, 16, 24, 26, 29}) {
    SCOPED_TRACE("killed inside step " + std::to_string(stop_at));
    test::DataRoot root;
    kill_migration_inside_step(root.state, stop_at);
    {
      auto db = open_db(root.state.database_path);
      const std::int64_t expected = stop_at - 1;
      EXPECT_EQ(query_int(db, "PRAGMA user_version"), expected);
    }
    auto migrated = migrate_database(root.state);
    ASSERT_TRUE(migrated) << migrated.error().detail();
    EXPECT_EQ(test::schema_dump(root.state.database_path), golden_schema());
    auto db = open_db(root.state.database_path);
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace brelm
