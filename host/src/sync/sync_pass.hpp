// One sync pass: token, client id, account view and its checks, device registration, the first sync, local
// captures, the pull, automatic conflict settling, renumbering and the push rounds, the follow-up pull, the
// announcements, the runtime phase and the note images. Blocking: the cycle runs it as one job on the blocking pool.
// It stops cooperatively at the context's deadline: every request is sent with at most the time left, and no step
// starts after the deadline, so the run guard is released only once the pass has really ended ("SYNC_TIMEOUT").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync/sync_engine.hpp"

namespace brelm {

inline constexpr std::uint32_t PUSH_ROUND_LIMIT = 10;
inline constexpr std::uint32_t PUSH_BATCH_LIMIT = 100;
// Pages one pull takes at most; what is left comes with the next pass, from the cursor the pages committed.
inline constexpr std::uint32_t PULL_PAGE_LIMIT = 100;
// The key a pass leaves in the runtime row when it stopped at one of its bounds with work left.
inline constexpr const char* SYNC_ROUND_LIMIT_KEY = "SYNC_ROUND_LIMIT";

SyncPassResult run_sync_pass(const SyncPassContext& ctx);

// True when every pushed event got exactly one result with a known status, in any order.
bool push_results_complete(const std::vector<std::string>& pushed_event_ids,
                           const std::vector<MutationResult>& results);

// The client with its time-outs cut to what is left before the deadline; "SYNC_TIMEOUT" (retryable) when nothing is.
ReaderApiResult<ReaderApiClient> client_within_deadline(const SyncPassContext& ctx);
ReaderApiResult<void> check_deadline(const SyncPassContext& ctx);

// Whether a page or snapshot holds a change of this entity kind (exact text).
bool changes_include_kind(const std::vector<RemoteChange>& changes, std::string_view kind);

// The permissions of the account view, kept in the account cache: "ACCOUNT_SWITCHED" when the account is no longer
// the active one, a retryable local sync error when the store failed.
ReaderApiResult<void> store_account_permissions(const AppState& state, std::string_view account_id,
                                                const std::vector<std::string>& permissions);

// The bootstrap exchange: true when the first sync is confirmed now, false when it waits for the user.
ReaderApiResult<bool> sync_bootstrap(const SyncPassContext& ctx, const std::string& token, const std::string& client_id,
                                     bool full_resync);

// Note images: downloads stored, and uploads done with a flag that more remain (or the listing's error).
std::uint32_t download_note_images(const SyncPassContext& ctx, const std::string& token);
struct NoteImageUploads {
  std::uint32_t uploaded = 0;
  bool remaining = false;
};
LibraryResult<NoteImageUploads> upload_note_images(const SyncPassContext& ctx, const std::string& token);

}  // namespace brelm
