// Importing one comic source (a folder of images, a ZIP/CBZ or RAR/CBR archive, a single image) into the managed
// library: scan, one package per volume in a staging folder, manifest and fingerprint, the same-name and deleted
// history decisions, then the commit that moves the packages into library/<content hash> and records the
// publication. EPUB and PDF files chosen as comics are handed to the book import unchanged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/library_database.hpp"
#include "db/new_publication.hpp"
#include "library/import_service.hpp"  // HISTORY_CHANGED, shared with the book import

namespace brelm {

// What an import of one path comes to when it does not fail.
struct ComicImportOutcome {
  enum class Kind { Imported, Conflict, HistoryConflict };
  Kind kind = Kind::Imported;
  std::optional<PublicationSummary> publication;         // Imported: the new record; Conflict: the same-named one
  std::optional<ImportHistoryCandidate> history_candidate;  // HistoryConflict only
};

struct ComicImportOptions {
  bool overwrite_existing = false;
  std::optional<std::string> restore_history_id;
  bool same_book = true;  // false erases the replaced publication's reading history
  std::optional<std::string> same_book_cloud_id;  // as the book import's option of that name
};

// The writes and neighbours that the comic import uses but does not own. Each may be empty; what an empty one
// means is said beside it. The book import is called before the import lock is taken (it takes it itself); the
// others run while this import holds `import_lock()` and must not take it again. The overwrite and the merge run on
// the import's own write transaction, so the comic is recorded with its restored history or not at all.
struct ComicImportServices {
  // The book import with the requested publication type "comic" (EPUB and PDF chosen as comics). Empty: such a
  // file is refused as an unsupported format.
  std::function<LibraryResult<ComicImportOutcome>(const std::filesystem::path&, const ComicImportOptions&)>
      import_book_as_comic;
  // Overwrites the replaced publication's record (same id, creation time kept). Empty: a replacement fails before
  // anything is written.
  std::function<LibraryResult<void>(WriteTransaction&, const AppState&, const NewPublication&, bool same_book)>
      update_reimported_publication;
  // After a committed overwrite (the page note images follow the new pages). Empty: nothing.
  std::function<void(const AppState&, const std::string& publication_id)> after_update;
  // Merges the deleted publication's history into the publication restored under its id. Empty: a restore fails,
  // as a failed merge does, and nothing is recorded.
  std::function<LibraryResult<void>(WriteTransaction&, const std::string& publication_id)> merge_deleted_history;
  // After a replacement: drops the old cached content and removes the old folder when nothing refers to it.
  // Empty: the old folder stays.
  std::function<void(const AppState&, const PublicationSummary& replaced, const PublicationSummary& now)>
      cleanup_replaced_publication;
};

// The neighbours as the running app fills them in for an import into `state`'s library: set once at start-up with
// the import dependencies, for the callers below the composition root (the cloud's comic install). Unset, such a
// caller passes none, as a test that wires nothing does.
using ComicImportServicesOf = std::function<ComicImportServices(const AppState& state)>;
ComicImportServicesOf& app_comic_import_services();

inline constexpr const char* COMIC_DIRECTORY_MIME = "application/x-directory-comic";

// Runs on the blocking pool; one source per call.
LibraryResult<ComicImportOutcome> import_comic(const AppState& state, const std::filesystem::path& source,
                                               const ComicImportOptions& options,
                                               const ComicImportServices& services);

// The title of a source from its whole file name (an archive's extension included): white space trimmed, cut
// before the first "（" or "(" that does not open the name.
std::string clean_comic_title(std::string_view file_name);

// `path` relative to `base` with "/" separators; `MissingFile` when it does not lie inside `base`.
LibraryResult<std::string> relative_library_path(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace brelm
