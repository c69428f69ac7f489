// The stages of one run: entry by state, download, validation and the resumed import after a decision or restart.
//
// Cancellation checkpoints: the state read at the entry, at every chunk, after the body and at the start of the
// validation stage. Validation and hashing are not interrupted.
#include "online/import_pipeline.hpp"

#include <system_error>

#include "db/library_database.hpp"
#include "online/download_validation.hpp"
#include "online/import_recovery.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_store.hpp"
#include "online/source_errors.hpp"
#include "online/task_download.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

LibraryResult<void> end_cancelled(const OnlineImportEnv& env, const OnlineImportTaskRecord& task,
                                  const std::string& token) {
  if (auto ended = record_task_outcome(env.state.database_path, task.id, "CANCELED", std::nullopt, false, token);
      !ended)
    return ended.error();
  (void)cleanup_task_staging(env, task);
  return {};
}

// Runs a validation, turning an escaped exception into `when_abnormal`.
LibraryResult<ValidatedFile> validate(const fs::path& staged, const std::string& name, std::string_view when_abnormal) {
  try {
    return inspect_downloaded_file(staged, name);
  } catch (...) {
    return source_error(when_abnormal);
  }
}

LibraryResult<void> validation_stage(const OnlineImportEnv& env, const std::string& task_id,
                                     const std::string& token) {
  const auto& db = env.state.database_path;
  auto task = get_import_task(db, task_id);
  if (!task) return task.error();
  if (task->state == "CANCEL_REQUESTED") return end_cancelled(env, *task, token);
  if (task->state != "VALIDATING") return {};
  auto staged = staging_file_path(env.state, *task);
  if (!staged) return staged.error();
  const std::string name = remote_file_name(*task);
  auto validated = validate(*staged, name, ONLINE_SOURCE_CONTENT_MISMATCH);
  if (!validated) return validated.error();
  const fs::path final_path =
      task_staging_folder(env.state, task_id) / ("content." + extension_for_format(validated->format, name));
  if (*staged != final_path) {
    std::error_code ec;
    if (fs::exists(final_path, ec)) {
      fs::remove(final_path, ec);
      if (ec) return LibraryError::io(ec);
    }
    fs::rename(*staged, final_path, ec);
    if (ec) return LibraryError::io(ec);
    auto temp = relative_staging_path(env.state.data_root, final_path);
    if (!temp) return temp.error();
    if (auto p = update_task_progress(db, task_id, token, task->bytes_downloaded, task->bytes_total,
                                      task->remote_etag, *temp);
        !p)
      return p.error();
  }
  if (auto marked = mark_task_importing(db, task_id, token, validated->format, validated->content_hash); !marked)
    return marked.error();
  emit_task_changed(env, task_id);
  return decide_import_collision(env, task_id, token, std::nullopt, false);
}

LibraryResult<void> download_then_validate(const OnlineImportEnv& env, const std::string& task_id,
                                           const std::string& token, const fs::path& staged) {
  if (auto downloaded = run_download_stage(env, task_id, token, staged); !downloaded) return downloaded.error();
  auto task = get_import_task(env.state.database_path, task_id);
  if (!task) return task.error();
  if (task->state == "CANCEL_REQUESTED") return source_error(ONLINE_IMPORT_CANCELED);
  if (auto moved = record_task_outcome(env.state.database_path, task_id, "VALIDATING", std::nullopt, false, token);
      !moved)
    return moved.error();
  emit_task_changed(env, task_id);
  return validation_stage(env, task_id, token);
}

// The task came back IMPORTING: a decision resumed it, or the process ended during the import. When the library
// already holds its file (the import was committed before the stop), the task is completed without importing
// again; otherwise the staged file must still be the one that was validated.
LibraryResult<void> resumed_import_stage(const OnlineImportEnv& env, const OnlineImportTaskRecord& task,
                                         const std::string& token) {
  const auto& db = env.state.database_path;
  auto asset = library_asset_of(env, task.expected_publication_id);
  if (!asset) return asset.error();
  if (*asset && task.content_hash == (*asset)->hash) {
    auto file = join_data_root(env.state.data_root, (*asset)->path);
    std::error_code ec;
    if (file && fs::exists(*file, ec)) {
      if (auto done = complete_task_import(db, task.id, token, task.expected_publication_id, (*asset)->path); !done)
        return done.error();
      // Its recovery, if any, runs at the next start-up.
      if (auto pending = mark_recovery_pending(db, task.id, task.expected_publication_id); !pending)
        return pending.error();
      (void)cleanup_task_staging(env, task);
      emit_task_changed(env, task.id);
      return {};
    }
  }
  auto staged = staging_file_path(env.state, task);
  if (!staged) return staged.error();
  std::error_code ec;
  if (!task.content_hash || !fs::exists(*staged, ec)) return source_error(ONLINE_IMPORT_RESUME_INVALID);
  if (auto e = extend_task_lease(db, task.id, token); !e) return e.error();
  auto validated = validate(*staged, remote_file_name(task), ONLINE_IMPORT_RESUME_INVALID);
  if (!validated) return validated.error();
  if (validated->content_hash != *task.content_hash) return source_error(ONLINE_IMPORT_RESUME_INVALID);
  if (auto e = extend_task_lease(db, task.id, token); !e) return e.error();
  std::optional<std::string> resolution;
  if (task.decision_context && task.decision_context->is_object()) {
    if (const auto* r = task.decision_context->get_object().if_contains("resolution"); r && r->is_string())
      resolution = std::string(r->get_string());
  }
  const bool overwrite =
      resolution == "OVERWRITE" || resolution == "SAME_CURRENT" || resolution == "DIFFERENT_CURRENT";
  // "RESTORE" names the deleted history to bring into the import: the recovery's expected publication when the
  // history is bound to the cloud, else the publication the decision context names.
  std::optional<std::string> restore;
  if (resolution == "RESTORE") {
    auto recovery = get_recovery(db, task.id);
    if (!recovery) return recovery.error();
    if (*recovery) {
      restore = (*recovery)->expected_publication_id;
    } else if (const auto* p = task.decision_context->get_object().if_contains("publicationId");
               p && p->is_string()) {
      restore = std::string(p->get_string());
    } else {
      return source_error(ONLINE_IMPORT_RESUME_INVALID);
    }
  }
  return decide_import_collision(env, task.id, token, restore, overwrite);
}

}  // namespace

LibraryResult<std::optional<LibraryAsset>> library_asset_of(const OnlineImportEnv& env,
                                                            const std::string& publication_id) {
  auto conn = open_connection(env.state);
  if (!conn) return conn.error();
  return conn->query_optional(
      "SELECT a.content_hash, a.managed_relative_path FROM publication p JOIN asset a ON a.id = p.source_asset_id"
      " WHERE p.id = ?1",
      [](const Row& r) { return LibraryAsset{r.text(0), r.text(1)}; }, publication_id);
}

LibraryResult<void> run_online_import_task(const OnlineImportEnv& env, const std::string& task_id,
                                           const std::string& token) {
  auto task = get_import_task(env.state.database_path, task_id);
  if (!task) return task.error();
  if (task->state == "IMPORTING") return resumed_import_stage(env, *task, token);
  if (task->state == "CANCEL_REQUESTED") return end_cancelled(env, *task, token);
  auto staged = staging_file_path(env.state, *task);
  if (!staged) return staged.error();
  if (task->state == "PENDING" || task->state == "DOWNLOADING") return download_then_validate(env, task_id, token, *staged);
  return validation_stage(env, task_id, token);
}

}  // namespace brelm
