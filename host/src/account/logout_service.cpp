// Sign-out: the account row is deactivated (which switches the business rows back to the signed-out owner) before
// the token is deleted, so a failure in between leaves no active account without its token.
#include "account/logout_service.hpp"

#include "account/account_cache.hpp"
#include "reader_api/account_requests.hpp"

namespace brelm {

LibraryResult<void> sign_out_active_account(const AppState& state, const AccountServices& services) {
  auto account_id = load_active_account_id(state);
  if (!account_id) return account_id.error();
  if (!*account_id) return {};
  auto token = services.tokens.read_stored_token(**account_id);
  if (!token) return token.error();
  if (auto r = deactivate_account(state, **account_id); !r) return r.error();
  if (auto r = services.tokens.delete_stored_token(**account_id); !r) return r.error();
  if (!*token) return {};
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  client->connect_timeout = LOGOUT_NOTICE_TIMEOUT;
  client->request_timeout = LOGOUT_NOTICE_TIMEOUT;
  (void)logout_session(*client, **token);
  return {};
}

}  // namespace brelm
