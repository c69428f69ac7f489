// The failure marks of the runners and the multi-statement writes of the transfer tasks, each one IMMEDIATE
// transaction: the reset of a failed upload,
// the start-up repair of tasks that were in flight when the process ended, and the download scheduler's claim of
// interrupted and transiently failed downloads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

// At most this many downloads of an account RUNNING once the scheduler has claimed more.
inline constexpr int MAX_RUNNING_DOWNLOADS = 2;
// A failed download is retried only when its row has been unchanged this long.
inline constexpr int DOWNLOAD_RETRY_IDLE_SECONDS = 30;

// The end of an upload whose runner failed: deletes the task's parts and sets ERROR with `error_key`, no upload id
// and 0 bytes done, from any state but CANCELLED and COMPLETED (a pause or a start that met the failure included).
// Every failure is dropped.
void fail_upload_transfer(const AppState& state, std::string_view task_id, std::string_view error_key);
// The end of a download whose runner failed: ERROR with `error_key` from any state but CANCELLED and COMPLETED,
// except that a PAUSED download stays paused when the key is a transient one. Every failure is dropped.
void fail_download_transfer(const AppState& state, std::string_view task_id, std::string_view error_key);

// Uploads PENDING/RUNNING/PAUSED become ERROR "INTERRUPTED" without upload id, parts or progress; downloads
// PENDING/RUNNING become PAUSED "INTERRUPTED" (their temporary file and counters stay); RUNNING cover uploads
// become ERROR "INTERRUPTED". All accounts; all or nothing.
LibraryResult<void> recover_interrupted_transfers(const AppState& state);

// The account's resumable downloads (PAUSED with INTERRUPTED, or ERROR with a retryable key and idle for 30 s,
// not superseded by a newer download of the same publication), oldest change first, as many as keep at most two
// RUNNING; each is set RUNNING in the same transaction. Nothing when the account is not the active one.
// Whether `claim_resumable_downloads` could find anything (ignoring the running limit); a plain read, no lock.
LibraryResult<bool> has_resumable_downloads(const AppState& state, std::string_view account_id);
LibraryResult<std::vector<std::string>> claim_resumable_downloads(const AppState& state, std::string_view account_id);

}  // namespace brelm
