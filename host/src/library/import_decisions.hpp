// The user's answers to an import that met a same-named publication or the history of a deleted one: the import is
// repeated with the decision. The imports themselves are passed in (`DecisionImports`), so the decisions stay apart
// from how a book or a comic is imported; the library database parts of the decisions live here too.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/deleted_history.hpp"

namespace brelm {

inline constexpr const char* CONFLICT_CHOICE_INVALID = "同名书籍处理选择无效";
inline constexpr const char* SOURCE_FILE_NAME_INVALID = "来源文件名无效";
inline constexpr const char* CONFLICT_CHANGED = "同名书籍已变化，请重新导入";
inline constexpr const char* CONFLICT_TYPE_INVALID = "同名书籍类型无效";
inline constexpr const char* CONFLICT_STILL_PRESENT = "同名书籍处理后状态仍冲突";
inline constexpr const char* CONFLICT_TASK_FAILED = "同名书籍处理任务异常结束";
inline constexpr const char* READER_STATE_UNAVAILABLE = "阅读窗口状态暂时不可用";
inline constexpr const char* HISTORY_MISSING = "待恢复的历史资料不存在";
inline constexpr const char* HISTORY_CONFLICT_AFTER_DISCARD = "旧历史清理后仍存在导入冲突";
inline constexpr const char* HISTORY_CONFLICT_AFTER_RESTORE = "历史资料处理后仍存在导入冲突";
inline constexpr const char* CLOUD_RESTORE_FAILED_PREFIX = "本地资料已恢复，云端资料恢复失败：";

// What a decision asks of an import. `reuse_publication_id` is read by the book import only.
struct DecisionImportOptions {
  std::optional<std::string> restore_history_id;
  std::optional<std::string> reuse_publication_id;
  bool overwrite_existing = false;
  bool same_book = false;
  std::optional<std::string> same_book_cloud_id;  // the cloud publication answered "same book" (no "cloud:")
};

// The import's answer: only `Imported` carries the publication now in the library.
struct DecisionImportOutcome {
  enum class Kind { Imported, Conflict, HistoryConflict };
  Kind kind = Kind::Imported;
  PublicationSummary publication;
};

using DecisionImport = std::function<LibraryResult<DecisionImportOutcome>(
    const AppState&, const std::filesystem::path&, const DecisionImportOptions&)>;

// `book` stands for the book import with the requested type "ebook", `comic` for the comic import.
struct DecisionImports {
  DecisionImport book;
  DecisionImport comic;
};

// The history's cloud binding, `set_reset_reading_history` and `get_deleted_history_cloud_binding` are the
// library database's (db/deleted_history.hpp).

// --- file-name conflicts ---

// Refuses while the publication is the one shown in the reader window.
LibraryResult<void> ensure_not_open_in_reader(const AppState& state, const PublicationSummary& publication);

// relation "SAME_BOOK"/"DIFFERENT_BOOK", file choice "CURRENT"/"EXISTING", publication type "ebook"/"comic"; an
// existing id beginning with "cloud:" is an entry of the account's cloud catalogue.
LibraryResult<PublicationSummary> resolve_file_name_conflict(const AppState& state, const DecisionImports& imports,
                                                             const std::filesystem::path& path,
                                                             std::string_view publication_type,
                                                             std::string_view existing_publication_id,
                                                             std::string_view relation,
                                                             std::string_view file_choice);

// --- deleted-publication history ---

struct HistoryDecisionResult {
  PublicationSummary publication;
  DeletedHistoryCloudBinding binding;
};

// Removes the history of the deleted publication and of every other deleted copy of the same book, with the
// reading data kept for them; the binding of the chosen row. `HISTORY_MISSING` when the row is gone.
using DiscardDeletedHistory =
    std::function<LibraryResult<DeletedHistoryCloudBinding>(const AppState&, std::string_view publication_id)>;

// "comic" selects the comic import, any other type the book import; "DIFFERENT_BOOK" discards the old history
// (through `discard`) before importing, any other relation restores it into the new publication.
LibraryResult<HistoryDecisionResult> resolve_deleted_history_decision(const AppState& state,
                                                                      const DecisionImports& imports,
                                                                      const DiscardDeletedHistory& discard,
                                                                      const std::filesystem::path& path,
                                                                      std::string_view publication_id,
                                                                      std::string_view publication_type,
                                                                      std::string_view relation);

}  // namespace brelm
