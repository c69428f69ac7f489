// The import step of the pipeline: the validated, staged file handed to the library's import under the task's
// decisions, and what the task becomes from the import's answer.
#include <boost/json/object.hpp>

#include "db/deleted_history.hpp"
#include "library/import_service.hpp"
#include "online/import_recovery.hpp"
#include "online/import_pipeline.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_store.hpp"
#include "online/source_errors.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Decision contexts are written with their members in the byte order of their names.
json::object conflict_context(const PublicationSummary& p) {
  // "publicationId" is the member decide_import_collision looks up in a task's decision context.
  return json::object{{"author", p.author}, {"format", p.format}, {"publicationId", p.id}, {"title", p.title}};
}

json::object history_context(const ImportHistoryCandidate& c) {
  return json::object{{"author", c.author},
                      {"format", c.format},
                      {"hasProgress", c.has_progress},
                      {"matchKind", c.match_kind},
                      {"noteCount", c.note_count},
                      {"publicationId", c.publication_id},
                      {"title", c.title},
                      {"totalReadingSeconds", c.total_reading_seconds}};
}

// A missing context, one that is not an object, and a member that is absent or not text all read
// as none, which the caller takes as no decision made.
std::optional<std::string> context_text(const OnlineImportTaskRecord& task, std::string_view member) {
  if (!task.decision_context || !task.decision_context->is_object()) return std::nullopt;
  const auto* v = task.decision_context->get_object().if_contains(member);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

// Imports the staged file and maps the answer to the task's next state: completed, waiting for a
// decision, or an error key for the caller. Publication, overwrite and restore choices are handed
// to the import as they stand.
LibraryResult<void> decide_import_collision(const OnlineImportEnv& env, const std::string& task_id,
                                            const std::string& token,
                                            const std::optional<std::string>& restore_publication, bool overwrite) {
  const auto& db = env.state.database_path;
  // Renewed before the import, so a run that cannot extend its lease leaves the library untouched.
  if (auto e = extend_task_lease(db, task_id, token); !e) return e.error();
  auto task = get_import_task(db, task_id);
  if (!task) return task.error();
  auto staged = staging_file_path(env.state, *task);
  if (!staged) return staged.error();
  const std::string file_name = remote_file_name(*task);
  const auto resolution = context_text(*task, "resolution");
  // No resolution counts as the same book, because an empty optional differs from any text; only
  // "DIFFERENT_CURRENT" makes it false.
  const bool same_book = resolution != "DIFFERENT_CURRENT";
  const auto conflicted = context_text(*task, "publicationId");
  // rfind from position 0 tests the start only: "cloud:42" matches, "my-cloud:42" does not.
  const bool cloud_conflict = conflicted && conflicted->size() >= 6 && conflicted->rfind("cloud:", 0) == 0;

  ImportResult result;
  // An exception of the import becomes a key here; the outcomes it foresees come back in `status`.
  try {
    result = import_file_checked(env.state, *staged, file_name, task->expected_publication_id, overwrite, same_book,
                                 restore_publication);
  } catch (...) {
    return source_error(ONLINE_IMPORT_TEMP_IO_FAILED);
  }
  // The flag is written both ways, true for "DIFFERENT_CURRENT" and false otherwise, and for any
  // status that brings a publication.
  if (cloud_conflict && result.publication) {
    if (auto reset = set_reset_reading_history(env.state, result.publication->id, resolution == "DIFFERENT_CURRENT");
        !reset)
      return reset.error();
  }
  // The import may have used up much of the lease. It is renewed before the task is written to,
  // and the row is read again because the earlier copy may be out of date.
  if (auto e = extend_task_lease(db, task_id, token); !e) return e.error();
  task = get_import_task(db, task_id);
  if (!task) return task.error();

  if (result.status == "conflict") {
    if (!result.publication) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
    // The library already holds these very bytes under the name (the same book imported twice): there is nothing
    // to ask, and the task ends as that book.
    auto held = library_asset_of(env, result.publication->id);
    if (!held) return held.error();
    // Both hashes must be known and equal; if either is missing, the conflict goes to the user.
    if (*held && task->content_hash && (*held)->hash == *task->content_hash) {
      // The staging is removed only after the task is completed, so a failed completion keeps the
      // file. The clean-up's own failure is ignored, as the task has already ended.
      if (auto done = complete_task_import(db, task_id, token, result.publication->id, (*held)->path); !done)
        return done.error();
      (void)cleanup_task_staging(env, *task);
      return {};
    }
    return enter_task_decision(db, task_id, token, "WAITING_CONFLICT", conflict_context(*result.publication));
  }
  if (result.status == "history_conflict") {
    if (!result.history_candidate) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
    return enter_task_decision(db, task_id, token, "WAITING_HISTORY_DECISION",
                               history_context(*result.history_candidate));
  }
  // Any status not handled above is a failure that says nothing against the file.
  if (result.status != "imported") return source_error(ONLINE_IMPORT_TEMP_IO_FAILED);
  if (!result.publication) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  // Serves here for the library's file: the path is stored relative to the data root with "/"
  // separators, and one outside it is refused.
  auto asset = relative_staging_path(env.state.data_root, result.publication->source_path);
  if (!asset) return source_error(ONLINE_IMPORT_RESUME_INVALID);
  if (auto done = complete_task_import(db, task_id, token, result.publication->id, *asset); !done) return done.error();
  // A row exists only when a recovery was prepared for this task; an ordinary import finds none
  // and goes straight to the clean-up.
  auto recovery = get_recovery(db, task_id);
  if (!recovery) return recovery.error();
  if (*recovery) {
    // The row must be PENDING before the run starts, since the run takes its lease from that
    // state. If the program stops in between, list_due_recoveries can pick the row up at the next
    // start.
    if (auto pending = mark_recovery_pending(db, task_id, result.publication->id); !pending) return pending.error();
    start_import_recovery(env, task_id);
  }
  (void)cleanup_task_staging(env, *task);
  return {};
}

}  // namespace brelm
