// The key with which a sync step refuses to go on because the signed-in account changed under it. The failure
// record and the views read it as a key, so it never takes a translated form (the account cache refuses its guarded
// writes with a message for the user instead).
#pragma once

namespace brelm {

inline constexpr const char* ACCOUNT_SWITCHED_KEY = "ACCOUNT_SWITCHED";

}  // namespace brelm
