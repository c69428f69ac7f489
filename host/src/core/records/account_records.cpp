// Field tables and variant builders of the account records.
#include "core/records/account_records.hpp"

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Maps the account records to JSON and builds the account view that the panel shows. The tables
// pair a JSON key with a member, and the definitions below the unnamed namespace bind a table to
// its record type. The view comes from one of three builders: signed out, fresh from the server,
// or from the local cache. The fresh builder chooses the displayed name through the blank check,
// while the cached one takes the name it is given. No state is shared and no call has to come
// before another.
constexpr auto READER_ACCOUNT_FIELDS = std::tuple{
    field("signedIn", &ReaderAccountDto::signed_in),
    field("accountId", &ReaderAccountDto::account_id),
    field("userName", &ReaderAccountDto::user_name),
    field("displayName", &ReaderAccountDto::display_name),
    field("email", &ReaderAccountDto::email),
    field("avatarUrl", &ReaderAccountDto::avatar_url),
    field("profileBio", &ReaderAccountDto::profile_bio),
    field("permissions", &ReaderAccountDto::permissions),
    field("syncEnabled", &ReaderAccountDto::sync_enabled),
    field("canAutoSync", &ReaderAccountDto::can_auto_sync),
    field("canTransferBooks", &ReaderAccountDto::can_transfer_books),
    field("quotaBytes", &ReaderAccountDto::quota_bytes),
    field("usedBytes", &ReaderAccountDto::used_bytes),
    field("reservedBytes", &ReaderAccountDto::reserved_bytes),
    field("offline", &ReaderAccountDto::offline),
};

constexpr auto READER_LOGIN_SECURITY_FIELDS = std::tuple{
    field("loginSecurityMode", &ReaderLoginSecurityDto::login_security_mode),
    field("tokenValiditySeconds", &ReaderLoginSecurityDto::token_validity_seconds),
};

constexpr auto READER_CAPTCHA_FIELDS = std::tuple{
    field("captchaId", &ReaderCaptchaDto::captcha_id),
    field("image", &ReaderCaptchaDto::image),
    field("expiresIn", &ReaderCaptchaDto::expires_in),
};

constexpr auto READER_EMAIL_CODE_FIELDS = std::tuple{
    field("emailCodeId", &ReaderEmailCodeDto::email_code_id),
    field("maskedEmail", &ReaderEmailCodeDto::masked_email),
    field("expiresIn", &ReaderEmailCodeDto::expires_in),
};

constexpr auto PREPARED_IMAGE_FIELDS = std::tuple{
    field("bytes", &PreparedImage::bytes),
    field("mimeType", &PreparedImage::mime_type),
};

// The password and the two codes go through secret_field, while the ids that accompany the codes
// are plain fields. A new member holding a credential belongs under secret_field too, since the
// header promises that a refusal does not echo such values.
constexpr auto READER_LOGIN_INPUT_FIELDS = std::tuple{
    field("userName", &ReaderLoginInput::user_name),
    secret_field("password", &ReaderLoginInput::password),
    field("captchaId", &ReaderLoginInput::captcha_id),
    secret_field("captchaCode", &ReaderLoginInput::captcha_code),
    field("emailCodeId", &ReaderLoginInput::email_code_id),
    secret_field("emailCode", &ReaderLoginInput::email_code),
};

// Both password entries are secret, as the repeated one normally holds the same text as the first.
// They are two independent fields here, so a mismatch between them does not show up in this table.
constexpr auto READER_REGISTER_INPUT_FIELDS = std::tuple{
    field("userName", &ReaderRegisterInput::user_name),
    secret_field("password", &ReaderRegisterInput::password),
    secret_field("confirmPassword", &ReaderRegisterInput::confirm_password),
    field("nickName", &ReaderRegisterInput::nick_name),
    field("email", &ReaderRegisterInput::email),
    field("emailCodeId", &ReaderRegisterInput::email_code_id),
    secret_field("emailCode", &ReaderRegisterInput::email_code),
};

// The record is read as a command argument and written as the body sent to the server, so these
// keys serve two partners at once and renaming one changes both sides.
constexpr auto READER_PROFILE_INPUT_FIELDS = std::tuple{
    field("nickName", &ReaderProfileInput::nick_name),
    field("avatar", &ReaderProfileInput::avatar),
    field("profileBio", &ReaderProfileInput::profile_bio),
};

// These are the code points with the Unicode White_Space property. Zero-width characters such as
// U+200B and U+FEFF do not have it, so a name made only of them counts as not blank.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty after trimming Unicode white space (U+3000 included: CJK input methods type it).
bool is_blank(const std::string& text) {
  // Counts bytes, not characters, and moves on by a whole sequence at a time. Empty text never
  // enters the loop and is therefore blank.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the sequence length: 0x20 gives 1, 0xC2 gives 2, 0xE3 gives 3 and
    // 0xF0 gives 4.
    std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text counts as a visible character. The test also keeps
    // the continuation loop below within the string.
    if (i + n > text.size()) return false;
    // Keeps the payload bits of the lead byte; the loop then adds six bits per following byte.
    // U+3000 is E3 80 80: the lead leaves 0x3, the second byte makes 0xC0 and the third 0x3000.
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // One character that is not white space settles the answer, so the rest of the text is not
    // read.
    if (!is_unicode_white_space(c)) return false;
    i += n;
  }
  return true;
}

}  // namespace

// The tables stay private to this file, but the definitions stand in the namespace where the
// header declares the records. A record declared there needs its line here.
BRELM_DEFINE_RECORD(ReaderAccountDto, READER_ACCOUNT_FIELDS)
BRELM_DEFINE_RECORD(ReaderLoginSecurityDto, READER_LOGIN_SECURITY_FIELDS)
BRELM_DEFINE_RECORD(ReaderCaptchaDto, READER_CAPTCHA_FIELDS)
BRELM_DEFINE_RECORD(ReaderEmailCodeDto, READER_EMAIL_CODE_FIELDS)
BRELM_DEFINE_RECORD(PreparedImage, PREPARED_IMAGE_FIELDS)
BRELM_DEFINE_RECORD(ReaderLoginInput, READER_LOGIN_INPUT_FIELDS)
BRELM_DEFINE_RECORD(ReaderRegisterInput, READER_REGISTER_INPUT_FIELDS)
BRELM_DEFINE_RECORD(ReaderProfileInput, READER_PROFILE_INPUT_FIELDS)

ReaderAccountDto signed_out_reader_account() { return ReaderAccountDto{}; }

// White space only decides the choice and is not removed: " Ann " comes back with its blanks,
// while a missing, empty or all-blank nick name gives the user name.
std::string account_display_name(const std::optional<std::string>& nick_name, const std::string& user_name) {
  if (nick_name && !is_blank(*nick_name)) return *nick_name;
  return user_name;
}

// The facts are taken by value so that their strings can be moved into the view. A caller that
// still needs them passes a copy.
ReaderAccountDto fresh_reader_account(FreshAccountFacts facts, bool offline) {
  ReaderAccountDto dto;
  dto.signed_in = true;
  // Must run before user_name is moved out below, because the fallback reads it; after the move it
  // could yield an unspecified, typically empty, name.
  dto.display_name = account_display_name(facts.nick_name, facts.user_name);
  dto.account_id = std::move(facts.account_id);
  dto.user_name = std::move(facts.user_name);
  dto.email = std::move(facts.email);
  dto.avatar_url = std::move(facts.avatar_path);
  dto.profile_bio = std::move(facts.profile_bio);
  dto.permissions = std::move(facts.permissions);
  dto.sync_enabled = facts.sync_enabled;
  // Either flag is enough: with sync_enabled true and can_auto_sync false the view still reports
  // true, so enabled sync never appears together with auto sync denied.
  dto.can_auto_sync = facts.sync_enabled || facts.can_auto_sync;
  // Not taken from the facts, which have no such member: a signed-in account gets it here and in
  // the cached view alike.
  dto.can_transfer_books = true;
  dto.quota_bytes = facts.quota_bytes;
  dto.used_bytes = facts.used_bytes;
  dto.reserved_bytes = facts.reserved_bytes;
  dto.offline = offline;
  return dto;
}

// Members not set here keep their defaults: user name, e-mail and bio stay absent, the sync flags
// false and the byte counts 0. A quota of 0 in this view therefore means not known, not used up.
ReaderAccountDto cached_reader_account(std::string account_id, std::optional<std::string> display_name,
                                       std::optional<std::filesystem::path> avatar_path,
                                       std::vector<std::string> permissions) {
  ReaderAccountDto dto;
  dto.signed_in = true;
  dto.account_id = std::move(account_id);
  dto.display_name = std::move(display_name);
  dto.avatar_url = std::move(avatar_path);
  dto.permissions = std::move(permissions);
  dto.can_transfer_books = true;
  // Fixed to true, as this flag tells the reader of the view that the defaults left above are gaps
  // and not answers from the server.
  dto.offline = true;
  return dto;
}

}  // namespace brelm
