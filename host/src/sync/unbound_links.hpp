// Books in the library that no binding of the signed-in account names yet (imported while nobody or another account
// was signed in, or of a file name the cloud holds with other content), linked to the account when the library or
// the account's catalogue has changed since the last look, or the account was signed out of and in again: an idle
// pass asks three counts and one time and holds no write lock.
#pragma once

#include <string>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

// Links the unbound books of the account once its catalogue is fresh from the pull, so that a copy the cloud already
// holds is adopted rather than made twice; nothing is read beyond the counts while nothing changed.
LibraryResult<void> link_unbound_library(const AppState& state, const std::string& account);

}  // namespace brelm
