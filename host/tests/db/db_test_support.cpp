// Helpers shared by the database tests (see db_test_support.hpp).
#include "db_test_support.hpp"

#include <gtest/gtest.h>

namespace brelm::test {

LibraryDatabase open_db(const std::filesystem::path& path, const ConnectionOptions& options) {
  auto db = LibraryDatabase::open(path, options);
  if (!db) ADD_FAILURE() << "open failed: " << db.error().detail();
  return std::move(db).value();
}

std::int64_t query_int(LibraryDatabase& db, const std::string& sql) {
  auto value = db.query_row(sql, [](const Row& row) { return row.integer(0); });
  // The failure is recorded without ending the test, so the caller still gets a number to compare:
  // -1, which no count(*) yields.
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().detail();
    return -1;
  }
  return *value;
}

std::string query_text(LibraryDatabase& db, const std::string& sql) {
  // SQL NULL becomes the text "<null>", so an expected empty string does not match a missing
  // value.
  auto value = db.query_row(sql, [](const Row& row) { return row.is_null(0) ? std::string("<null>") : row.text(0); });
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().detail();
    return {};
  }
  return *value;
}

void exec(LibraryDatabase& db, const std::string& sql) {
  auto done = db.execute_batch(sql);
  if (!done) ADD_FAILURE() << "fixture SQL failed: " << done.error().detail();
}

std::string schema_dump(const std::filesystem::path& database) {
  // In the query below, substr(sql, 14) skips the 13 characters of 'CREATE TABLE ', so the kept
  // text begins at the quoted name. Entries with NULL sql, such as automatic indexes, have no
  // statement to print and are left out.
  auto db = open_db(database);
  // The shell prints a renamed table, whose stored text SQLite rewrote to a quoted name, with "IF NOT EXISTS".
  auto lines = db.query_rows(
      "SELECT CASE WHEN sql LIKE 'CREATE TABLE \"%' THEN 'CREATE TABLE IF NOT EXISTS ' || substr(sql, 14)"
      " ELSE sql END || ';' FROM sqlite_schema"
      " WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid",
      [](const Row& row) { return row.text(0); });
  if (!lines) ADD_FAILURE() << lines.error().detail();
  std::string out;
  for (const auto& line : lines.value()) out += line + "\n";
  return out;
}

std::string content_dump(LibraryDatabase& db) {
  auto text = [](const Row& row) { return row.text(0); };
  auto tables = db.query_rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
                              " ORDER BY rowid", text);
  if (!tables) ADD_FAILURE() << tables.error().detail();
  std::string out;
  for (const auto& table : tables.value()) {
    auto columns = db.query_rows("SELECT name FROM pragma_table_info(?1) ORDER BY cid", text, table);
    std::string select;
    for (const auto& column : columns.value()) {
      // For columns a and b this builds quote("a") || '|' || quote("b"). quote() turns NULL into
      // the word NULL; a bare NULL would make the whole concatenated row NULL.
      select += (select.empty() ? "" : " || '|' || ") + std::string("quote(\"") + column + "\")";
    }
    // Sorting by rowid fixes the row order; without it equal contents could give different texts.
    auto rows = db.query_rows("SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid", text);
    if (!rows) ADD_FAILURE() << table << ": " << rows.error().detail();
    // The heading is written for an empty table too, so a table that appears or goes changes the
    // dump.
    out += "[" + table + "]\n";
    for (const auto& row : rows.value()) out += row + "\n";
  }
  return out;
}

}  // namespace brelm::test
