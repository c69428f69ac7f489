// The account view of this installation in its three forms (fresh from the server, from the local account cache,
// signed out) and the two ways the web interface asks for it: with the server ("get_reader_account") and from the
// cache alone at start-up ("get_local_reader_account").
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "account/account_services.hpp"
#include "core/records/account_records.hpp"
#include "reader_api/account_payloads.hpp"

namespace brelm {

ReaderAccountDto build_account_dto(const ReaderUserProfile& profile, const ReaderMe& me, bool offline);

// The active row of the account cache as an offline view; no row gives the signed-out view.
LibraryResult<ReaderAccountDto> read_cached_account(const AppState& state, std::string_view account_id);
// The cached view of the active account unless it must sign in again. No network, no token read.
LibraryResult<ReaderAccountDto> load_local_account(const AppState& state);

// "user/info" and "reader/me" at once; both are awaited, and the profile's failure wins over the status's.
ReaderApiResult<std::pair<ReaderUserProfile, ReaderMe>> fetch_account_profile(const ReaderApiClient& client,
                                                                              const std::string& token);

// The fresh view, the cached view when the server cannot be reached, or the signed-out view when the session was
// refused (the account is then marked as needing a new sign-in). Blocking.
LibraryResult<ReaderAccountDto> get_reader_account(const AppState& state, const AccountServices& services);

// Whether the error key of a refused call means the session itself is gone.
bool is_session_refusal(std::string_view error_key);

}  // namespace brelm
