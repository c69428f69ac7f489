// Shared set-up of the shelf, progress and reading-time tests: a migrated library with publications inserted by
// plain SQL, and sync hooks that write every call into a table of the same database, inside the caller's
// transaction, so a test sees the calls in order and sees a rollback drop them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/sync_change_hooks.hpp"
#include "db_test_support.hpp"

namespace brelm::test {

class ReadingDataFixture {
 public:
  ReadingDataFixture();

  LibraryDatabase db() const { return open_db(root_.state.database_path); }
  const AppState& state() const { return root_.state; }
  const std::filesystem::path& database_path() const { return root_.state.database_path; }

  // A publication with its asset; `cover` is a path relative to the data root (the file is not made).
  void add_publication(const std::string& id, const std::string& type = "ebook", const std::string& format = "EPUB",
                       const std::string& title = "Title", const std::optional<std::string>& cover = std::nullopt);
  std::string client_id() const;

  // Hooks that record "<kind> <entity type> <entity id> <operation>[ <payload>]" rows; `calls` lists them in order.
  static SyncChangeHooks recording_hooks();
  std::vector<std::string> calls() const;
  // Hooks that record, then fail the writer with a database error, to show the rollback.
  static SyncChangeHooks failing_hooks();

 private:
  DataRoot root_;
};

}  // namespace brelm::test
