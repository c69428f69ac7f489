// The cached reader accounts of this installation: one row per account that has signed in here, at most one of
// them active. Sign-in and sign-out switch the active row and, in the same transaction, the account view of the
// library's business rows. The session token is not kept here; the cache holds only what can be shown and decided
// without the network: name, avatar URL, permissions and the flag that the stored session was refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

inline constexpr const char* ACCOUNT_SWITCHED_TEXT = "当前 Reader 账号已切换";
inline constexpr const char* PERMISSIONS_INVALID_TEXT = "Reader 权限快照无效";
inline constexpr const char* PERMISSIONS_CORRUPT_TEXT = "Reader 权限快照已损坏";

// The owner key of an account's rows ("ACCOUNT:<id>"); the anonymous owner is "LOCAL".
std::string account_owner_key(std::string_view account_id);

// The list as a compact JSON array of strings.
LibraryResult<std::string> write_string_list_json(const std::vector<std::string>& items);

// Makes the account the active one: switches the account view to it, stores name and permissions, clears its
// refused-session flag and seeds its roaming preferences from the anonymous ones when it has none yet.
LibraryResult<void> upsert_account_on_login(const AppState& state, std::string_view account_id,
                                            std::string_view display_name, const std::vector<std::string>& permissions);
// Signs the account out when it is the active one (the anonymous view comes back); otherwise changes nothing.
LibraryResult<void> deactivate_account(const AppState& state, std::string_view account_id);

LibraryResult<std::optional<std::string>> load_active_account_id(const AppState& state);

// Both refuse with ACCOUNT_SWITCHED_TEXT when the account is no longer the active one, writing nothing.
LibraryResult<void> update_account_profile_cache(const AppState& state, std::string_view account_id,
                                                 std::string_view display_name,
                                                 const std::optional<std::string>& avatar_url);
LibraryResult<void> update_account_permissions(const AppState& state, std::string_view account_id,
                                               const std::vector<std::string>& permissions);
// The stored permissions of the account, active or not; an account without a row has none.
LibraryResult<std::vector<std::string>> load_account_permissions(const AppState& state, std::string_view account_id);

// Flags the active account's session as refused and records the phase "AUTH_REQUIRED" in its runtime row, with
// the key that says why: "SESSION_INVALID" for a lost session, "DEVICE_REVOKED" for a device the account removed
// (a new sign-in on it is the way back for both).
inline constexpr const char* DEVICE_REVOKED_KEY = "DEVICE_REVOKED";
LibraryResult<void> mark_account_auth_required(const AppState& state, std::string_view account_id,
                                               std::string_view error_key = "SESSION_INVALID");
// True when the account must sign in again; an account that is not in the cache must too.
LibraryResult<bool> load_account_auth_required(const AppState& state, std::string_view account_id);

}  // namespace brelm
