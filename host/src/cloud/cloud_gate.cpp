// The cloud account gate (see cloud_gate.hpp).
#include "cloud/cloud_gate.hpp"

#include "account/account_cache.hpp"

namespace brelm {

// Turns the stored sign-in state into either the bare active account id, refused when there is
// none, or the full session that the account code hands out.
LibraryResult<std::string> require_cloud_account(const AppState& state) {
  auto account = load_active_account_id(state);
  if (!account) return account.error();
  if (!*account) return LibraryError::other(std::string(READER_LOGIN_FORBIDDEN));
  return std::move(**account);
}

LibraryResult<CloudSession> require_cloud_session(const AppState& state, const AccountTokenStore& tokens) {
  return require_account_session(state, tokens);
}

}  // namespace brelm
