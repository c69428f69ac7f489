// The secrets of online sources in the operating system's credential store: one entry per revisioned reference
// ("source:<id>:rev:<uuid>" or "task:<id>:rev:<uuid>"), service name the application identifier followed by
// ".online-import", secret the compact JSON text of the credential (at most 16,384 bytes, never null).
// Synchronous; nothing is kept in memory. Secrets never appear in an error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "account/account_token_store.hpp"
#include "core/library_error.hpp"

namespace brelm {

inline constexpr std::string_view ONLINE_SOURCE_CREDENTIALS_MISSING = "ONLINE_SOURCE_CREDENTIALS_MISSING";
inline constexpr std::string_view ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE =
    "ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE";
inline constexpr std::string_view ONLINE_SOURCE_CREDENTIAL_SAVE_FAILED = "ONLINE_SOURCE_CREDENTIAL_SAVE_FAILED";
inline constexpr std::string_view ONLINE_SOURCE_CREDENTIAL_DELETE_FAILED = "ONLINE_SOURCE_CREDENTIAL_DELETE_FAILED";
inline constexpr std::size_t MAX_SOURCE_CREDENTIAL_BYTES = 16'384;

// The service name of every source credential entry.
std::string online_import_credential_service();

bool is_valid_credential_ref(std::string_view reference);

LibraryResult<void> write_stored_credential(CredentialStore& store, std::string_view reference,
                                            const boost::json::value& credential);
LibraryResult<std::optional<boost::json::value>> read_stored_credential(CredentialStore& store,
                                                                        std::string_view reference);
LibraryResult<void> delete_stored_credential(CredentialStore& store, std::string_view reference);

}  // namespace brelm
