// Helpers shared by the database tests: a migrated state in a temporary data root, single-value queries, and the
// schema dump in the form `sqlite3 reader.sqlite3 .schema` prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

// Opens a connection or fails the test.
LibraryDatabase open_db(const std::filesystem::path& path, const ConnectionOptions& options = {});
std::int64_t query_int(LibraryDatabase& db, const std::string& sql);
std::string query_text(LibraryDatabase& db, const std::string& sql);
// Runs fixed fixture SQL or fails the test.
void exec(LibraryDatabase& db, const std::string& sql);

// Every schema entry in creation order as the sqlite3 shell's ".schema" prints it.
std::string schema_dump(const std::filesystem::path& database);

// Every row of every table, in table creation order, as quoted SQL values: equal texts mean equal contents.
std::string content_dump(LibraryDatabase& db);

// A data root under a temporary folder with its state.
struct DataRoot {
  TempDir dir{"db"};
  AppState state = create_app_state(dir.path() / "Brelm-Reader");
};

}  // namespace brelm::test
