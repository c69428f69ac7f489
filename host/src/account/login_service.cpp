// Sign-in, registration and the after-login step. Nothing of the new account is stored before the server has
// confirmed the session, the account and this device; the password and codes go into one request body only.
#include "account/login_service.hpp"

#include <boost/json.hpp>

#include "account/account_view.hpp"
#include "account/avatar_cache.hpp"
#include "core/json/json_text.hpp"
#include "db/sync_client_state.hpp"
#include "platform/text.hpp"
#include "reader_api/account_requests.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/sync_requests.hpp"
#include "account/account_cache.hpp"

namespace brelm {

namespace {

namespace json = boost::json;

// Signs a reader in or registers one, then confirms the new session before making it the local
// account. Both entry points go through post_and_refresh, differing only in path, input type and
// body builder, and both end in refresh_account_after_login. That step checks token and
// permission, compares the server's view of user and device with the local one, registers the
// device, and only then writes the avatar, token, account row and sync phase in that order.
json::value optional_text(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

LibraryError login_key_error(const ReaderApiError& e) { return LibraryError::other(e.error_key); }

bool login_is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

bool has_reader_login(const std::vector<std::string>& permissions) {
  for (const auto& p : permissions) {
    if (p == "reader_login") return true;
  }
  return false;
}

// body_of is a plain function pointer, which lets the two body builders share this flow. The
// client id is obtained first because it goes into the body as deviceId.
template <class Input>
LibraryResult<ReaderAccountDto> post_and_refresh(const AppState& state, const AccountServices& services,
                                                 std::string_view path, const Input& input,
                                                 std::string (*body_of)(const Input&, const std::string&)) {
  auto client_id = ensure_sync_client(state);
  if (!client_id) return client_id.error();
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  auto request = build_api_request(*client, HttpMethod::post, path);
  if (!request) return login_key_error(network_api_error());
  attach_json_body(*request, body_of(input, *client_id));
  auto session = decode_public_api_response<ReaderLoginSession>(std::move(*request));
  if (!session) return login_key_error(session.error());
  resolve_session_avatar(*client, *session);
  return refresh_account_after_login(std::move(*session), state, services);
}

}  // namespace

// Captcha and e-mail code members that were not given are sent as null, not left out, so the body
// has the same eight keys for each login. Assignment order is key order here too.
std::string login_request_body(const ReaderLoginInput& input, const std::string& client_id) {
  json::object body;
  body["captchaCode"] = optional_text(input.captcha_code);
  body["captchaId"] = optional_text(input.captcha_id);
  body["clientType"] = "READER";
  body["deviceId"] = client_id;
  body["emailCode"] = optional_text(input.email_code);
  body["emailCodeId"] = optional_text(input.email_code_id);
  body["passWord"] = input.password;
  body["userName"] = trim_unicode_space(input.user_name);
  return to_json_text(body);
}

std::string register_request_body(const ReaderRegisterInput& input, const std::string& client_id) {
  json::object body;
  body["clientType"] = "READER";
  // Both passwords go out untrimmed and are not compared here.
  body["confirmPassword"] = input.confirm_password;
  body["deviceId"] = client_id;
  body["email"] = trim_unicode_space(input.email);
  body["emailCode"] = input.email_code;
  body["emailCodeId"] = input.email_code_id;
  body["nickName"] = trim_unicode_space(input.nick_name);
  body["passWord"] = input.password;
  body["userName"] = trim_unicode_space(input.user_name);
  return to_json_text(body);
}

LibraryResult<ReaderAccountDto> sign_in(const AppState& state, const AccountServices& services,
                                        const ReaderLoginInput& input) {
  return post_and_refresh<ReaderLoginInput>(state, services, "user/login", input, login_request_body);
}

LibraryResult<ReaderAccountDto> register_and_sign_in(const AppState& state, const AccountServices& services,
                                                     const ReaderRegisterInput& input) {
  return post_and_refresh<ReaderRegisterInput>(state, services, "user/register", input, register_request_body);
}

LibraryResult<ReaderAccountDto> refresh_account_after_login(ReaderLoginSession session, const AppState& state,
                                                            const AccountServices& services) {
  // A token of nothing but white space counts as missing and gives the same error as a missing
  // "reader_login" permission.
  if (login_is_blank(session.token) || !has_reader_login(session.permissions)) {
    return LibraryError::other(std::string(READER_LOGIN_FORBIDDEN));
  }
  // A reference into the session, so the avatar set further down is also what the returned DTO
  // carries.
  ReaderUserProfile& profile = session.user_info;
  const std::string account_id = account_id_of(profile);
  auto client_id = ensure_sync_client(state);
  if (!client_id) return client_id.error();
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();

  auto me = fetch_reader_me(*client, session.token);
  if (!me) return login_key_error(me.error());
  // Both ids must match: the user named in the login answer and the client id of this
  // installation. Otherwise the call ends before the device is registered or anything of the
  // account is written.
  if (me->user_id != profile.id || me->device_id != *client_id) {
    return LibraryError::other("ACCOUNT_DEVICE_MISMATCH");
  }

  if (auto registered = register_device(*client, session.token, *client_id); !registered) {
    return login_key_error(registered.error());
  }

  // Replaces the server's avatar reference with a local path or none. It has no error to check, so
  // a failed download does not stop the sign-in.
  profile.avatar = cache_account_avatar(state, *client, account_id, profile.avatar);
  const std::string display_name = account_display_name(profile.nick_name, profile.user_name);
  // The token is written before the account row, so a failed token write does not leave an account
  // marked as signed in without one.
  if (auto r = services.tokens.write_stored_token(account_id, session.token); !r) return r.error();
  if (auto r = upsert_account_on_login(state, account_id, display_name, me->permissions); !r) return r.error();
  if (auto r = update_account_profile_cache(state, account_id, display_name, profile.avatar); !r) return r.error();
  if (auto r = set_sync_runtime_phase(state, account_id, "IDLE", std::nullopt); !r) return r.error();
  return build_account_dto(profile, *me, false);
}

}  // namespace brelm
