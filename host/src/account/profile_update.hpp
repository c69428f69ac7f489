// The signed-in user's nickname and profile text: sent to the server, read back with the reader status, and the
// account cache row refreshed only while the same session is still the active one. Blocking.
#pragma once

#include "account/account_services.hpp"
#include "app/records/account_records.hpp"

namespace brelm {

// Always all three members, in the order nickName, avatar, profileBio; absent ones as null.
std::string profile_request_body(const ReaderProfileInput& input);

LibraryResult<ReaderAccountDto> update_reader_profile(const AppState& state, const AccountServices& services,
                                                      const ReaderProfileInput& input);

}  // namespace brelm
