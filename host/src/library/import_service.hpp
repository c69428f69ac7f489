// The book import: one book file brought into the managed library as library/<content hash>/source.<ext> with its
// publication record, or a decision handed back (a same-named publication, a deleted history matched by name).
// Every road a book file takes into the library ends here: the import commands, the decision commands, the online
// import and the cloud download.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/library_database.hpp"
#include "db/new_publication.hpp"

namespace brelm {

inline constexpr const char* EBOOK_SHELF_ONLY = "书籍书架只接受 EPUB、TXT、PDF、MOBI、AZW、AZW3 或 FB2 文件";
inline constexpr const char* HISTORY_CHANGED = "待处理的历史资料已变化，请重新导入";
inline constexpr const char* EMPTY_BOOK_FILE = "书籍文件为空，无法导入";
inline constexpr const char* MANAGED_PATH_OUT_OF_BOUNDS = "托管文件路径越界";
inline constexpr const char* UNTITLED_CONTENT = "未命名内容";

struct BookFileInfo {
  std::string publication_type;  // "ebook" or "comic"
  std::string format;            // upper-case code
  std::string title;
  std::string author;  // empty when the file names none
  std::string mime_type;
};

struct BookImportOptions {
  std::optional<std::string> restore_history_id;
  std::optional<std::string> reuse_publication_id;
  std::optional<std::string> source_file_name;
  bool overwrite_existing = false;
  bool same_book = true;
  // The cloud publication the user answered is this same book: the import is bound to it, and a deleted history
  // that matches only by file name is restored without asking again when it was that cloud publication's.
  std::optional<std::string> same_book_cloud_id;
};

struct ImportOutcome {
  enum class Kind { Imported, Conflict, HistoryConflict };
  Kind kind = Kind::Imported;
  std::optional<PublicationSummary> publication;  // Imported: the new record; Conflict: the same-named one
  std::optional<ImportHistoryCandidate> history_candidate;  // HistoryConflict
};

// What the book import needs of its neighbours: the database writes of the record step, which run on the import's
// own transaction, and the comic import. `insert`, `update` and `merge_history` start as the library database's;
// `after_update` (the page note images of a replaced publication, after the commit) and `import_comic` are set once
// at start-up, and without `import_comic` a ZIP or CBZ file is refused with COMIC_IMPORT_UNAVAILABLE. Tests swap
// `insert` to make the record step fail.
inline constexpr const char* COMIC_IMPORT_UNAVAILABLE = "暂时无法导入漫画";
struct ImportDependencies {
  std::function<LibraryResult<void>(WriteTransaction&, const NewPublication&)> insert;
  std::function<LibraryResult<void>(WriteTransaction&, const AppState&, const NewPublication&, bool same_book)>
      update;
  std::function<LibraryResult<void>(WriteTransaction&, std::string_view publication_id)> merge_history;
  std::function<void(const AppState&, std::string_view publication_id)> after_update;
  // state, path, overwrite_existing, restore_history_id, same_book
  std::function<LibraryResult<ImportOutcome>(const AppState&, const std::filesystem::path&, bool,
                                             const std::optional<std::string>&, bool)>
      import_comic;
};
ImportDependencies& import_dependencies();

// The path's last component as text; `Other`(INVALID_SOURCE_FILE_NAME) without one.
LibraryResult<std::string> source_file_name(const std::filesystem::path& path);
// Trimmed, and cut before the first "(" or "（" that is not at the very start when something remains before it.
std::string clean_book_title(std::string_view text);
// Format by extension (".fb2.zip" by the whole name); `UnsupportedFormat` with the lower-cased extension.
LibraryResult<BookFileInfo> detect_book_file(const std::filesystem::path& path, std::string_view default_title);
// "fb2.zip" for a zipped FB2, else the lower-cased extension.
std::string storage_extension(const std::filesystem::path& path);

// The path under `root` as "/"-separated text; `Other`(MANAGED_PATH_OUT_OF_BOUNDS) outside it.
LibraryResult<std::string> relative_to_data_root(const std::filesystem::path& root, const std::filesystem::path& path);

// `requested_type`: "ebook", "comic" or none (either). ZIP and CBZ files go to the comic import unless an e-book was
// asked for (then they are refused with EBOOK_SHELF_ONLY).
LibraryResult<ImportOutcome> import_book_file(const AppState& state, const std::filesystem::path& path,
                                              const std::optional<std::string>& requested_type,
                                              const BookImportOptions& options);
// The same on a session's connection (a batch shares one).
class ImportSession;
LibraryResult<ImportOutcome> import_book_file(ImportSession& session, const std::filesystem::path& path,
                                              const std::optional<std::string>& requested_type,
                                              const BookImportOptions& options);

// After a replacing import: drops the old publication's cached content, the prepared folder when the record names
// another, and the old folder when no publication's file lies in it any more. Failures are ignored.
void cleanup_replaced_publication(const AppState& state, const PublicationSummary& old_summary,
                                  const PublicationSummary& new_summary, const std::filesystem::path& prepared_folder);

// Batches of the import commands: one result per path, in order; a failed path never stops the batch.
inline constexpr const char* CLOUD_BOOK_EXISTS = "当前账号云端已存在同名书籍";
inline constexpr const char* CLOUD_COMIC_EXISTS = "当前账号云端已存在同名漫画";
// Followed by the same-named publication's title and "》".
inline constexpr const char* LOCAL_BOOK_CONFLICT_PREFIX = "书架中已存在《";
inline constexpr const char* LOCAL_COMIC_CONFLICT_PREFIX = "漫画书架中已存在《";
inline constexpr const char* LOCAL_BOOK_CHANGED = "同名书籍已变化，请重新下载";
inline constexpr const char* LOCAL_BOOK_EXISTS = "本机存在同名书籍，需要先确认冲突";
inline constexpr const char* RESTORED_STILL_CONFLICTS = "云端书籍恢复后状态仍冲突";

// The cloud catalogue's publication with this file name, looked up only when no local publication has it.
LibraryResult<std::optional<PublicationSummary>> check_file_name_conflict(const AppState& state,
                                                                          std::string_view file_name);
ImportResult import_book_path(ImportSession& session, const std::string& path,
                              const std::optional<std::string>& requested_type, bool overwrite_existing);
// One comic source (folder, archive, image, or EPUB/PDF taken as a comic) as the comic branch of
// "import_comic_directories" answers it.
ImportResult import_comic_path(ImportSession& session, const std::string& path, bool overwrite_existing);
// A whole batch on one connection, leaving durability to the system's write-back (library/import_session.hpp).
std::vector<ImportResult> import_book_paths(const AppState& state, const std::vector<std::string>& paths,
                                            const std::optional<std::string>& requested_type,
                                            bool overwrite_existing);

// The online import: a staged file under the task's decisions. The result's path is always empty.
ImportResult import_file_checked(const AppState& state, const std::filesystem::path& path,
                                 const std::string& source_file_name, const std::string& publication_id,
                                 bool overwrite_existing, bool same_book,
                                 const std::optional<std::string>& restore_history_id);
// The cloud download: a downloaded file, replacing `expected_publication_id` when it still holds the name.
ImportResult import_file_for_decision(const AppState& state, const std::filesystem::path& path,
                                      const std::string& source_file_name, const std::string& publication_type,
                                      const std::optional<std::string>& expected_publication_id);
// The cloud download after a history answer: the same file again with that history restored. Blocking: call it
// on the blocking pool like the two above.
LibraryResult<PublicationSummary> import_downloaded_book_file(const AppState& state, const std::filesystem::path& path,
                                                              const std::string& source_file_name,
                                                              const std::string& publication_type,
                                                              const std::string& restore_history_id);

}  // namespace brelm
