// The account answers of the reader API that are not command results: the user profile, the login session, the
// reader status of the session ("reader/me") and the device registration; with the avatar resolution that every
// answer carrying a profile goes through before anything else sees it. The login security, captcha and e-mail
// code answers are command records (core/records/account_records.hpp) and are read by the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record_io.hpp"
#include "core/records/account_records.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

struct ReaderUserProfile {
  std::int64_t id = 0;  // its decimal text is the account id
  std::string user_name;
  std::optional<std::string> nick_name;
  std::optional<std::string> avatar;  // resolved to an absolute address under the API base, or none
  std::optional<std::string> email;
  std::optional<std::string> profile_bio;
};

struct ReaderLoginSession {
  std::string token;
  std::vector<std::string> permissions;
  ReaderUserProfile user_info;
};

struct ReaderMe {
  std::int64_t user_id = 0;
  std::vector<std::string> permissions;
  std::string device_id;
  bool sync_enabled = false;
  bool can_auto_sync = false;  // absent: false; null refused
  bool can_transfer_books = false;
  std::uint64_t quota_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t reserved_bytes = 0;
};

struct SyncClientRegistration {
  std::int64_t last_client_seq = 0;
};

// The account id of a profile: the decimal text of its id, "-" included when negative.
std::string account_id_of(const ReaderUserProfile& profile);

// The avatar replaced by its resolved address; one that does not resolve becomes none.
void resolve_profile_avatar(const ReaderApiClient& client, ReaderUserProfile& profile);
void resolve_session_avatar(const ReaderApiClient& client, ReaderLoginSession& session);

BRELM_DECLARE_RECORD(ReaderUserProfile);
BRELM_DECLARE_RECORD(ReaderLoginSession);
BRELM_DECLARE_RECORD(ReaderMe);
BRELM_DECLARE_RECORD(SyncClientRegistration);

}  // namespace brelm
