// A migrated library behind a dispatcher that has only the library window's commands, with helpers that write
// publications (and their managed files) straight into the database, and answers in the form "ok <json>" /
// "error <json>" so that a test reads like the exchange the web interface sees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch_harness.hpp"
#include "db/library_database.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

struct BookRow {
  std::string id;
  std::string publication_type = "ebook";
  std::string title = "Title";
  // The asset's folder under "library"; the asset is shared when another book names the same folder.
  std::optional<std::string> folder;
  bool write_file = true;  // the managed file exists on disk
};

struct LibraryCommands {
  LibraryCommands();

  // Adds the asset (once per folder) and the publication.
  void add_book(const BookRow& row);
  void add_shelf(const std::string& id, const std::string& publication_type = "ebook", bool deleted = false);
  void add_membership(const std::string& publication_id, const std::string& shelf_id,
                      const std::string& created_at = "2026-01-01T00:00:00+00:00");
  void exec(const std::string& sql);
  std::int64_t count(const std::string& sql);
  std::string text(const std::string& sql);

  std::string answer(const std::string& name, const std::string& args = "");
  // The payloads of the "reader-publication-invalidated" events so far, in order.
  std::vector<std::string> invalidated();
  // Whether a command woke the sync loop since the last call (takes the wake-up).
  bool woken();

  std::filesystem::path folder_of(const std::string& folder) const { return state.data_root / "library" / folder; }

  TempDir dir{"library-commands"};
  AppState state;
  std::vector<std::filesystem::path> opened_folders;  // what "open_managed_library_directory" asked to open
  Harness h;
  SyncWorker worker;
};

// A JSON string literal of `text` (for building arguments).
std::string quoted(const std::string& text);

}  // namespace brelm::test
