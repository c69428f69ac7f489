// The database connection and the durability rule that the imports of one call share. A single import (a decision,
// an online or cloud download) flushes its book file to disk before the record commits, and the commit waits for
// the disk. A batch of the import commands opens one connection for all its paths and makes its writes durable
// once, when the batch ends: each path still commits its own transaction before the next path starts, so other
// connections see every book as soon as it is recorded, but neither the file copies nor the commits wait for the
// disk one by one.
//
// Invariants:
//  1. A session is used by one thread at a time, like the connection it holds.
//  2. A batch session is flushed before its answer is given: `flush` (or the destructor) syncs the file system that
//     holds the data root, which covers the copied files, their folders, the database and its write-ahead log.
//  3. After a power loss in the middle of a batch, a book recorded since the last flush may lack its file data;
//     the start-up resource check finds such a file broken and marks it unavailable, and importing the same file
//     again repairs it.
#pragma once

#include <optional>

#include "app/app_state.hpp"
#include "app/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

class ImportSession {
 public:
  enum class Durability { EachImport, EndOfBatch };

  explicit ImportSession(const AppState& state, Durability durability = Durability::EachImport)
      : state_(state), durability_(durability) {}
  ImportSession(const ImportSession&) = delete;
  ImportSession& operator=(const ImportSession&) = delete;
  ~ImportSession();

  const AppState& state() const { return state_; }
  // Whether each copied book file must reach the disk before its record commits.
  bool syncs_each_file() const { return durability_ == Durability::EachImport; }

  // The session's connection, opened on first use; a failed open is tried again by the next call.
  LibraryResult<LibraryDatabase*> connection();

  // Makes everything written so far durable (a batch session only; a single import is durable as it goes).
  void flush();

 private:
  const AppState& state_;
  Durability durability_;
  std::optional<LibraryDatabase> db_;
  bool dirty_ = false;
};

}  // namespace brelm
