// Avatar upload.
#include "account/avatar_upload.hpp"

#include "account/account_cache.hpp"
#include "account/account_view.hpp"
#include "account/avatar_cache.hpp"
#include "account/avatar_image.hpp"
#include "account/profile_update.hpp"
#include "reader_api/account_requests.hpp"
#include "reader_api/api_response.hpp"

namespace brelm {

// Sends the cropped avatar to the server as a one-part form and turns the profile it answers with
// into the account DTO. The picture is checked first, then the session, so a bad picture or a
// missing session ends the call before a request is built. The token, account id and client
// obtained at the start serve all later steps.
MultipartBody avatar_form_body(const std::vector<std::uint8_t>& bytes, std::string_view mime_type) {
  return build_multipart_form({FormPart{"file", std::string("reader-avatar"), std::string(mime_type),
                                        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())}});
}

LibraryResult<ReaderAccountDto> upload_reader_avatar(const AppState& state, const AccountServices& services,
                                                     const std::vector<std::uint8_t>& bytes,
                                                     std::string_view mime_type) {
  if (auto valid = validate_avatar_upload(bytes, mime_type); !valid) return valid.error();
  auto session = require_account_session(state, services.tokens);
  if (!session) return session.error();
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  auto request = build_api_request(*client, HttpMethod::post, "user/profile/avatar");
  if (!request) return LibraryError::other(network_api_error().error_key);
  attach_multipart_form(*request, avatar_form_body(bytes, mime_type));
  auto profile = decode_api_response<ReaderUserProfile>(std::move(*request), session->token);
  // From here on the server has accepted the picture; an error returned by a later step does not
  // mean that the upload was undone.
  if (!profile) return LibraryError::other(profile.error().error_key);
  auto me = settle_profile_answer(state, services, *client, *session, *profile);
  if (!me) return me.error();
  const std::string display_name = account_display_name(profile->nick_name, profile->user_name);
  // The row is addressed by the account id of the session taken at the start, not by an id from
  // the answer.
  if (auto r = update_account_profile_cache(state, session->account_id, display_name, profile->avatar); !r) {
    return r.error();
  }
  return build_account_dto(*profile, *me, false);
}

}  // namespace brelm
