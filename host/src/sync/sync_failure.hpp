// What a failed sync pass leaves behind: the account's runtime row (a lost session, a pause, or a retry with an
// exponential back-off and random jitter) and the delay the sync loop waits before its next attempt. Also the two
// builders of the engine's own errors. A store failure while recording is dropped: the loop still gets its delay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

struct AppState;

inline constexpr std::uint32_t SYNC_RETRY_MAX_DELAY_SECONDS = 300;

// True for the exact keys of a session the server no longer accepts (letter case counts).
bool is_lost_session_key(std::string_view error_key);

// 2^min(max(attempt, 1), 8) seconds, at most 240.
std::uint32_t sync_retry_base_delay(std::uint32_t attempt);
// The UUID's 128 bits read big-endian, modulo max(base / 2, 1) + 1; 0 for a text that is not a UUID.
std::uint32_t sync_retry_jitter(std::uint32_t base, std::string_view uuid_text);
// min(base + jitter, 300) for the attempt, with the jitter drawn from the given UUID text.
std::uint32_t sync_retry_delay(std::uint32_t attempt, std::string_view uuid_text);

// Records the failure for the account and answers the loop's wait: none (the loop's long wait) after a lost
// session or a failure that cannot heal by itself, else the back-off delay in seconds. Never fails.
std::optional<std::uint32_t> record_sync_failure(const AppState& state, std::string_view account_id,
                                                 const ReaderApiError& error);

// A local store failure as a sync error: its code when that begins with "LOCAL_", else "LOCAL_SYNC_ERROR";
// always retryable.
ReaderApiError to_local_sync_error(const LibraryError& error);
ReaderApiError make_reader_api_error(std::string_view error_key, bool retryable);

}  // namespace brelm
