// The four preparing requests of a sign-in: GETs without body and the two e-mail-code POSTs, whose bodies have
// their members in ascending key order. The server's answers are passed on unchanged.
#include "account/login_security.hpp"

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/sync_client_state.hpp"
#include "platform/text.hpp"
#include "reader_api/api_response.hpp"

namespace brelm {

namespace {

namespace json = boost::json;

// Runs the requests that come before a sign-in or registration through one shared helper, which
// builds the client and the request, attaches a JSON body if there is one, and decodes the answer
// as T. Failures to build the request or decode the answer are reduced to their error key. The two
// code senders first obtain the client id and send it as deviceId, so they need the application
// state, while the two GETs need only the services.
template <class T>
LibraryResult<T> public_request(const AccountServices& services, HttpMethod method, std::string_view path,
                                std::optional<std::string> body) {
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  auto request = build_api_request(*client, method, path);
  if (!request) return LibraryError::other(network_api_error().error_key);
  if (body) attach_json_body(*request, std::move(*body));
  auto answer = decode_public_api_response<T>(std::move(*request));
  if (!answer) return LibraryError::other(answer.error().error_key);
  return std::move(*answer);
}

}  // namespace

LibraryResult<ReaderLoginSecurityDto> fetch_login_security(const AccountServices& services) {
  return public_request<ReaderLoginSecurityDto>(services, HttpMethod::get, "user/login/security", std::nullopt);
}

LibraryResult<ReaderCaptchaDto> fetch_login_captcha(const AccountServices& services) {
  return public_request<ReaderCaptchaDto>(services, HttpMethod::get, "user/login/captcha", std::nullopt);
}

LibraryResult<ReaderEmailCodeDto> send_login_email_code(const AppState& state, const AccountServices& services,
                                                        const std::string& user_name, const std::string& password) {
  // The client is checked before the client id is made, so a bad base URL leaves nothing behind.
  if (auto client = build_reader_api_client(services.base_url); !client) return client.error();
  auto client_id = ensure_sync_client(state);
  if (!client_id) return client_id.error();
  // boost::json objects keep insertion order, so the ascending key order depends on the order of
  // these assignments; a new member has to be put in its alphabetical place.
  json::object body;
  body["clientType"] = "READER";
  body["deviceId"] = *client_id;
  // The password is sent exactly as typed, since spaces can belong to it; only the user name is
  // trimmed, so " anna " becomes "anna".
  body["passWord"] = password;
  body["userName"] = trim_unicode_space(user_name);
  return public_request<ReaderEmailCodeDto>(services, HttpMethod::post, "user/login/email-code", to_json_text(body));
}

LibraryResult<ReaderEmailCodeDto> send_register_email_code(const AppState& state, const AccountServices& services,
                                                           const std::string& email) {
  // Checked ahead of ensure_sync_client for the same reason as in send_login_email_code;
  // public_request then builds its own client.
  if (auto client = build_reader_api_client(services.base_url); !client) return client.error();
  auto client_id = ensure_sync_client(state);
  if (!client_id) return client_id.error();
  json::object body;
  body["clientType"] = "READER";
  body["deviceId"] = *client_id;
  body["email"] = trim_unicode_space(email);
  return public_request<ReaderEmailCodeDto>(services, HttpMethod::post, "user/register/email-code",
                                            to_json_text(body));
}

}  // namespace brelm
