// The database connection and the durability rule that the imports of one call share. A single import (a decision,
// an online or cloud download) flushes its book file to disk before the record commits, and the commit waits for
// the disk. A batch of the import commands opens one connection for all its paths and waits for the disk nowhere:
// each path still commits its own transaction before the next path starts, so other connections see every book as
// soon as it is recorded, but the copies and the commits are left to the system's write-back, as a file copy is.
// Waiting was measured: one sync per file or per commit made a batch of small books ten times slower than copying
// them, and one sync of the whole file system at the end waits for every other program's pending writes too.
//
// Invariants:
//  1. A session is used by one thread at a time, like the connection it holds.
//  2. A crash of the process loses nothing: every copy and commit of a batch is in the system's cache when the path's
//     result is made.
//  3. After a power loss shortly after a batch, the database is consistent (write-ahead log with NORMAL sync); the
//     last commits may be missing (their folders are then unreferenced), or a recorded book may lack some or all of
//     its file data. The start-up resource check finds a book file missing, empty, or of another size than the one
//     recorded, and marks it unavailable; importing the same file again repairs it. A file of the recorded size
//     whose blocks never reached the disk (a file system that keeps the size ahead of the data) is not found by
//     that check, which hashes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "formats/import_staging.hpp"

namespace brelm {

class ImportSession {
 public:
  enum class Durability { EachImport, SystemWriteBack };

  explicit ImportSession(const AppState& state, Durability durability = Durability::EachImport)
      : state_(state), durability_(durability) {}
  ImportSession(const ImportSession&) = delete;
  ImportSession& operator=(const ImportSession&) = delete;

  const AppState& state() const { return state_; }
  // Whether each copied book file must reach the disk before its record commits.
  bool syncs_each_file() const { return durability_ == Durability::EachImport; }

  // The session's connection, opened on first use; a failed open is tried again by the next call.
  LibraryResult<LibraryDatabase*> connection();

  // A fresh path for one staged copy, in the session's one staging folder in "library" (made on first use and
  // removed with everything left in it when the session ends), so a batch does not make and remove a folder per
  // book.
  LibraryResult<std::filesystem::path> staging_path(std::string_view extension);

 private:
  const AppState& state_;
  Durability durability_;
  std::optional<LibraryDatabase> db_;
  std::optional<StagingFolder> staging_;
  std::uint64_t staged_count_ = 0;
};

}  // namespace brelm
