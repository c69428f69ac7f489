// Bringing a cloud publication back from the account's cloud trash for a local publication that took over a
// deleted publication's history: the restore request for the signed-in account (which must be the account the
// history names), then the local publication's ownership and binding to the cloud publication in one transaction.
#pragma once

#include <string>
#include <string_view>

#include "account/account_token_store.hpp"
#include "app/library_error.hpp"

namespace brelm {

// READER_LOGIN_FORBIDDEN without a signed-in account, ACCOUNT_SWITCHED for another account, the reader API's
// error key when the request fails, LOCAL_PUBLICATION_NOT_FOUND when the local publication is gone.
LibraryResult<void> restore_cloud_publication(const AppState& state, const AccountTokenStore& tokens,
                                              std::string_view base_url, std::string_view account_id,
                                              std::string_view cloud_publication_id,
                                              std::string_view local_publication_id);

}  // namespace brelm
