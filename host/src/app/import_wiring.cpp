/*
 * Fills the function slots through which the book import, the comic import and the decision
 * commands reach each other and the database, so none of them includes the others. The book and
 * comic imports point at each other: a comic handed to the book import goes to import_comic, and
 * an EPUB or PDF handed to the comic import comes back through import_book_file. Every slot takes
 * the AppState it works on or holds a copy. Overwrite and history merge run inside the caller's
 * transaction, while note images and cached content are dealt with outside it.
 */
#include "app/import_wiring.hpp"

#include "app/note_page_sources.hpp"
#include "cloud/cloud_catalogue.hpp"
#include "commands/command_helpers.hpp"
#include "content/content_cache.hpp"
#include "db/deleted_history.hpp"
#include "db/reimport_overwrite.hpp"
#include "library/import_service.hpp"
#include "platform/files.hpp"
#include "reader_api/reader_api_client.hpp"
#include "sync/remote_change_dispatch.hpp"

namespace brelm {
namespace {

// Works in the caller's transaction and commits nothing itself, so a failure returned here leaves
// the caller free to roll back the whole import.
LibraryResult<void> overwrite(WriteTransaction& tx, const AppState& state, const NewPublication& record,
                              bool same_book) {
  return update_reimported_publication_in(tx, state, record, same_book);
}

// The page note images of a replaced publication follow its new pages once the overwrite is committed.
void refresh_note_images(const AppState& state, std::string_view publication_id) {
  refresh_reimported_note_images(state, publication_id, note_page_sources());
}

// Remote changes that arrived for the book's cloud copy while it was deleted here land with its history, in the
// import's transaction.
LibraryResult<void> apply_deferred_for_history(WriteTransaction& tx, std::string_view account_id,
                                               std::string_view cloud_id) {
  return apply_deferred_staged_changes(tx.connection(), account_id, cloud_id);
}

// Merges the deleted history and, through the callback, the deferred cloud changes in one
// transaction, so they are stored together or not at all. The merge's own result value is dropped
// because the slot reports only success or the error.
LibraryResult<void> merge_history(WriteTransaction& tx, std::string_view publication_id) {
  auto merged = merge_deleted_history_in(tx, publication_id, apply_deferred_for_history);
  if (!merged) return merged.error();
  return {};
}

// Carries an outcome across the border between the two imports, whose outcome types are distinct
// but have the same three members. `from` is taken by value so its strings can be moved out.
template <class From, class To>
To same_outcome(From from) {
  To to;
  // The kind crosses by its number: an enumerator with value 1 becomes whatever has value 1 in the
  // other enum. Both Kind enums must therefore list the same cases in the same order; a case
  // inserted in one alone still compiles and changes the meaning.
  to.kind = static_cast<typename To::Kind>(from.kind);
  to.publication = std::move(from.publication);
  to.history_candidate = std::move(from.history_candidate);
  return to;
}

}  // namespace

// Builds a fresh set for one library. The book hook below captures `state` by value because it is
// not given one when called and may run after the caller's reference has ended.
ComicImportServices comic_import_services(const AppState& state) {
  ComicImportServices services;
  // EPUB and PDF files chosen as comics go back to the book import as comics.
  services.import_book_as_comic = [state](const std::filesystem::path& p,
                                          const ComicImportOptions& o) -> LibraryResult<ComicImportOutcome> {
    BookImportOptions options;
    options.overwrite_existing = o.overwrite_existing;
    options.restore_history_id = o.restore_history_id;
    options.same_book = o.same_book;
    options.same_book_cloud_id = o.same_book_cloud_id;
    auto outcome = import_book_file(state, p, std::string("comic"), options);
    if (!outcome) return outcome.error();
    return same_outcome<ImportOutcome, ComicImportOutcome>(std::move(*outcome));
  };
  services.update_reimported_publication = overwrite;
  services.after_update = [](const AppState& s, const std::string& id) { refresh_note_images(s, id); };
  services.merge_deleted_history = [](WriteTransaction& tx, const std::string& id) { return merge_history(tx, id); };
  services.cleanup_replaced_publication = [](const AppState& s, const PublicationSummary& replaced,
                                             const PublicationSummary& now) {
    // Cached content is keyed by publication id, so the replaced id's entry is dropped before its
    // files are cleaned up.
    remove_cached_content(s, replaced.id);
    // The third argument is the folder of the new copy: for a source path ending in
    // "library/b2/book.cbz" it is the path ending in "library/b2".
    cleanup_replaced_publication(s, replaced, now, std::filesystem::path(now.source_path).parent_path());
  };
  return services;
}

namespace {

// A decision repeats an import of a path from the page: like the import commands, it reads only paths inside the
// data root or handed over by the user.
bool may_read(const AppState& state, const std::filesystem::path& path) {
  return may_read_user_path(state, is_path_granted_by_user, path);
}

}  // namespace

// The hooks capture nothing and receive the state on each call, so one set serves whichever
// library the command runs on.
ImportDecisionServices import_decision_services() {
  ImportDecisionServices services;
  services.imports.book = [](const AppState& state, const std::filesystem::path& path,
                             const DecisionImportOptions& o) -> LibraryResult<DecisionImportOutcome> {
    // Checked before the import touches the path. A refused path gets the same answer as a file
    // that is not there.
    if (!may_read(state, path)) return LibraryError::missing_file();
    // Filled by position, so the values must follow the declaration order of BookImportOptions.
    // That order differs from the comic options below, which begin with overwrite_existing.
    BookImportOptions options{o.restore_history_id, o.reuse_publication_id, std::nullopt, o.overwrite_existing,
                              o.same_book, o.same_book_cloud_id};
    auto outcome = import_book_file(state, path, std::string("ebook"), options);
    if (!outcome) return outcome.error();
    DecisionImportOutcome out;
    // Converted by number again, so this third Kind enum must keep the same order as the import's.
    // Only the kind and the publication are passed on; a history candidate is not.
    out.kind = static_cast<DecisionImportOutcome::Kind>(outcome->kind);
    if (outcome->publication) out.publication = std::move(*outcome->publication);
    return out;
  };
  services.imports.comic = [](const AppState& state, const std::filesystem::path& path,
                              const DecisionImportOptions& o) -> LibraryResult<DecisionImportOutcome> {
    if (!may_read(state, path)) return LibraryError::missing_file();
    auto outcome = import_comic(state, path, {o.overwrite_existing, o.restore_history_id, o.same_book,
                                              o.same_book_cloud_id},
                                comic_import_services(state));
    if (!outcome) return outcome.error();
    DecisionImportOutcome out;
    out.kind = static_cast<DecisionImportOutcome::Kind>(outcome->kind);
    if (outcome->publication) out.publication = std::move(*outcome->publication);
    return out;
  };
  services.discard_deleted_history = [](const AppState& s, std::string_view id) {
    return discard_deleted_history(s, id);
  };
  // A book brought back from its deleted history takes its cloud copy out of the cloud trash too.
  services.restore_cloud_publication = [](const AppState& s, std::string_view account_id, std::string_view cloud_id,
                                          std::string_view local_id) {
    // The token store and the server's base URL are looked up at each call, not when the services
    // are built.
    return restore_cloud_publication(s, system_account_token_store(), configured_reader_api_base_url(), account_id,
                                     cloud_id, local_id);
  };
  return services;
}

void wire_import_services() {
  // Stores the function itself, not a result: the services belong to one AppState, and none exists
  // yet at wiring time.
  app_comic_import_services() = comic_import_services;
  ImportDependencies& deps = import_dependencies();
  deps.after_update = refresh_note_images;
  deps.merge_history = merge_history;
  deps.import_comic = [](const AppState& state, const std::filesystem::path& path, bool overwrite_existing,
                         const std::optional<std::string>& restore_history_id,
                         bool same_book) -> LibraryResult<ImportOutcome> {
    // Only three options are given; the fourth, same_book_cloud_id, keeps its default, as this
    // hook has no parameter for it.
    auto outcome = import_comic(state, path, {overwrite_existing, restore_history_id, same_book},
                                comic_import_services(state));
    if (!outcome) return outcome.error();
    return same_outcome<ComicImportOutcome, ImportOutcome>(std::move(*outcome));
  };
}

}  // namespace brelm
