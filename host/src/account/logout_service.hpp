// The local sign-out of the active account and the one best-effort notice to the server. The local part never
// depends on the server: the notice is bounded to 2 seconds and its outcome ignored. Blocking; the command runs it
// under the account session lock.
#pragma once

#include <chrono>

#include "account/account_services.hpp"

namespace brelm {

inline constexpr std::chrono::milliseconds LOGOUT_NOTICE_TIMEOUT{2'000};

// Takes the active account off the account cache, deletes its token and tells the server when a token was
// stored. No active account changes nothing.
LibraryResult<void> sign_out_active_account(const AppState& state, const AccountServices& services);

}  // namespace brelm
