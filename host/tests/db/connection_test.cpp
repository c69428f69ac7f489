// The connection layer against real database files: open, foreign keys per connection, the statement contract,
// write transactions that roll back, and waiting for or failing on another connection's write lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "db/library_database.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::exec;
using test::open_db;
using test::query_int;

// Exercises the connection wrapper on a WAL database file that SetUp creates and closes again
// before the test body runs. Tests then open one or more connections to the same path, so they see
// what is kept in the file and what each connection has to set up itself. The parent and child
// tables serve the foreign key checks, and item serves the statement and transaction checks.
// Transactions are tried both through the callback helper, which commits on success, and by
// holding the transaction object directly.
class db_connection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_db(path());
    // The journal mode is stored in the file, so later connections get WAL without asking. The
    // busy test needs it to read while another connection holds the write lock. NOT NULL on
    // item.name supplies a statement that is sure to fail.
    exec(db, "PRAGMA journal_mode = WAL;"
             "CREATE TABLE parent (id TEXT PRIMARY KEY);"
             "CREATE TABLE child (id TEXT PRIMARY KEY, parent_id TEXT REFERENCES parent(id) ON DELETE CASCADE);"
             "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT NOT NULL);");
  }
  std::filesystem::path path() const { return dir_ / "reader.sqlite3"; }

  test::TempDir dir_{"conn"};
};

TEST_F(db_connection, open_creates_the_file_through_the_state_path) {
  test::TempDir root("root");
  // Uses a root of its own because the fixture's database already exists. The check before the
  // open shows that creating the state does not create the file.
  const AppState state = create_app_state(root.path());
  ASSERT_FALSE(std::filesystem::exists(state.database_path));
  auto db = open_connection(state);
  ASSERT_TRUE(db) << db.error().detail();
  EXPECT_TRUE(std::filesystem::exists(state.database_path));
}

TEST_F(db_connection, refuses_a_path_that_is_not_utf8_or_holds_a_nul) {
  // The explicit length 13 keeps the part after the NUL; built from the bare literal, the string
  // would end at "nul".
  for (const std::string& name : {std::string("bad\xff.sqlite3"), std::string("nul\0x.sqlite3", 13)}) {
    auto db = LibraryDatabase::open(dir_ / name);
    ASSERT_FALSE(db) << name;
    EXPECT_EQ(db.error().kind(), LibraryError::Kind::Database);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bad\xff.sqlite3"));
  }
}

// SQLite keeps foreign key enforcement as a connection setting, not in the file. The rows are
// therefore written by one connection and deleted by a second, which must have switched
// enforcement on while opening.
TEST_F(db_connection, every_connection_enforces_foreign_keys_and_cascades) {
  {
    auto writer = open_db(path());
    exec(writer, "INSERT INTO parent VALUES ('p'); INSERT INTO child VALUES ('c', 'p');");
  }
  auto fresh = open_db(path());
  EXPECT_EQ(query_int(fresh, "PRAGMA foreign_keys"), 1);
  ASSERT_TRUE(fresh.execute("DELETE FROM parent WHERE id = ?1", "p"));
  EXPECT_EQ(query_int(fresh, "SELECT count(*) FROM child"), 0);
  auto orphan = fresh.execute("INSERT INTO child VALUES (?1, ?2)", "c2", "missing");
  ASSERT_FALSE(orphan);
  // The message for the user is a fixed prefix followed by SQLite's own error text.
  EXPECT_EQ(library_error_message(orphan.error()), "数据库操作失败：FOREIGN KEY constraint failed");
}

TEST_F(db_connection, statements_follow_the_access_contract) {
  auto db = open_db(path());
  auto inserted = db.execute("INSERT INTO item (name) VALUES (?1), (?2)", "a", std::string("b"));
  ASSERT_TRUE(inserted);
  // The result is the number of rows changed, not of statements run: one INSERT with two value
  // lists gives 2.
  EXPECT_EQ(*inserted, 2);
  auto updated = db.execute("UPDATE item SET name = ?1 WHERE name = ?2", "z", "none");
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, 0);  // "not found" reads as no row changed

  // execute is for statements without result rows; one that yields a row is an error, so a SELECT
  // cannot pass as a change of some rows.
  auto yields_row = db.execute("SELECT name FROM item");
  ASSERT_FALSE(yields_row);
  EXPECT_EQ(yields_row.error().kind(), LibraryError::Kind::Database);

  // SQLite itself would treat the unbound ?2 as NULL and run the update without matching a row.
  // The wrapper compares the counts and reports the mistake instead.
  auto too_few = db.execute("UPDATE item SET name = ?1 WHERE id = ?2", "x");
  ASSERT_FALSE(too_few);
  EXPECT_NE(too_few.error().detail().find("wrong number of parameters"), std::string::npos);

  // The same miss has two outcomes: query_row reports an error with a fixed text, while
  // query_optional succeeds with an empty value.
  auto none = db.query_row("SELECT name FROM item WHERE id = ?1", [](const Row& r) { return r.text(0); }, 99);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail(), NO_ROWS_TEXT);
  auto absent = db.query_optional("SELECT name FROM item WHERE id = ?1", [](const Row& r) { return r.text(0); }, 99);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  // The cached statement is reused with new bindings; a query inside a row function gets its own copy.
  auto names = db.query_rows("SELECT name FROM item ORDER BY id", [&](const Row& r) {
    auto again = db.query_row("SELECT count(*) FROM item WHERE name = ?1", [](const Row& c) { return c.integer(0); },
                              r.text(0));
    return r.text(0) + std::to_string(again.value());
  });
  ASSERT_TRUE(names);
  // Each name occurs once, so the inner count appends 1 to both. It also shows that the refused
  // statements above changed no name.
  EXPECT_EQ(*names, (std::vector<std::string>{"a1", "b1"}));
  // An empty optional is bound as NULL, which coalesce turns into 'dflt'; without that the NOT
  // NULL column would refuse the row.
  auto with_null = db.execute("INSERT INTO item (id, name) VALUES (?1, coalesce(?2, 'dflt'))", 10,
                              std::optional<std::string>{});
  ASSERT_TRUE(with_null);
  EXPECT_EQ(test::query_text(db, "SELECT name FROM item WHERE id = 10"), "dflt");
}

// Covers three ways out of a transaction: a returned error, an exception and a transaction object
// destroyed without a commit. The final count of 0 covers all of them, since each inserts at least
// one row first.
TEST_F(db_connection, a_failure_or_exception_inside_a_transaction_leaves_nothing) {
  auto db = open_db(path());
  auto failed = with_write_transaction(db, [](WriteTransaction& tx) -> LibraryResult<void> {
    if (auto a = tx->execute("INSERT INTO item (name) VALUES (?1)", "one"); !a) return a.error();
    if (auto b = tx->execute("INSERT INTO item (name) VALUES (?1)", "two"); !b) return b.error();
    auto c = tx->execute("INSERT INTO item (name) VALUES (?1)", nullptr);  // NOT NULL fails
    if (!c) return c.error();
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail(), "NOT NULL constraint failed: item.name");
  EXPECT_FALSE(db.in_transaction());

  // The exception does not leave the helper; its text becomes the detail of the returned error.
  auto thrown = with_write_transaction(db, [](WriteTransaction& tx) -> LibraryResult<void> {
    (void)tx->execute("INSERT INTO item (name) VALUES (?1)", "three");
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().detail(), "boom");

  {
    auto dropped = db.begin_immediate();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE((*dropped)->execute("INSERT INTO item (name) VALUES (?1)", "four"));
  }  // left without a commit
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM item"), 0);
}

TEST_F(db_connection, a_failed_commit_rolls_back) {
  auto db = open_db(path());
  // A deferred foreign key is checked at COMMIT, so the insert without a parent succeeds and the
  // commit is the step that fails.
  exec(db, "CREATE TABLE late (parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  auto tx = db.begin_immediate();
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->execute("INSERT INTO late VALUES (?1)", "missing"));
  ASSERT_TRUE((*tx)->execute("INSERT INTO item (name) VALUES (?1)", "kept?"));
  auto committed = commit_transaction(*tx);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().detail(), "FOREIGN KEY constraint failed");
  // SQLite leaves the transaction open when COMMIT fails on a deferred key, so commit_transaction
  // has to roll back itself. Otherwise the connection would stay inside it and still see both
  // rows.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM late") + query_int(db, "SELECT count(*) FROM item"), 0);
}

TEST_F(db_connection, a_second_writer_waits_for_the_first_commit) {
  auto first = open_db(path());
  auto held = first.begin_immediate();
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->execute("INSERT INTO item (name) VALUES (?1)", "first"));

  std::atomic<bool> committed{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Set before the commit, not after it: the second writer may get the lock as soon as the
    // commit ends and would then read false.
    committed = true;
    ASSERT_TRUE(held->commit());
  });
  auto second = open_db(path());
  // The body runs only once the write lock is held, so seeing the flag set proves that the wait
  // came before the body and not at its first INSERT.
  auto done = with_write_transaction(second, [&](WriteTransaction& tx) -> LibraryResult<void> {
    EXPECT_TRUE(committed.load());
    auto r = tx->execute("INSERT INTO item (name) VALUES (?1)", "second");
    if (!r) return r.error();
    return {};
  });
  // Joined before the ASSERT, because returning from the test with a joinable thread would end the
  // process.
  releaser.join();
  ASSERT_TRUE(done) << done.error().detail();
  EXPECT_EQ(query_int(second, "SELECT count(*) FROM item"), 2);
}

TEST_F(db_connection, a_writer_held_past_the_busy_timeout_fails_with_the_busy_message_and_changes_nothing) {
  auto first = open_db(path());
  auto held = first.begin_immediate();
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->execute("INSERT INTO item (name) VALUES (?1)", "holder"));

  // The holder commits only after this attempt has returned, so the 100 ms wait is bound to run
  // out.
  auto second = open_db(path(), ConnectionOptions{std::chrono::milliseconds(100)});
  auto done = with_write_transaction(second, [](WriteTransaction& tx) -> LibraryResult<void> {
    auto r = tx->execute("INSERT INTO item (name) VALUES (?1)", "late");
    if (!r) return r.error();
    return {};
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(library_error_message(done.error()), "数据库操作失败：database is locked");
  EXPECT_EQ(error_code(done.error()), "LOCAL_DATABASE_ERROR");

  // A reader is not blocked by the writer and sees the state before its commit.
  EXPECT_EQ(query_int(second, "SELECT count(*) FROM item"), 0);
  ASSERT_TRUE(held->commit());
  // Only the holder's row is there: the refused writer left nothing behind, and its connection
  // sees the commit with its next query.
  EXPECT_EQ(test::query_text(second, "SELECT group_concat(name) FROM item"), "holder");
}

}  // namespace
}  // namespace brelm
