// The reader-account commands of the account page: login security, captcha and e-mail codes, sign-in,
// registration, the account view (online and local), the profile update and sign-out. Every network step runs on
// the blocking pool; sign-in, registration and sign-out run one at a time under the account session lock.
#pragma once

#include "account/account_services.hpp"
#include "app/command_registry.hpp"

namespace brelm {

// With this installation's services (built-in base URL, system credential store).
void add_account_commands(CommandRegistry& r);
void add_account_commands(CommandRegistry& r, AccountServices services);

}  // namespace brelm
