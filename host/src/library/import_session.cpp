#include "library/import_session.hpp"

#include <string>

namespace brelm {

LibraryResult<LibraryDatabase*> ImportSession::connection() {
  if (!db_) {
    auto db = open_connection(state_);
    if (!db) return db.error();
    if (durability_ == Durability::SystemWriteBack) {
      // In write-ahead-log mode NORMAL keeps the database consistent after a power loss; only the last commits
      // can be lost.
      if (auto normal = db->set_pragma("synchronous", "NORMAL"); !normal) return normal.error();
    }
    db_.emplace(std::move(*db));
  }
  return &*db_;
}

LibraryResult<std::filesystem::path> ImportSession::staging_path(std::string_view extension) {
  if (!staging_) {
    auto made = StagingFolder::create(state_.data_root / "library");
    if (!made) return made.error();
    staging_.emplace(std::move(*made));
  }
  return staging_->path() / ("source-" + std::to_string(++staged_count_) + "." + std::string(extension));
}

}  // namespace brelm
