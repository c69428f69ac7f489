// Sign-in and registration: the request bodies of both, the request itself, and the after-login step that checks
// the new session against the server, registers this installation as a sync device, caches the avatar, stores the
// token and makes the account the active one. Blocking; the commands run them under the account session lock.
#pragma once

#include <string>

#include "account/account_services.hpp"
#include "core/records/account_records.hpp"
#include "reader_api/account_payloads.hpp"

namespace brelm {

// Members in ascending key order; user name (and for a registration nickname and e-mail) trimmed.
std::string login_request_body(const ReaderLoginInput& input, const std::string& client_id);
std::string register_request_body(const ReaderRegisterInput& input, const std::string& client_id);

// POST "user/login" then the after-login step.
LibraryResult<ReaderAccountDto> sign_in(const AppState& state, const AccountServices& services,
                                        const ReaderLoginInput& input);
// POST "user/register" then the after-login step.
LibraryResult<ReaderAccountDto> register_and_sign_in(const AppState& state, const AccountServices& services,
                                                     const ReaderRegisterInput& input);

LibraryResult<ReaderAccountDto> refresh_account_after_login(ReaderLoginSession session, const AppState& state,
                                                            const AccountServices& services);

}  // namespace brelm
