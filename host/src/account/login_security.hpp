// What a sign-in or registration needs first from the server: its login security mode, a captcha, and an e-mail
// code for a login or a registration. No session token is sent; only the client id may be created here. Blocking.
#pragma once

#include <string>

#include "account/account_services.hpp"
#include "core/records/account_records.hpp"

namespace brelm {

LibraryResult<ReaderLoginSecurityDto> fetch_login_security(const AccountServices& services);
LibraryResult<ReaderCaptchaDto> fetch_login_captcha(const AccountServices& services);
LibraryResult<ReaderEmailCodeDto> send_login_email_code(const AppState& state, const AccountServices& services,
                                                        const std::string& user_name, const std::string& password);
LibraryResult<ReaderEmailCodeDto> send_register_email_code(const AppState& state, const AccountServices& services,
                                                           const std::string& email);

}  // namespace brelm
