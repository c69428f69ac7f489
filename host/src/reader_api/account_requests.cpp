// The account request functions over the shared request building and envelope decoding.
#include "reader_api/account_requests.hpp"

#include "reader_api/api_response.hpp"

namespace brelm {

// ReaderMe carries no profile, so the decoded answer is returned without an avatar step.
ReaderApiResult<ReaderMe> fetch_reader_me(const ReaderApiClient& client, std::string_view token) {
  auto request = build_api_request(client, HttpMethod::get, "reader/me");
  if (!request) return network_api_error();
  return decode_api_response<ReaderMe>(std::move(*request), token);
}

ReaderApiResult<ReaderUserProfile> fetch_user_info(const ReaderApiClient& client, std::string_view token) {
  auto request = build_api_request(client, HttpMethod::get, "user/info");
  if (!request) return network_api_error();
  auto profile = decode_api_response<ReaderUserProfile>(std::move(*request), token);
  // A failed result holds no profile to dereference, so its error goes back before the avatar is
  // resolved.
  if (!profile) return profile;
  resolve_profile_avatar(client, *profile);
  return profile;
}

// The decoder gets no payload reader and expects no payload, so an answer without "data" succeeds
// as well. Any other code than success comes back as an error.
ReaderApiResult<void> logout_session(const ReaderApiClient& client, std::string_view token) {
  auto request = build_api_request(client, HttpMethod::post, "user/logout");
  if (!request) return network_api_error();
  return decode_empty_api_response(std::move(*request), token);
}

}  // namespace brelm
