// The application state that every command receives (argument key "state") and every start-up job gets a copy of.
// A copy shares every member but the two paths with the value it came from, so all copies see one set of locks.
//
// Invariants:
//  1. An id is in `modifying_publications` only while a claim for editing holds it, in `exporting_publications` only
//     while a claim for export holds it, and never in both through the claims; in `cover_publications` only while
//     a cover refresh holds it, never together with an edit's claim.
//  2. Claims take their locks in one order: modifying, current reader publication (editing only), exporting, cover;
//     they release them in reverse order before returning and hold none while the claimed work runs.
//  3. `close_to_tray` and `content_cache_limit_bytes` are plain atomics, read and written without ordering.
//  4. `database_hold` is filled once, by the start-up migration before any command runs, and emptied only when the
//     last copy of the state goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/system/result.hpp>

#include "core/content_cache_memory.hpp"
#include "core/export_state.hpp"
#include "core/guarded.hpp"
#include "core/work_gate.hpp"

namespace brelm {

using PublicationIdSet = std::unordered_set<std::string>;

constexpr std::uint64_t DEFAULT_CONTENT_CACHE_LIMIT_BYTES = 134'217'728;  // 128 MiB

struct AppState {
  std::filesystem::path data_root;
  std::filesystem::path database_path;  // data_root / "reader.sqlite3"

  std::shared_ptr<Guarded<std::optional<std::string>>> current_reader_publication;
  std::shared_ptr<Guarded<PublicationIdSet>> modifying_publications;
  std::shared_ptr<Guarded<PublicationIdSet>> exporting_publications;
  // Publications whose cover is being refreshed from their file: an edit waits its turn, an open does not (the
  // refresh only reads the book's file and writes the cover beside it).
  std::shared_ptr<Guarded<PublicationIdSet>> cover_publications;
  std::shared_ptr<Guarded<ExportState>> export_state;
  std::shared_ptr<std::atomic<bool>> close_to_tray;
  std::shared_ptr<Guarded<ContentCacheMemory>> content_cache;
  std::shared_ptr<std::atomic<std::uint64_t>> content_cache_limit_bytes;
  // The start-up check of the library's files while it runs beside the start; what reads its marks waits here.
  std::shared_ptr<WorkGate> resource_check;
  // A connection to the library database kept open by the migration for the life of the state (an opaque owner:
  // the core does not know the database layer). See hold_database_open in db/migrate_database.hpp.
  std::shared_ptr<std::shared_ptr<void>> database_hold;
};

AppState create_app_state(const std::filesystem::path& data_root);

// data_root / "reader-notes" / "images", whether or not it exists.
std::filesystem::path note_images_dir(const AppState& state);

// Marks publications as being modified or exported; the ids leave their set again when the claim is dropped, on
// every path out of the operation that holds it. Move-only.
class PublicationClaim {
 public:
  PublicationClaim(std::vector<std::string> ids, std::shared_ptr<Guarded<PublicationIdSet>> set)
      : ids_(std::move(ids)), set_(std::move(set)) {}
  PublicationClaim(PublicationClaim&& other) noexcept = default;
  PublicationClaim& operator=(PublicationClaim&& other) noexcept;
  PublicationClaim(const PublicationClaim&) = delete;
  PublicationClaim& operator=(const PublicationClaim&) = delete;
  ~PublicationClaim() { release(); }

  const std::vector<std::string>& ids() const { return ids_; }

 private:
  void release() noexcept;

  std::vector<std::string> ids_;
  std::shared_ptr<Guarded<PublicationIdSet>> set_;  // null once moved from
};

// A claim, or the refusal text that a command passes on unchanged (a service wraps it as LibraryError::other).
using ClaimResult = boost::system::result<PublicationClaim, std::string>;

// The refusal for a lock that is no longer usable; a non-poisoning mutex never gives it, the texts stay known.
inline constexpr const char* CLAIM_STATE_UNAVAILABLE = "阅读状态不可用";
inline constexpr const char* CLAIM_IN_USE = "这本书正在阅读或修改中，请切换标签后再操作";
inline constexpr const char* EXPORT_BUSY = "EXPORT_BUSY";

ClaimResult claim_publications_for_edit(const AppState& state, const std::vector<std::string>& ids);
ClaimResult claim_publication_for_export(const AppState& state, const std::string& id);
// A claim for the refresh of a publication's cover: refused while an edit holds it or another refresh does.
ClaimResult claim_publication_for_cover(const AppState& state, const std::string& id);

}  // namespace brelm
