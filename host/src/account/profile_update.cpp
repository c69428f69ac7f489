// Profile update: the session is read before and after the network calls, and a change in between refuses the
// local write ("ACCOUNT_SWITCHED"); the server then already holds the new profile.
#include "account/profile_update.hpp"

#include <boost/json.hpp>

#include "account/account_cache.hpp"
#include "account/account_view.hpp"
#include "account/avatar_cache.hpp"
#include "core/json/json_text.hpp"
#include "reader_api/account_requests.hpp"
#include "reader_api/api_response.hpp"

namespace brelm {

namespace {

namespace json = boost::json;

// An absent value becomes JSON null rather than a left-out member, while an empty string stays an
// empty string, so the two remain distinct in the request.
json::value profile_optional_text(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

}  // namespace

std::string profile_request_body(const ReaderProfileInput& input) {
  // A boost::json::object keeps its members in insertion order, so the order of these assignments
  // fixes the order in the body.
  json::object body;
  body["nickName"] = profile_optional_text(input.nick_name);
  body["avatar"] = profile_optional_text(input.avatar);
  body["profileBio"] = profile_optional_text(input.profile_bio);
  return to_json_text(body);
}

LibraryResult<ReaderAccountDto> update_reader_profile(const AppState& state, const AccountServices& services,
                                                      const ReaderProfileInput& input) {
  auto session = require_account_session(state, services.tokens);
  if (!session) return session.error();
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  auto request = build_api_request(*client, HttpMethod::post, "user/profile");
  if (!request) return LibraryError::other(network_api_error().error_key);
  attach_json_body(*request, profile_request_body(input));
  // Kept mutable because settle_profile_answer rewrites the avatar in place; the cache write and
  // the returned DTO below use that rewritten value.
  auto profile = decode_api_response<ReaderUserProfile>(std::move(*request), session->token);
  if (!profile) return LibraryError::other(profile.error().error_key);
  auto me = settle_profile_answer(state, services, *client, *session, *profile);
  if (!me) return me.error();
  const std::string display_name = account_display_name(profile->nick_name, profile->user_name);
  // Reached only after the session was found unchanged, so the account id read at the start still
  // names the active account.
  if (auto r = update_account_permissions(state, session->account_id, me->permissions); !r) return r.error();
  if (auto r = update_account_profile_cache(state, session->account_id, display_name, profile->avatar); !r) {
    return r.error();
  }
  return build_account_dto(*profile, *me, false);
}

LibraryResult<ReaderMe> settle_profile_answer(const AppState& state, const AccountServices& services,
                                              const ReaderApiClient& client, const AccountSession& session,
                                              ReaderUserProfile& profile) {
  resolve_profile_avatar(client, profile);
  auto me = fetch_reader_me(client, session.token);
  if (!me) return LibraryError::other(me.error().error_key);
  // Checked before the avatar is cached, so an answer for another account never puts its picture
  // under this account's id.
  if (account_id_of(profile) != session.account_id) return LibraryError::other("ACCOUNT_DEVICE_MISMATCH");
  profile.avatar = cache_account_avatar(state, client, session.account_id, profile.avatar);
  auto again = require_account_session(state, services.tokens);
  if (!again) return again.error();
  // The token counts as well as the id: a call begun as account A with token t1 that now finds A
  // with t2 ends as ACCOUNT_SWITCHED, although the account is the same. A session that can no
  // longer be read has already returned its own error above.
  if (again->account_id != session.account_id || again->token != session.token) {
    return LibraryError::other("ACCOUNT_SWITCHED");
  }
  return std::move(*me);
}

}  // namespace brelm
