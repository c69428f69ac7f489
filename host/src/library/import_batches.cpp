// The per-path answers of the import commands, the online import and the cloud download: each import outcome or
// failure becomes one `ImportResult`, and a same-named entry of the account's cloud catalogue is reported before
// anything is imported unless the caller overwrites.
#include <utility>

#include "core/json/json_text.hpp"
#include "db/import_lookups.hpp"
#include "formats/file_name_key.hpp"
#include "library/import_service.hpp"
#include "library/import_session.hpp"

namespace brelm {

namespace {

// The shelf that holds the same-named publication names itself: the book shelf or the comic shelf.
std::string local_conflict_message(std::string_view shelf_prefix, const PublicationSummary& existing) {
  // The prefix constant has to supply the opening quotation mark, since this adds just the title
  // and the closing "》".
  return std::string(shelf_prefix) + existing.title + "》";
}

// The same-named entry of the account's cloud catalogue, unless the caller overwrites; a failing check is ignored.
LibraryResult<std::optional<PublicationSummary>> check_file_name_conflict_in(LibraryDatabase& db,
                                                                             const AppState& state,
                                                                             std::string_view file_name) {
  // The lookup goes by the key derived from the name, not the name itself, and the import uses the
  // same function. A name that gives no key ends the check with that error.
  auto key = file_name_key(file_name);
  if (!key) return key.error();
  auto local = find_publication_by_file_name_key(db, state.data_root, *key);
  if (!local) return local.error();
  // A local holder of the name hides the cloud entry: the answer is none, and the import that
  // follows finds the local publication and reports it as its own conflict.
  if (*local) return std::optional<PublicationSummary>();
  return find_cloud_publication_by_file_name_key(db, *key);
}

// Runs the check on the connection the session already holds, so a batch does not need another one
// for each path. The overload that takes an AppState wraps this one in a session of its own.
LibraryResult<std::optional<PublicationSummary>> check_file_name_conflict(ImportSession& session,
                                                                          std::string_view file_name) {
  auto db = session.connection();
  if (!db) return db.error();
  return check_file_name_conflict_in(**db, session.state(), file_name);
}

// None means "carry on with the import". That covers an overwrite, an unusable file name, a failed
// lookup and a name without a cloud entry. An unusable name still gets its error, because
// import_book_file checks the name again.
std::optional<ImportResult> cloud_conflict(ImportSession& session, const std::string& path, bool overwrite_existing,
                                           std::string_view message) {
  if (overwrite_existing) return std::nullopt;
  auto name = source_file_name(path);
  if (!name) return std::nullopt;
  auto cloud = check_file_name_conflict(session, *name);
  if (!cloud || !*cloud) return std::nullopt;
  return conflict_result(path, std::move(**cloud), std::string(message));
}

// `conflict_message` none: the local conflict carries no message.
ImportResult result_of(std::string path, const LibraryResult<ImportOutcome>& outcome,
                       const std::optional<std::string>& conflict_message) {
  if (!outcome) return failed_result(std::move(path), library_error_message(outcome.error()));
  switch (outcome->kind) {
    case ImportOutcome::Kind::Imported:
      return imported_result(std::move(path), *outcome->publication);
    case ImportOutcome::Kind::Conflict: {
      // conflict_result takes a plain string, so a missing message goes in as "" first. The next
      // line then puts the optional back, which keeps "no message" distinct from an empty one.
      ImportResult r = conflict_result(std::move(path), *outcome->publication, conflict_message.value_or(""));
      r.message = conflict_message;
      return r;
    }
    // History conflicts leave the switch for the final return, which relies on history_candidate
    // being set. The two kinds handled above rely on publication instead.
    case ImportOutcome::Kind::HistoryConflict:
      break;
  }
  return history_conflict_result(std::move(path), *outcome->history_candidate);
}

}  // namespace

LibraryResult<std::optional<PublicationSummary>> check_file_name_conflict(const AppState& state,
                                                                          std::string_view file_name) {
  ImportSession session(state);
  return check_file_name_conflict(session, file_name);
}

// The cloud catalogue is asked before the import, so a cloud conflict costs no hashing or copying.
// A local conflict is found by the import itself, and its message can be built only afterwards,
// because it names the existing title.
ImportResult import_book_path(ImportSession& session, const std::string& path,
                              const std::optional<std::string>& requested_type, bool overwrite_existing) {
  if (auto cloud = cloud_conflict(session, path, overwrite_existing, CLOUD_BOOK_EXISTS)) return std::move(*cloud);
  BookImportOptions options;
  options.overwrite_existing = overwrite_existing;
  auto outcome = import_book_file(session, path, requested_type, options);
  std::optional<std::string> message;
  if (outcome && outcome->kind == ImportOutcome::Kind::Conflict)
    message = local_conflict_message(LOCAL_BOOK_CONFLICT_PREFIX, *outcome->publication);
  return result_of(path, outcome, message);
}

ImportResult import_comic_path(ImportSession& session, const std::string& path, bool overwrite_existing) {
  if (auto cloud = cloud_conflict(session, path, overwrite_existing, CLOUD_COMIC_EXISTS)) return std::move(*cloud);
  const auto& import_comic = import_dependencies().import_comic;
  // The comic import is a replaceable function that starts out empty. Calling an empty
  // std::function would throw, so its absence becomes an ordinary failed result for this path.
  if (!import_comic) return failed_result(path, library_error_message(LibraryError::other(COMIC_IMPORT_UNAVAILABLE)));
  // The last two arguments are the history to restore, none here, and same_book, which is true: an
  // overwrite from this command counts as the same book.
  auto outcome = import_comic(session.state(), path, overwrite_existing, std::nullopt, true);
  std::optional<std::string> message;
  if (outcome && outcome->kind == ImportOutcome::Kind::Conflict)
    message = local_conflict_message(LOCAL_COMIC_CONFLICT_PREFIX, *outcome->publication);
  return result_of(path, outcome, message);
}

// Gives one result per path, in the order of `paths`. A path that fails or conflicts yields its
// own result and the loop goes on. Paths run one after another on a shared session, so a later
// path meets what an earlier one recorded: two files with the same name key in one batch can
// conflict with each other.
std::vector<ImportResult> import_book_paths(const AppState& state, const std::vector<std::string>& paths,
                                            const std::optional<std::string>& requested_type,
                                            bool overwrite_existing) {
  std::vector<ImportResult> results;
  results.reserve(paths.size());
  ImportSession session(state, ImportSession::Durability::SystemWriteBack);
  for (const auto& path : paths)
    results.push_back(import_book_path(session, path, requested_type, overwrite_existing));
  return results;
}

// The results carry an empty path, so the caller has to know which file it asked about. A local
// conflict comes back without a message, unlike in import_book_path, while a cloud conflict
// carries the usual text.
ImportResult import_file_checked(const AppState& state, const std::filesystem::path& path,
                                 const std::string& source_file_name, const std::string& publication_id,
                                 bool overwrite_existing, bool same_book,
                                 const std::optional<std::string>& restore_history_id) {
  if (!overwrite_existing) {
    auto cloud = check_file_name_conflict(state, source_file_name);
    if (cloud && *cloud) return conflict_result("", std::move(**cloud), CLOUD_BOOK_EXISTS);
  }
  // The fields are filled by position: history to restore, id to reuse, source name, overwrite,
  // same book. The reused id matters only when no publication is replaced and no history is
  // restored, since both of those bring their own id.
  BookImportOptions options{restore_history_id, publication_id, source_file_name, overwrite_existing, same_book};
  return result_of("", import_book_file(state, path, std::string("ebook"), options), std::nullopt);
}

ImportResult import_file_for_decision(const AppState& state, const std::filesystem::path& path,
                                      const std::string& source_file_name, const std::string& publication_type,
                                      const std::optional<std::string>& expected_publication_id) {
  std::string shown = path_text(path);
  // An expected id is the user's consent to overwrite that one publication. If the name now
  // belongs to another publication, or to none, or the lookup fails, the import is refused instead
  // of replacing something the user did not choose.
  if (expected_publication_id) {
    auto key = file_name_key(source_file_name);
    auto holder = key ? find_publication_by_file_name_key(state, *key)
                      : LibraryResult<std::optional<PublicationSummary>>(key.error());
    if (!holder || !*holder || (*holder)->id != *expected_publication_id)
      return failed_result(std::move(shown), LOCAL_BOOK_CHANGED);
  }
  // Overwriting is switched on exactly when an expected id was given and has passed the check
  // above. Without one, a same-named publication comes back as a conflict with the fixed
  // LOCAL_BOOK_EXISTS message.
  BookImportOptions options{std::nullopt, std::nullopt, source_file_name, expected_publication_id.has_value(), true};
  return result_of(std::move(shown), import_book_file(state, path, publication_type, options),
                   std::string(LOCAL_BOOK_EXISTS));
}

LibraryResult<PublicationSummary> import_downloaded_book_file(const AppState& state, const std::filesystem::path& path,
                                                              const std::string& source_file_name,
                                                              const std::string& publication_type,
                                                              const std::string& restore_history_id) {
  // No overwrite is allowed while restoring, so a local publication that holds the name normally
  // yields a conflict.
  BookImportOptions options{restore_history_id, std::nullopt, source_file_name, false, true};
  auto outcome = import_book_file(state, path, publication_type, options);
  if (!outcome) return outcome.error();
  // The caller expects a finished publication and has no way to pass on a question to the user, so
  // both conflict kinds turn into one error.
  if (outcome->kind != ImportOutcome::Kind::Imported) return LibraryError::other(RESTORED_STILL_CONFLICTS);
  return std::move(*outcome->publication);
}

}  // namespace brelm
