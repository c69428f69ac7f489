// Source secrets as revisions: a new secret is written to the credential store under a new reference, recorded on
// the source row as pending, and promoted to current in one transaction; the reference it replaces is queued and
// deleted from the credential store by a clean-up pass. Start-up finishes or drops a commit that a stop cut short.
// Secrets live only in the credential store: never in the database, an error text or a log.
//
// States of a revision: pending -> current -> superseded (queued) -> dropped; a pending revision whose write or
// promotion fails is dropped at once (its secret deleted when it had been written).
// Commits of one source are serialised in this process (`lock_source_credentials`), and each one promotes or
// clears only the reference it wrote, so overlapping commits (two OneDrive opens that both receive a rotated token,
// a rotation during a save) can never leave the row pointing at a deleted secret.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "account/account_token_store.hpp"
#include "core/library_error.hpp"
#include "online/online_source.hpp"

namespace brelm {

// "source:<id>:rev:<uuid>" and "task:<id>:rev:<uuid>", a new UUID each time.
std::string new_source_credential_ref(const std::string& source_id);
std::string new_task_credential_ref(const std::string& task_id);

// Held around "record the pending reference, then commit" for one source; callers in this process take it so
// that their commits of one source run one after the other.
std::unique_lock<std::mutex> lock_source_credentials(const std::string& source_id);

// The source's current secret; none when it has no current reference or the entry is missing (the credential
// store is then not touched, or answers nothing).
LibraryResult<std::optional<boost::json::value>> load_source_with_credential(
    const std::filesystem::path& database_path, CredentialStore& store, const std::string& source_id);

// After the row was given `pending_ref` (PREPARING): writes the secret, promotes the reference and runs a
// clean-up pass. A failed write or promotion leaves the source ACTIVE with its earlier secret.
LibraryResult<void> commit_source_credential(const std::filesystem::path& database_path, CredentialStore& store,
                                             const std::string& source_id, const std::string& pending_ref,
                                             const boost::json::value& credential);

// Start-up: every PREPARING source is promoted when its pending secret was written, else its pending reference is
// dropped; then a clean-up pass.
LibraryResult<void> recover_preparing_sources(const std::filesystem::path& database_path, CredentialStore& store);

// Deletes due superseded secrets (at most 100, oldest first); a failed delete is tried again after 300 s. Never
// fails.
void run_credential_cleanup(const std::filesystem::path& database_path, CredentialStore& store);

// Deletes the pending and current secrets of a source being purged, then runs a clean-up pass.
LibraryResult<void> delete_source_credentials(const std::filesystem::path& database_path, CredentialStore& store,
                                              const OnlineImportSourceRecord& source);

}  // namespace brelm
