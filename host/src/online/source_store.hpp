// The rows of configured online sources as the sources and their credential revisions use them: reading a source,
// its auth state, the cached OneDrive client id, and the steps of a credential revision (pending reference set,
// promoted, cleared) with the clean-up queue of superseded references. Each call opens its own connection.
//
// Invariants of a revision (the database side; the secrets live in the credential store):
//  1. A row is PREPARING exactly while it holds a pending reference being committed.
//  2. A pending reference is promoted or cleared only by the commit that wrote it: both statements name the
//     reference they expect, so a commit never promotes another commit's secret (which may not be written yet)
//     and never drops it.
//  3. A revision begun by `begin_credential_revision` never lands on a row being deleted, so a token rotation
//     cannot bring a deleted source back.
//  4. A reference leaves current_credential_ref only into the clean-up queue, in the promoting transaction.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/library_error.hpp"
#include "online/online_source.hpp"

namespace brelm {

// The row; ONLINE_SOURCE_NOT_FOUND when there is none (in any state).
LibraryResult<OnlineImportSourceRecord> get_online_import_source(const std::filesystem::path& database_path,
                                                                 const std::string& source_id);

// Creates or updates a source as the save does; the id of the row. A given pending reference makes it PREPARING.
LibraryResult<std::string> upsert_online_import_source(const std::filesystem::path& database_path,
                                                       const OnlineImportSourceRecord& source,
                                                       const std::optional<std::string>& pending_credential_ref);

// Records in the source's configuration that it signs in with Digest (a row being deleted is left as it is).
LibraryResult<void> remember_source_digest_login(const std::filesystem::path& database_path,
                                                 const std::string& source_id);

// Gives a source without a search template the one its catalogue names, or puts it in place of `replacing`, a
// template seen not to search; any other template the user wrote (one edited meanwhile) is kept.
LibraryResult<void> remember_source_search_template(const std::filesystem::path& database_path,
                                                    const std::string& source_id, const std::string& template_text,
                                                    const std::optional<std::string>& replacing = std::nullopt);
LibraryResult<void> set_source_auth_state(const std::filesystem::path& database_path, const std::string& source_id,
                                          std::string_view auth_state);

// The OneDrive application id cached from the account server's public configuration; none when not cached yet.
LibraryResult<std::optional<std::string>> get_onedrive_client_id(const std::filesystem::path& database_path);
LibraryResult<void> store_onedrive_client_id(const std::filesystem::path& database_path, const std::string& client_id);

// Records `pending_ref` on a row that is not being deleted (the row becomes PREPARING); false for a DELETING row,
// which is left as it is. ONLINE_SOURCE_NOT_FOUND without a row.
LibraryResult<bool> begin_credential_revision(const std::filesystem::path& database_path,
                                              const std::string& source_id, const std::string& pending_ref);

// In one transaction: the row's pending reference, when it is still `expected_pending_ref`, becomes the current
// one (ACTIVE, READY) and the replaced current reference is queued for clean-up. ONLINE_SOURCE_NOT_FOUND when the
// row is gone or not PREPARING, ONLINE_SOURCE_CREDENTIALS_MISSING when it holds another pending reference.
LibraryResult<void> promote_pending_credential(const std::filesystem::path& database_path,
                                               const std::string& source_id, const std::string& expected_pending_ref);

// Drops the pending reference (the row becomes ACTIVE with its earlier current reference), only while it is still
// `expected_pending_ref`. True when this call dropped it.
LibraryResult<bool> clear_pending_credential(const std::filesystem::path& database_path, const std::string& source_id,
                                             const std::optional<std::string>& expected_pending_ref);

LibraryResult<std::vector<OnlineImportSourceRecord>> list_preparing_sources(
    const std::filesystem::path& database_path);

// The source list: every source not being deleted, by name (ASCII case ignored), then id.
LibraryResult<std::vector<OnlineImportSourceDto>> list_source_dtos(const std::filesystem::path& database_path);
LibraryResult<std::vector<OnlineImportSourceRecord>> list_deleting_sources(const std::filesystem::path& database_path);
// Hides the source (DELETING) whatever its state; ONLINE_SOURCE_NOT_FOUND without a row.
LibraryResult<OnlineImportSourceRecord> mark_source_deleting(const std::filesystem::path& database_path,
                                                             const std::string& source_id);
// Deletes a DELETING row that no unfinished task refers to, in one statement that checks both, so a task that
// became unfinished meanwhile keeps its source; ONLINE_SOURCE_DELETE_DEFERRED when nothing was deleted.
LibraryResult<void> purge_deleting_source(const std::filesystem::path& database_path, const std::string& source_id);
// Withdraws a new source whose first secret could not be committed: only a row without credential references and
// without any task is deleted; anything else is left and the call still succeeds.
LibraryResult<void> delete_unreferenced_source(const std::filesystem::path& database_path,
                                               const std::string& source_id);

inline constexpr std::size_t CREDENTIAL_CLEANUP_BATCH = 100;
inline constexpr std::chrono::seconds CREDENTIAL_CLEANUP_RETRY_DELAY{300};

// Queued references that are due (never tried, or postponed until no later than now), oldest queued first.
LibraryResult<std::vector<std::string>> list_due_credential_cleanups(const std::filesystem::path& database_path);
LibraryResult<void> postpone_credential_cleanup(const std::filesystem::path& database_path,
                                                const std::string& credential_ref);
LibraryResult<void> delete_credential_cleanup_entry(const std::filesystem::path& database_path,
                                                    const std::string& credential_ref);

}  // namespace brelm
