// Field tables of the account answers and the avatar resolution of the records that carry a profile.
#include "reader_api/account_payloads.hpp"

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Each entry ties a JSON member name to the struct member it fills, so a C++ member can be renamed
// without changing the JSON.
constexpr auto READER_USER_PROFILE_FIELDS = std::tuple{
    field("id", &ReaderUserProfile::id),
    field("userName", &ReaderUserProfile::user_name),
    field("nickName", &ReaderUserProfile::nick_name),
    field("avatar", &ReaderUserProfile::avatar),
    field("email", &ReaderUserProfile::email),
    field("profileBio", &ReaderUserProfile::profile_bio),
};

constexpr auto READER_LOGIN_SESSION_FIELDS = std::tuple{
    secret_field("token", &ReaderLoginSession::token),
    field("permissions", &ReaderLoginSession::permissions),
    field("userInfo", &ReaderLoginSession::user_info),
};

// The entries made with `defaulted_field` may be absent from the answer; the member then keeps its
// default from ReaderMe, such as 0 for "quotaBytes".
constexpr auto READER_ME_FIELDS = std::tuple{
    field("userId", &ReaderMe::user_id),
    field("permissions", &ReaderMe::permissions),
    field("deviceId", &ReaderMe::device_id),
    field("syncEnabled", &ReaderMe::sync_enabled),
    defaulted_field("canAutoSync", &ReaderMe::can_auto_sync),
    defaulted_field("canTransferBooks", &ReaderMe::can_transfer_books),
    defaulted_field("quotaBytes", &ReaderMe::quota_bytes),
    defaulted_field("usedBytes", &ReaderMe::used_bytes),
    defaulted_field("reservedBytes", &ReaderMe::reserved_bytes),
};

constexpr auto SYNC_CLIENT_REGISTRATION_FIELDS = std::tuple{
    field("lastClientSeq", &SyncClientRegistration::last_client_seq),
};

}  // namespace

// These stand outside the unnamed namespace because they define what the header declares for other
// files.
BRELM_DEFINE_RECORD(ReaderUserProfile, READER_USER_PROFILE_FIELDS)
BRELM_DEFINE_RECORD(ReaderLoginSession, READER_LOGIN_SESSION_FIELDS)
BRELM_DEFINE_RECORD(ReaderMe, READER_ME_FIELDS)
BRELM_DEFINE_RECORD(SyncClientRegistration, SYNC_CLIENT_REGISTRATION_FIELDS)

std::string account_id_of(const ReaderUserProfile& profile) { return std::to_string(profile.id); }

// Decoding a profile does not do this by itself: the avatar stays as the server sent it until this
// runs. A profile without an avatar is left alone.
void resolve_profile_avatar(const ReaderApiClient& client, ReaderUserProfile& profile) {
  if (profile.avatar) profile.avatar = resolve_avatar_url(client, *profile.avatar);
}

// Changes only the avatar inside `user_info`; the token and permissions stay as decoded.
void resolve_session_avatar(const ReaderApiClient& client, ReaderLoginSession& session) {
  resolve_profile_avatar(client, session.user_info);
}

}  // namespace brelm
