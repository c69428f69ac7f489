// The signed-in user's nickname and profile text: sent to the server, read back with the reader status, and the
// account cache row refreshed only while the same session is still the active one. Blocking.
#pragma once

#include "account/account_services.hpp"
#include "core/records/account_records.hpp"
#include "reader_api/account_payloads.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

// Always all three members, in the order nickName, avatar, profileBio; absent ones as null.
std::string profile_request_body(const ReaderProfileInput& input);

LibraryResult<ReaderAccountDto> update_reader_profile(const AppState& state, const AccountServices& services,
                                                      const ReaderProfileInput& input);

// The common end of the calls the server answers with the signed-in account's profile (the profile edit, the avatar
// upload): the answer's avatar resolved and cached, the account's "reader/me" view fetched, the answer checked to be
// this account's ("ACCOUNT_DEVICE_MISMATCH") and the session checked unchanged since the call began
// ("ACCOUNT_SWITCHED"). Gives the "reader/me" view; the caller then writes the account cache.
LibraryResult<ReaderMe> settle_profile_answer(const AppState& state, const AccountServices& services,
                                              const ReaderApiClient& client, const AccountSession& session,
                                              ReaderUserProfile& profile);

}  // namespace brelm
