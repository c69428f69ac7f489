// The sync failure record and back-off (see sync_failure.hpp).
#include "sync/sync_failure.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "account/account_cache.hpp"
#include "core/app_state.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "sync/sync_runtime.hpp"

namespace brelm {

namespace {

constexpr std::array<std::string_view, 5> LOST_SESSION_KEYS = {"TOKEN_INVALID", "TOKEN_EXPIRED", "SESSION_INVALID",
                                                               "SESSION_EXPIRED", "SESSION_NOT_FOUND"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The attempt this failure is: one more than the stored retry count, held at the 32-bit maximum; 1 when the status
// cannot be read.
std::uint32_t next_attempt(const AppState& state) {
  auto status = load_sync_status(state);
  if (!status) return 1;
  const std::uint32_t stored = status->retry_count;
  return stored == std::numeric_limits<std::uint32_t>::max() ? stored : stored + 1;
}

}  // namespace

bool is_lost_session_key(std::string_view error_key) {
  return std::find(LOST_SESSION_KEYS.begin(), LOST_SESSION_KEYS.end(), error_key) != LOST_SESSION_KEYS.end();
}

std::uint32_t sync_retry_base_delay(std::uint32_t attempt) {
  const std::uint32_t exponent = std::min<std::uint32_t>(std::max<std::uint32_t>(attempt, 1), 8);
  return std::min<std::uint32_t>(1u << exponent, 240);
}

std::uint32_t sync_retry_jitter(std::uint32_t base, std::string_view uuid_text) {
  const std::uint64_t modulus = std::max<std::uint32_t>(base / 2, 1) + 1;
  // The remainder of the big-endian 128-bit number, taken one hex digit at a time so no 128-bit type is needed.
  std::uint64_t remainder = 0;
  int digits = 0;
  for (char c : uuid_text) {
    if (c == '-') continue;
    const int d = hex_digit(c);
    if (d < 0) return 0;
    remainder = (remainder * 16 + static_cast<std::uint64_t>(d)) % modulus;
    ++digits;
  }
  return digits == 32 ? static_cast<std::uint32_t>(remainder) : 0;
}

std::uint32_t sync_retry_delay(std::uint32_t attempt, std::string_view uuid_text) {
  const std::uint32_t base = sync_retry_base_delay(attempt);
  return std::min(base + sync_retry_jitter(base, uuid_text), SYNC_RETRY_MAX_DELAY_SECONDS);
}

std::optional<std::uint32_t> record_sync_failure(const AppState& state, std::string_view account_id,
                                                 const ReaderApiError& error) {
  if (is_lost_session_key(error.error_key)) {
    (void)mark_account_auth_required(state, account_id);
    return std::nullopt;
  }
  // Retrying cannot bring a removed device back; signing in on it again does, so the account asks for that at
  // once, with what is waiting to be sent kept.
  if (error.error_key == DEVICE_REVOKED_KEY) {
    (void)mark_account_auth_required(state, account_id, DEVICE_REVOKED_KEY);
    return std::nullopt;
  }
  if (!error.retryable) {
    (void)set_sync_runtime_phase(state, account_id, "PAUSED", error.error_key);
    return std::nullopt;
  }
  const std::uint32_t attempt = next_attempt(state);
  const std::uint32_t delay = sync_retry_delay(attempt, new_uuid_v4());
  const std::string next_retry_at =
      format_rfc3339_utc(now() + std::chrono::seconds(delay));
  (void)store_sync_retry_state(state, account_id, error.error_key, attempt, next_retry_at);
  return delay;
}

ReaderApiError to_local_sync_error(const LibraryError& error) {
  std::string code = error_code(error);
  if (!code.starts_with("LOCAL_")) code = "LOCAL_SYNC_ERROR";
  return ReaderApiError(std::move(code), true);
}

ReaderApiError make_reader_api_error(std::string_view error_key, bool retryable) {
  return ReaderApiError(std::string(error_key), retryable);
}

}  // namespace brelm
