#include "library/import_session.hpp"

#include "platform/files.hpp"

namespace brelm {

ImportSession::~ImportSession() { flush(); }

LibraryResult<LibraryDatabase*> ImportSession::connection() {
  if (!db_) {
    auto db = open_connection(state_);
    if (!db) return db.error();
    if (durability_ == Durability::EndOfBatch) {
      // In write-ahead-log mode NORMAL keeps the database consistent after a crash; only the last commits before
      // the batch's flush can be lost, and the flush makes them durable.
      if (auto normal = db->set_pragma("synchronous", "NORMAL"); !normal) return normal.error();
    }
    db_.emplace(std::move(*db));
  }
  dirty_ = true;
  return &*db_;
}

void ImportSession::flush() {
  if (durability_ != Durability::EndOfBatch || !dirty_) return;
  dirty_ = false;
  // One sync of the data root's file system instead of one per file and one per commit.
  sync_file_system(state_.data_root);
}

}  // namespace brelm
