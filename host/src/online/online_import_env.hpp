// What the online import's background work carries with it: a copy of the application state (data root and
// database path), the events to the windows and the credential store of source and task secrets. Copied into every
// run; all members may be used from any thread.
#pragma once

#include <memory>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "core/host_events.hpp"

namespace brelm {

struct OnlineImportEnv {
  AppState state;
  HostEvents* events = nullptr;  // lives as long as the process; null drops events (tests)
  std::shared_ptr<CredentialStore> credentials;
};

// The process's credential store for online-import secrets: the desktop's Secret Service unless one was set.
std::shared_ptr<CredentialStore> online_credential_store();
void set_online_credential_store(std::shared_ptr<CredentialStore> store);

// An environment for a command's state and events, with the process's credential store.
OnlineImportEnv online_import_env(const AppState& state, HostEvents* events);

}  // namespace brelm

namespace brelm {

struct OnlineImportTaskDto;

// The task as the task list shows it; ONLINE_SOURCE_NOT_FOUND when it is not among the 200 listed.
LibraryResult<OnlineImportTaskDto> get_task_dto(const AppState& state, const std::string& task_id);
// Emits "online-import-task-changed" with the task's list entry; a task that cannot be listed emits nothing.
// Never fails its caller.
void emit_task_changed(const OnlineImportEnv& env, const std::string& task_id);

}  // namespace brelm
