// The transfer command bodies (see transfer_commands_impl.hpp).
#include "cloud/transfer_commands_impl.hpp"

#include <filesystem>
#include <mutex>

#include "account/account_cache.hpp"
#include "cloud/cloud_bindings.hpp"
#include "cloud/cloud_gate.hpp"
#include "cloud/transfer_files.hpp"
#include "cloud/upload_parts.hpp"
#include "cloud/upload_runner.hpp"
#include "platform/crypto.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

// Moves transfer tasks between states and hands them to background runners. A start, resume or
// cancel first obtains a session, works with rows looked up under that account and writes the new
// state; starts and resumes then launch a runner, which gets its own copies of state, ids and
// token in the TransferRun built here. Starts reuse an open task for the same publication and
// direction when they can, under one process-wide lock. A returned task id does not mean that the
// transfer has ended. Without a runtime the rows still change, but no runner starts.
TransferRun run_of(const AppState& state, const TransferServices& services, const AccountSession& session,
                   std::string task_id) {
  return TransferRun{state, std::move(task_id), session.account_id, session.token, services.base_url};
}

// Asks the server first and changes the local state only after that request succeeded, so a
// refused restore leaves the local deletion mark as it was. A publication not marked deleted costs
// one query and no request.
LibraryResult<void> restore_if_trashed(const AppState& state, const TransferServices& services,
                                       const AccountSession& session, const std::string& cloud_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto trashed = query_cloud_publication_deleted(*db, session.account_id, cloud_id);
  if (!trashed) return trashed.error();
  if (!*trashed) return {};
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  if (auto restored = request_publication_restore(*client, session.token, cloud_id); !restored)
    return api_failure(restored.error());
  return restore_cloud_publication_state(state, session.account_id, cloud_id);
}

// Two starts of the same transfer at the same moment (a double click) must not both find no open task and make
// two tasks with two runners: the find-or-create step of the start commands runs one at a time.
std::mutex& start_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// The session, format and file checks run before the lock and before a task row is made, so their
// failures leave no new task behind. The slow hashing and the restore request also stay outside
// the lock.
LibraryResult<std::string> start_reader_upload(const AppState& state, const TransferServices& services,
                                               const std::function<void()>& wake_sync, const std::string& cloud_id) {
  auto session = require_cloud_session(state, services.tokens);
  if (!session) return session.error();
  if (auto restored = restore_if_trashed(state, services, *session, cloud_id); !restored) return restored.error();
  auto source = load_upload_source(state, session->account_id, cloud_id);
  if (!source) return source.error();
  if (auto format = check_transfer_format(source->format); !format) return format.error();
  if (auto checked = verify_upload_source(state, *source); !checked) return checked.error();
  auto event = record_publication_upload_event(state, session->account_id, cloud_id, source->local_publication_id);
  if (!event) return event.error();
  // Woken only after the event is recorded, so the loop can find it. An empty function is skipped
  // because calling one throws.
  if (wake_sync) wake_sync();

  // Held to the end of the function, so a second start waits until this one has written its row
  // and then finds it. Downloads take the same mutex.
  std::lock_guard serial(start_lock());
  auto open = find_open_transfer_task(state, session->account_id, cloud_id, "UPLOAD");
  if (!open) return open.error();
  std::string task_id;
  if (!*open) {
    task_id = new_uuid_v4();
    NewTransferTask task{task_id,
                         session->account_id,
                         cloud_id,
                         "UPLOAD",
                         source->size_bytes,
                         std::nullopt,
                         source->local_publication_id,
                         source->managed_relative_path,
                         source->content_hash,
                         source->mime_type,
                         lower_ascii(source->format)};
    if (auto inserted = insert_transfer_task(state, task); !inserted) return inserted.error();
    if (auto running = set_transfer_state_and_error(state, task_id, "RUNNING", std::nullopt); !running)
      return running.error();
  } else {
    task_id = (*open)->first;
    const std::string& current = (*open)->second;
    // Starts as success and stays so for a state that needs no move, such as RUNNING. current
    // still holds the state read by the lookup, so a move from PENDING does not also trigger the
    // PAUSED branch.
    LibraryResult<void> moved{};
    if (current == "PENDING") moved = set_transfer_state(state, task_id, session->account_id, "RUNNING");
    if (current == "PAUSED") moved = resume_transfer_task(state, task_id, session->account_id);
    if (!moved) return moved.error();
  }
  if (services.runtime) {
    start_upload_runner(*services.runtime, run_of(state, services, *session, task_id), *source, *event);
  }
  return task_id;
}

// Unless a step fails, this ends in one of three ways: an open task for the same content goes on,
// a new task is completed at once without fetching, or a new task starts running.
LibraryResult<std::string> start_reader_download(const AppState& state, const TransferServices& services,
                                                 const std::string& cloud_id) {
  auto session = require_cloud_session(state, services.tokens);
  if (!session) return session.error();
  auto cloud = load_ready_cloud_file(state, session->account_id, cloud_id);
  if (!cloud) return cloud.error();
  std::lock_guard serial(start_lock());
  auto open = find_open_transfer_task(state, session->account_id, cloud_id, "DOWNLOAD");
  if (!open) return open.error();
  if (*open) {
    const std::string task_id = (*open)->first;
    auto task = load_transfer_task(state, task_id, session->account_id);
    if (!task) return task.error();
    // Bytes already fetched are useful only for the same content, so the recorded hash must equal
    // the catalogue's. A task with no recorded hash counts as different and is replaced too.
    if (task->expected_sha256 && *task->expected_sha256 == cloud->content_hash) {
      const std::string& current = (*open)->second;
      LibraryResult<void> moved{};
      if (current == "ERROR" || current == "PAUSED") moved = resume_transfer_task(state, task_id, session->account_id);
      if (current == "PENDING") moved = set_transfer_state(state, task_id, session->account_id, "RUNNING");
      if (!moved) return moved.error();
      if (services.runtime) start_download_runner(*services.runtime, run_of(state, services, *session, task_id));
      return task_id;
    }
    // The cloud file changed since that task was made: it can never finish.
    if (auto stale = set_transfer_state_and_error(state, task_id, "CANCELLED", std::nullopt); !stale)
      return stale.error();
  }
  if (auto format = check_transfer_format(cloud->format); !format) return format.error();
  const std::string task_id = new_uuid_v4();
  // The values are positional and must follow the member order of NewTransferTask. The size is 0
  // where an upload gives its source size.
  NewTransferTask task{task_id,      session->account_id, cloud_id,           "DOWNLOAD",
                       0,            std::nullopt,        std::nullopt,       std::nullopt,
                       cloud->content_hash, std::nullopt, lower_ascii(cloud->format)};
  if (cloud->format != "DIR") {
    // A true result means that nothing has to be fetched: the task is inserted and completed right
    // away, with no temporary path and no runner. DIR publications skip this attempt.
    auto adopted =
        cancel_cloud_download(state, session->account_id, cloud_id, cloud->content_hash, cloud->source_file_name_key);
    if (!adopted) return adopted.error();
    if (*adopted) {
      if (auto inserted = insert_transfer_task(state, task); !inserted) return inserted.error();
      if (auto done = complete_transfer(state, task_id, 0); !done) return done.error();
      return task_id;
    }
  }
  // Set only once a real download is needed. The path contains the new task id, so each task has
  // its own file.
  task.temporary_relative_path = download_temporary_path(session->account_id, task_id);
  if (auto inserted = insert_transfer_task(state, task); !inserted) return inserted.error();
  if (auto running = set_transfer_state_and_error(state, task_id, "RUNNING", std::nullopt); !running)
    return running.error();
  if (services.runtime) start_download_runner(*services.runtime, run_of(state, services, *session, task_id));
  return task_id;
}

// A download goes straight back to its runner, while an upload has its source loaded and verified
// again, because the local file may have changed in the meantime. If that check fails, the task
// keeps its state.
LibraryResult<void> resume_reader_transfer(const AppState& state, const TransferServices& services,
                                           const std::function<void()>& wake_sync, const std::string& task_id) {
  auto session = require_cloud_session(state, services.tokens);
  if (!session) return session.error();
  auto task = load_transfer_task(state, task_id, session->account_id);
  if (!task) return task.error();
  if (task->direction == "DOWNLOAD") {
    if (auto resumed = resume_transfer_task(state, task_id, session->account_id); !resumed) return resumed.error();
    if (services.runtime) start_download_runner(*services.runtime, run_of(state, services, *session, task_id));
    return {};
  }
  if (task->direction != "UPLOAD") return LibraryError::other(TRANSFER_STATE_CONFLICT);
  auto source = load_upload_source(state, session->account_id, task->cloud_publication_id);
  if (!source) return source.error();
  if (auto checked = verify_upload_source(state, *source); !checked) return checked.error();
  std::optional<std::string> event_id;
  // With an upload id the runner gets no event. fail_upload_transfer and the start-up repair clear
  // the id, so resuming after either records a new event.
  if (!task->upload_id) {
    auto event = record_publication_upload_event(state, session->account_id, task->cloud_publication_id,
                                                 source->local_publication_id);
    if (!event) return event.error();
    event_id = *event;
    if (wake_sync) wake_sync();
  }
  if (auto resumed = resume_transfer_task(state, task_id, session->account_id); !resumed) return resumed.error();
  if (services.runtime) {
    start_upload_runner(*services.runtime, run_of(state, services, *session, task_id), *source, event_id);
  }
  return {};
}

LibraryResult<void> cancel_reader_transfer(const AppState& state, const TransferServices& services,
                                           const std::string& task_id) {
  auto session = require_cloud_session(state, services.tokens);
  if (!session) return session.error();
  auto task = load_transfer_task(state, task_id, session->account_id);
  if (!task) return task.error();
  // The row is cancelled before any cleanup, so a cleanup failure cannot leave the task active. A
  // runner that fails later does not overwrite this, since fail_upload_transfer and
  // fail_download_transfer skip CANCELLED rows. This setter takes no account id; the load above is
  // the step that passes one.
  if (auto cancelled = set_transfer_state_and_error(state, task_id, "CANCELLED", std::nullopt); !cancelled)
    return cancelled.error();
  if (task->direction == "UPLOAD") {
    if (!task->upload_id) return {};
    auto client = build_reader_api_client(services.base_url);
    if (!client) return client.error();
    (void)abort_upload_session(*client, session->token, *task->upload_id);
    return {};
  }
  if (!task->temporary_relative_path) return {};
  auto temporary = resolve_transfer_path(state.data_root, *task->temporary_relative_path);
  if (!temporary) return temporary.error();
  std::error_code ec;
  // The error_code form reports failure without throwing, and the code is ignored: a file already
  // gone or not removable still ends in success.
  std::filesystem::remove(*temporary, ec);
  return {};
}

// Needs only the account, not a session, because no request is made to the server.
LibraryResult<void> pause_reader_transfer(const AppState& state, const std::string& task_id) {
  auto account = require_cloud_account(state);
  if (!account) return account.error();
  return set_transfer_state(state, task_id, *account, "PAUSED");
}

}  // namespace brelm
