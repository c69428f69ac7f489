// The account services of this installation, composed here because their announcement of the synced preferences
// belongs to the sync engine, a floor above the account.
#pragma once

#include "account/account_services.hpp"

namespace brelm {

// The services of this installation: the built-in base URL and the system credential store.
AccountServices system_account_services();

}  // namespace brelm
