// Covers of bound publications go to the cloud as private "COVER" blobs through a queue, one task per account and
// cloud publication (`reader_cover_upload_task`). Tasks are queued when the user changes a cover, after a file
// upload, and for every bound publication whose cloud copy has no cover yet; a pass uploads a few of them, oldest
// first, and copies each uploaded cover into the cloud cover cache so this device never downloads it back.
//
// Invariants:
//  1. A finished task is deleted; a failed one stays "ERROR" with its key and goes to the back of the queue.
//  2. The upload itself runs while no database connection is open; each database step is one statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "platform/runtime.hpp"

namespace brelm {

inline constexpr const char* COVER_SOURCE_MISSING = "COVER_SOURCE_MISSING";
inline constexpr const char* COVER_CACHE_WRITE_FAILED = "COVER_CACHE_WRITE_FAILED";

// Inserts the task "PENDING", or re-arms the existing one (new publication and path, error cleared, attempts kept).
LibraryResult<void> queue_cover_upload(LibraryDatabase& db, std::string_view account_id,
                                       std::string_view cloud_publication_id, std::string_view local_publication_id,
                                       std::string_view cover_relative_path);
// One task per binding whose local publication has a cover and whose ready, live cloud copy has none; existing
// tasks are left alone. Returns how many were added.
LibraryResult<std::int64_t> queue_missing_cover_uploads(LibraryDatabase& db, std::string_view account_id);
// After a completed upload: queues the uploaded publication's cover when it has one.
LibraryResult<void> queue_source_cover_upload(LibraryDatabase& db, std::string_view account_id,
                                              std::string_view cloud_publication_id, std::string_view local_publication_id,
                                              const std::optional<std::string>& cover_relative_path);
// Queues the publication's cover when it is bound to the active account and has one; returns whether it did.
LibraryResult<bool> enqueue_cover_uploads(LibraryDatabase& db, std::string_view local_publication_id);

// Records the failure of caching a cover blob (insert or replace of the key and time).
LibraryResult<void> record_cover_cache_error(LibraryDatabase& db, std::string_view account_id,
                                             std::string_view cover_blob_id, std::string_view error_key);

// One pass over at most `limit` tasks of the account; returns how many covers were uploaded.
LibraryResult<std::int64_t> run_cover_upload_pass(const AppState& state, const AccountSession& session,
                                                  std::string_view base_url, std::int64_t limit);
// A detached pass with limit 4 for the signed-in account; nothing happens without one. The result is dropped.
void spawn_cover_upload_pass(Runtime& runtime, const AppState& state, const AccountTokenStore& tokens,
                             std::string base_url);

}  // namespace brelm
