// Commit, start-up recovery, clean-up and deletion of source secret revisions.
#include "online/credential_revisions.hpp"

#include <map>
#include <memory>

#include "online/source_credentials.hpp"
#include "online/source_store.hpp"
#include "platform/crypto.hpp"

namespace brelm {

// Keeps the secrets in the credential store in step with the references to them in the database. A
// new secret is written under its pending reference first and only then promoted, so a failed
// write does not reach the promotion. Recovery finishes or clears changes that stopped in between.
// Commit, recovery and deletion each end a successful pass by cleaning up the references that are
// due. None of them takes the per-source lock itself; a caller gets it from
// lock_source_credentials.
std::string new_source_credential_ref(const std::string& source_id) {
  return "source:" + source_id + ":rev:" + new_uuid_v4();
}

std::string new_task_credential_ref(const std::string& task_id) { return "task:" + task_id + ":rev:" + new_uuid_v4(); }

std::unique_lock<std::mutex> lock_source_credentials(const std::string& source_id) {
  // One mutex per source id for the life of the process; a handful of sources at most.
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::mutex* entry = nullptr;
  {
    // Held only for the lookup, so waiting for one source's mutex below does not block callers for
    // other sources.
    std::lock_guard lock(table_mutex);
    auto& slot = table[source_id];
    if (!slot) slot = std::make_unique<std::mutex>();
    entry = slot.get();
  }
  // The mutex is not recursive: a thread that holds this lock must not ask for the same source
  // again.
  return std::unique_lock<std::mutex>(*entry);
}

LibraryResult<std::optional<boost::json::value>> load_source_with_credential(
    const std::filesystem::path& database_path, CredentialStore& store, const std::string& source_id) {
  auto source = get_online_import_source(database_path, source_id);
  if (!source) return source.error();
  // A source without a current reference is an empty result, not an error.
  if (!source->current_credential_ref) return std::optional<boost::json::value>();
  return read_stored_credential(store, *source->current_credential_ref);
}

LibraryResult<void> commit_source_credential(const std::filesystem::path& database_path, CredentialStore& store,
                                             const std::string& source_id, const std::string& pending_ref,
                                             const boost::json::value& credential) {
  if (auto written = write_stored_credential(store, pending_ref, credential); !written) {
    // If clearing the reference fails as well, that error is returned in place of the write error.
    auto cleared = clear_pending_credential(database_path, source_id, pending_ref);
    if (!cleared) return cleared.error();
    return written.error();
  }
  if (auto promoted = promote_pending_credential(database_path, source_id, pending_ref); !promoted) {
    // The secret just written must not outlive its reference; both steps are best effort.
    (void)delete_stored_credential(store, pending_ref);
    (void)clear_pending_credential(database_path, source_id, pending_ref);
    return promoted.error();
  }
  run_credential_cleanup(database_path, store);
  return {};
}

LibraryResult<void> recover_preparing_sources(const std::filesystem::path& database_path, CredentialStore& store) {
  auto preparing = list_preparing_sources(database_path);
  if (!preparing) return preparing.error();
  for (const auto& source : *preparing) {
    if (source.pending_credential_ref) {
      auto secret = read_stored_credential(store, *source.pending_credential_ref);
      // A failed read ends the recovery: treated as a missing secret, it would clear a reference
      // whose secret may still exist.
      if (!secret) return secret.error();
      if (*secret) {
        auto promoted = promote_pending_credential(database_path, source.source_id, *source.pending_credential_ref);
        if (!promoted) return promoted.error();
        continue;
      }
    }
    // Reached when there is no pending reference or the store holds no secret for it, so there is
    // nothing to promote.
    auto cleared = clear_pending_credential(database_path, source.source_id, source.pending_credential_ref);
    if (!cleared) return cleared.error();
  }
  run_credential_cleanup(database_path, store);
  return {};
}

void run_credential_cleanup(const std::filesystem::path& database_path, CredentialStore& store) {
  auto due = list_due_credential_cleanups(database_path);
  if (!due) return;
  for (const auto& reference : *due) {
    // The entry goes only once the secret is deleted; after a failed delete it is postponed, so
    // the reference is not forgotten.
    if (delete_stored_credential(store, reference)) {
      (void)delete_credential_cleanup_entry(database_path, reference);
    } else {
      (void)postpone_credential_cleanup(database_path, reference);
    }
  }
}

// The pending secret goes first and a failure returns at once, so success means that neither
// delete reported an error.
LibraryResult<void> delete_source_credentials(const std::filesystem::path& database_path, CredentialStore& store,
                                              const OnlineImportSourceRecord& source) {
  if (source.pending_credential_ref) {
    if (auto deleted = delete_stored_credential(store, *source.pending_credential_ref); !deleted) {
      return deleted.error();
    }
  }
  if (source.current_credential_ref) {
    if (auto deleted = delete_stored_credential(store, *source.current_credential_ref); !deleted) {
      return deleted.error();
    }
  }
  run_credential_cleanup(database_path, store);
  return {};
}

}  // namespace brelm
