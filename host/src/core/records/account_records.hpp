// Records of the reader-account commands: the account view the account panel shows, the login security, captcha
// and e-mail code answers passed through from the server, the prepared avatar picture, and the three argument
// records of login, registration and profile update. Passwords and codes live in the argument records only for the
// one request they build; no result record carries them and a refusal never echoes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record_io.hpp"

namespace brelm {

// The account of this installation, in one of three variants: signed out, fresh from the server, or from the
// local account cache (`offline`).
struct ReaderAccountDto {
  bool signed_in = false;
  std::optional<std::string> account_id;  // the server's numeric user id in decimal
  std::optional<std::string> user_name;
  std::optional<std::string> display_name;  // nick name when not blank, else the user name
  std::optional<std::string> email;
  std::optional<std::filesystem::path> avatar_url;  // cached avatar file under "reader-avatars"
  std::optional<std::string> profile_bio;
  std::vector<std::string> permissions;  // in the server's order
  bool sync_enabled = false;
  bool can_auto_sync = false;  // the server reports syncEnabled or canAutoSync
  bool can_transfer_books = false;
  std::uint64_t quota_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t reserved_bytes = 0;
  bool offline = false;
};

// No account active, or it needs a new sign-in.
ReaderAccountDto signed_out_reader_account();

// What the server's profile and reader status give, as the account builder has them.
struct FreshAccountFacts {
  std::string account_id;  // decimal text of the profile id
  std::string user_name;
  std::optional<std::string> nick_name;
  std::optional<std::string> email;
  std::optional<std::filesystem::path> avatar_path;  // the cached avatar picture, if any
  std::optional<std::string> profile_bio;
  std::vector<std::string> permissions;
  bool sync_enabled = false;
  bool can_auto_sync = false;
  std::uint64_t quota_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t reserved_bytes = 0;
};

// The view fresh from the server; `offline` is the caller's flag.
ReaderAccountDto fresh_reader_account(FreshAccountFacts facts, bool offline = false);

// The view from the account cache row: only id, display name, avatar and permissions are known.
ReaderAccountDto cached_reader_account(std::string account_id, std::optional<std::string> display_name,
                                       std::optional<std::filesystem::path> avatar_path,
                                       std::vector<std::string> permissions);

// The profile's nick name when it holds a character other than white space (used untrimmed), else the user name.
std::string account_display_name(const std::optional<std::string>& nick_name, const std::string& user_name);

// Answer of "get_reader_login_security", passed through.
struct ReaderLoginSecurityDto {
  std::string login_security_mode;  // "password_only", "captcha" or "email_code"
  std::uint32_t token_validity_seconds = 0;
};

// Answer of "get_reader_login_captcha", passed through.
struct ReaderCaptchaDto {
  std::string captcha_id;
  std::string image;  // used by the web interface directly as an image source
  std::uint32_t expires_in = 0;
};

// Answer of the two e-mail code commands, passed through.
struct ReaderEmailCodeDto {
  std::string email_code_id;
  std::string masked_email;
  std::uint32_t expires_in = 0;
};

// Answer of "prepare_reader_avatar": the picture file, one JSON number per byte.
struct PreparedImage {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;  // "image/jpeg"
};

// Argument "input" of "reader_login".
struct ReaderLoginInput {
  std::string user_name;
  std::string password;  // secret
  std::optional<std::string> captcha_id;
  std::optional<std::string> captcha_code;  // secret
  std::optional<std::string> email_code_id;
  std::optional<std::string> email_code;  // secret
};

// Argument "input" of "reader_register"; all fields required.
struct ReaderRegisterInput {
  std::string user_name;
  std::string password;          // secret
  std::string confirm_password;  // secret; not compared with `password` here
  std::string nick_name;
  std::string email;
  std::string email_code_id;
  std::string email_code;  // secret
};

// Argument "input" of "update_reader_profile"; written as is (three keys, nulls included) as the profile body
// sent to the server.
struct ReaderProfileInput {
  std::optional<std::string> nick_name;
  std::optional<std::string> avatar;
  std::optional<std::string> profile_bio;
};

BRELM_DECLARE_RECORD(ReaderAccountDto);
BRELM_DECLARE_RECORD(ReaderLoginSecurityDto);
BRELM_DECLARE_RECORD(ReaderCaptchaDto);
BRELM_DECLARE_RECORD(ReaderEmailCodeDto);
BRELM_DECLARE_RECORD(PreparedImage);
BRELM_DECLARE_RECORD(ReaderLoginInput);
BRELM_DECLARE_RECORD(ReaderRegisterInput);
BRELM_DECLARE_RECORD(ReaderProfileInput);

}  // namespace brelm
