// The gate of every cloud operation: an active reader account (pausing a transfer needs no more), or an active
// account together with its stored session token (everything that talks to the server). Both read afresh on every
// call, so a sign-in, sign-out or account switch counts from the next command, scheduler cycle or pass.
#pragma once

#include <string>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

using CloudSession = AccountSession;

// The active account id; READER_LOGIN_FORBIDDEN when nobody is signed in; database errors unchanged.
LibraryResult<std::string> require_cloud_account(const AppState& state);
// The active account and its token; READER_LOGIN_FORBIDDEN also when no (or a blank) token is stored.
LibraryResult<CloudSession> require_cloud_session(const AppState& state, const AccountTokenStore& tokens);

}  // namespace brelm
