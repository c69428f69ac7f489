// Import decisions (see import_decisions.hpp): file-name conflicts and the history of deleted publications.
#include "library/import_decisions.hpp"

#include "db/import_lookups.hpp"
#include "db/library_database.hpp"
#include "formats/file_name_key.hpp"

namespace brelm {
namespace {

using Kind = DecisionImportOutcome::Kind;

// Taking substr from position 0 is valid for ids shorter than six characters too; they simply
// compare unequal.
bool starts_with_cloud(std::string_view id) { return id.substr(0, 6) == "cloud:"; }

// The file name as the import records it: the last component of the path.
LibraryResult<std::string> key_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return LibraryError::other(SOURCE_FILE_NAME_INVALID);
  // A key that cannot be built and an empty key get the same answer as a bad name, so callers see
  // a single error for an unusable source file.
  auto key = file_name_key(name);
  if (!key || key->empty()) return LibraryError::other(SOURCE_FILE_NAME_INVALID);
  return *key;
}

// Reduces an import's answer to a publication or an error. After the user has decided, another
// conflict is no longer a question but a failure, and `conflict` is the text for it.
LibraryResult<PublicationSummary> imported_or(LibraryResult<DecisionImportOutcome> outcome, const char* conflict) {
  if (!outcome) return outcome.error();
  if (outcome->kind != Kind::Imported) return LibraryError::other(conflict);
  return std::move(outcome->publication);
}

}  // namespace

LibraryResult<void> ensure_not_open_in_reader(const AppState& state, const PublicationSummary& publication) {
  // The lock never poisons (Guarded), so READER_STATE_UNAVAILABLE cannot arise here.
  auto current = state.current_reader_publication->lock();
  // An empty optional means the reader shows nothing, so no publication is blocked.
  if (*current && **current == publication.id)
    return LibraryError::other("请先关闭《" + publication.title + "》的阅读窗口，再覆盖导入");
  return {};
}

LibraryResult<PublicationSummary> resolve_file_name_conflict(const AppState& state, const DecisionImports& imports,
                                                             const std::filesystem::path& path,
                                                             std::string_view publication_type,
                                                             std::string_view existing_publication_id,
                                                             std::string_view relation,
                                                             std::string_view file_choice) {
  // Both answers are checked before anything is looked up or imported, so an unknown value cannot
  // fall through to a default such as overwriting.
  if ((relation != "SAME_BOOK" && relation != "DIFFERENT_BOOK") ||
      (file_choice != "EXISTING" && file_choice != "CURRENT"))
    return LibraryError::other(CONFLICT_CHOICE_INVALID);
  auto key = key_of(path);
  if (!key) return key.error();
  const bool cloud = starts_with_cloud(existing_publication_id);
  auto found = cloud ? find_cloud_publication_by_file_name_key(state, *key)
                     : find_publication_by_file_name_key(state, *key);
  if (!found) return found.error();
  // The conflict is looked up afresh, because the library may have changed while the user was
  // deciding. The ids are compared whole, so for a cloud entry the "cloud:" prefix is part of the
  // comparison.
  if (!*found || (*found)->id != existing_publication_id) return LibraryError::other(CONFLICT_CHANGED);
  // Keeping the existing publication ends here: nothing is imported and the relation has no
  // effect.
  if (file_choice == "EXISTING") return std::move(**found);
  if (!cloud)
    if (auto open = ensure_not_open_in_reader(state, **found); !open) return open.error();
  DecisionImportOptions options;
  // Just a local publication is overwritten. A cloud entry has no local record under this name to
  // replace, so its file is imported without overwriting.
  options.overwrite_existing = !cloud;
  options.same_book = relation == "SAME_BOOK";
  // The user has said which cloud publication this file is: the import becomes that one, whatever its content.
  if (cloud && options.same_book) options.same_book_cloud_id = std::string(existing_publication_id.substr(6));
  // A null pointer means the type is neither "comic" nor "ebook", while a pointer to an empty
  // function means the import was not supplied. The two cases get different errors below.
  const DecisionImport* import = publication_type == "comic"   ? &imports.comic
                                 : publication_type == "ebook" ? &imports.book
                                                               : nullptr;
  if (!import) return LibraryError::other(CONFLICT_TYPE_INVALID);
  if (!*import) return LibraryError::other(CONFLICT_TASK_FAILED);
  auto imported = imported_or((*import)(state, path, options), CONFLICT_STILL_PRESENT);
  if (!imported) return imported.error();
  // A local publication's flag was set by the overwrite itself. For a cloud one this write also records the
  // publication's change, which tells the cloud record of the file now used.
  if (cloud)
    if (auto flagged = set_reset_reading_history(state, imported->id, relation == "DIFFERENT_BOOK"); !flagged)
      return flagged.error();
  return imported;
}

LibraryResult<HistoryDecisionResult> resolve_deleted_history_decision(const AppState& state,
                                                                      const DecisionImports& imports,
                                                                      const DiscardDeletedHistory& discard,
                                                                      const std::filesystem::path& path,
                                                                      std::string_view publication_id,
                                                                      std::string_view publication_type,
                                                                      std::string_view relation) {
  const bool comic = publication_type == "comic";
  // Bound by reference, so the function object is not copied. Whatever is not "comic" selects the
  // book import; no type is refused here.
  const DecisionImport& import = comic ? imports.comic : imports.book;
  if (!import) return LibraryError::other(CONFLICT_TASK_FAILED);
  DecisionImportOptions options;
  if (relation == "DIFFERENT_BOOK") {
    if (!discard) return LibraryError::other(CONFLICT_TASK_FAILED);
    // The old history goes first, because the import would otherwise find it as a candidate and
    // could answer with the same history conflict again. The cloud binding has to be taken from
    // this call, as the row it came from is removed by it.
    auto binding = discard(state, publication_id);
    if (!binding) return binding.error();
    // The comic import always gives a new id; a book takes the deleted publication's place.
    if (!comic) options.reuse_publication_id = std::string(publication_id);
    auto imported = imported_or(import(state, path, options), HISTORY_CONFLICT_AFTER_DISCARD);
    if (!imported) return imported.error();
    if (auto flagged = set_reset_reading_history(state, imported->id, true); !flagged) return flagged.error();
    return HistoryDecisionResult{std::move(*imported), std::move(*binding)};
  }
  // The binding is read before the import, since the book import merges this history into the new
  // publication. A failed read stops the decision before anything is imported.
  auto binding = get_deleted_history_cloud_binding(state, publication_id);
  if (!binding) return binding.error();
  // The import restores this history only if its own lookup still finds the same deleted
  // publication; otherwise it fails and that error is returned.
  options.restore_history_id = std::string(publication_id);
  options.same_book = true;
  auto imported = imported_or(import(state, path, options), HISTORY_CONFLICT_AFTER_RESTORE);
  if (!imported) return imported.error();
  return HistoryDecisionResult{std::move(*imported), std::move(*binding)};
}

}  // namespace brelm
