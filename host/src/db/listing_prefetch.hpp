// The start's first library listing, started from the blocking pool while the library page still loads, so that the
// page's first `list_publications` finds its first page ready and the rest under way. It is a streamed listing
// (listing_stream.hpp), as a listing kept for its pages is. It is handed out at most once, and only while it is
// exactly what a listing made at that moment would give; otherwise the caller lists as usual.
//
// Why a kept listing cannot be stale:
//  1. Before the listing reads anything, a watch connection of its own (which never writes) reads
//     `PRAGMA data_version`; `take` reads it again on the same connection. SQLite changes that number whenever
//     another connection (of this process or another) committed in between, so an equal number means that nothing
//     was committed from before the listing began until `take`: the database reads as the listing read it.
//  2. The listing depends on nothing but the database and the data root; `take` compares the data root and the
//     database path, and the database file's identity (device and inode), so a file put in place of the one the
//     watch connection holds is noticed.
//  3. The listing reads one snapshot of the library from its first statement to its last (one read transaction),
//     taken after the watch's number was read: when the number is still the same at `take`, that snapshot is the
//     library as it stands, however much of the listing is still to be written.
//
// States: idle → queued (`queue`) → running (`run` began) → ready → taken. `take` ends every state in taken: from
// queued it drops the work (`run` then does nothing), from running it waits for the listing to be started, from
// ready it checks it. Only the first `take` after `queue` can find anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/listing_stream.hpp"
#include "platform/files.hpp"

namespace brelm {

class ListingPrefetch {
 public:
  // Before handing `run` to the pool: from here on the first `take` waits for or drops this work.
  void queue();
  // Starts the listing for `state`; does nothing unless queued and not yet taken.
  void run(const AppState& state);
  // The listing when it is still current for `state` (see above); nothing otherwise.
  std::shared_ptr<StreamedListing> take(const AppState& state);
  // Waits at most `longest` while the listing is queued, being started or being made (whether taken or not):
  // work that would compete with it for the processor waits for it so (nothing to wait for unless queued).
  void wait_made(std::chrono::milliseconds longest);

 private:
  enum class Phase { idle, queued, running, ready, taken };
  struct Kept {
    std::optional<LibraryDatabase> watch;
    std::int64_t data_version = 0;
    std::filesystem::path data_root;
    std::filesystem::path database_path;
    std::optional<FileIdentity> file;
    std::shared_ptr<StreamedListing> listing;
  };
  static bool still_current(Kept& kept, const AppState& state);

  std::mutex mutex_;
  std::condition_variable ready_;
  Phase phase_ = Phase::idle;
  Kept kept_;
  std::weak_ptr<StreamedListing> started_;  // the listing run started, until it is dropped
};

// The one prefetch of the process: queued by the start-up, taken by the listing command.
ListingPrefetch& startup_listing_prefetch();

}  // namespace brelm
