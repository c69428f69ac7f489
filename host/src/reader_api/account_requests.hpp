// Request functions of the account endpoints that need the signed-in session: the reader status of the session,
// the user's profile and the logout. Each builds its request under the client's base URL, carries the token in
// the session header and decodes the envelope; a request that cannot be built fails as "NETWORK_ERROR".
// Blocking calls: run them on the runtime's blocking pool.
#pragma once

#include <string_view>

#include "reader_api/account_payloads.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

// GET "reader/me".
ReaderApiResult<ReaderMe> fetch_reader_me(const ReaderApiClient& client, std::string_view token);
// GET "user/info"; the profile's avatar comes back resolved under the API base, or none.
ReaderApiResult<ReaderUserProfile> fetch_user_info(const ReaderApiClient& client, std::string_view token);
// POST "user/logout" without a body; code 1000 is success whatever "data" holds.
ReaderApiResult<void> logout_session(const ReaderApiClient& client, std::string_view token);

}  // namespace brelm
