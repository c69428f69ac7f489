// The store tests' shared set-up (see migrated_library.hpp).
#include "support/migrated_library.hpp"

#include "db/migrate_database.hpp"

namespace brelm::test {

// The folder member is declared before the state, so it exists when the state is created inside it
// and is removed only after the state is destroyed. A failed migration is recorded as a test
// failure without throwing.
MigratedLibraryTest::MigratedLibraryTest(const std::string& tag)
    : dir_(tag), state_(create_app_state(dir_.path() / "Brelm-Reader")) {
  auto migrated = migrate_database(state_);
  if (!migrated) ADD_FAILURE() << "migration failed: " << migrated.error().detail();
}

LibraryDatabase MigratedLibraryTest::db() const {
  auto opened = open_connection(state_);
  if (!opened) ADD_FAILURE() << "open failed: " << opened.error().detail();
  return std::move(opened).value();
}

void MigratedLibraryTest::exec(const std::string& sql) const {
  auto c = db();
  auto done = c.execute_batch(sql);
  if (!done) ADD_FAILURE() << "fixture SQL failed: " << done.error().detail() << "\n" << sql;
}

// Returns -1 on failure, a value that no COUNT query gives, so a later comparison fails too.
std::int64_t MigratedLibraryTest::count(const std::string& sql) const {
  auto c = db();
  auto value = c.query_row(sql, [](const Row& r) { return r.integer(0); });
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().detail();
    return -1;
  }
  return *value;
}

std::string MigratedLibraryTest::text(const std::string& sql) const {
  auto c = db();
  // NULL gets a marker of its own so that a test can tell it from an empty string.
  auto value = c.query_row(sql, [](const Row& r) { return r.is_null(0) ? std::string("<null>") : r.text(0); });
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().detail();
    return {};
  }
  return *value;
}

// Only inserts a row: accounts already marked active are not changed. ASSERT_TRUE needs a void
// function and, on failure, leaves this helper but not the test that called it.
void MigratedLibraryTest::add_account(const std::string& account_id, bool active) const {
  auto c = db();
  auto added = c.execute(
      "INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES (?1, ?2, "
      "'2024-01-01T00:00:00+00:00')",
      account_id, active ? 1 : 0);
  ASSERT_TRUE(added) << added.error().detail();
}

}  // namespace brelm::test
