// The process's credential store for online-import secrets, and the task-changed event.
#include "online/online_import_env.hpp"

#include <boost/json.hpp>
#include <mutex>

#include "core/records/online_records.hpp"
#include "online/import_task_store.hpp"
#include "online/onedrive_auth.hpp"
#include "online/source_errors.hpp"

namespace brelm {
namespace {
// Holds one credential store for the process and hands it out as part of the environment that
// online-import code works with. The mutex guards the shared pointer, which is filled on first use
// or replaced from outside. The remaining code looks up a task's record and emits it as an event.
std::mutex store_mutex;
std::shared_ptr<CredentialStore> store_override;
}  // namespace

std::shared_ptr<CredentialStore> online_credential_store() {
  std::lock_guard lock(store_mutex);
  // Setting a null store brings this default back on the next call.
  if (!store_override) store_override = secret_service_credential_store();
  return store_override;
}

void set_online_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex);
  // Environments built earlier keep their own shared pointer and go on using the previous store.
  store_override = std::move(store);
}

OnlineImportEnv online_import_env(const AppState& state, HostEvents* events) {
  return OnlineImportEnv{state, events, online_credential_store()};
}

LibraryResult<OnlineImportTaskDto> get_task_dto(const AppState& state, const std::string& task_id) {
  auto list = list_task_dtos(state.database_path);
  if (!list) return list.error();
  for (auto& dto : *list) {
    if (dto.task_id == task_id) return std::move(dto);
  }
  return source_error(ONLINE_SOURCE_NOT_FOUND);
}

void emit_task_changed(const OnlineImportEnv& env, const std::string& task_id) {
  if (!env.events) return;
  auto dto = get_task_dto(env.state, task_id);
  // A task that cannot be read produces no event.
  if (!dto) return;
  try {
    env.events->emit(ONLINE_IMPORT_TASK_CHANGED_EVENT, boost::json::serialize(write_record(*dto)));
  } catch (...) {
    // A failed delivery is the shell's to ignore; the task list shows the same state.
  }
}

}  // namespace brelm
