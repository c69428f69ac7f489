// Reader notes and highlights in `reader_note`: the checked save of one note sent by the web interface (with the
// page image of a page note), the listing of live notes with their cover and image files resolved, and the soft
// delete. Every change is recorded for sync as an "annotation" inside the writing transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/notes_records.hpp"
#include "db/note_images.hpp"
#include "db/sync_change_hooks.hpp"

namespace boost::json {
class value;
}

namespace brelm {

inline constexpr const char* NOTE_DATA_INVALID = "笔记数据无效";
inline constexpr const char* NOTE_TOO_LONG = "笔记内容超过允许长度";
inline constexpr const char* NOTE_LOCATOR_INVALID = "笔记定位信息无效";
inline constexpr const char* NOTE_TAGS_LIMIT = "每条笔记最多包含 8 个标签，每个标签最多 24 个字符";
inline constexpr const char* NOTE_TAGS_INVALID = "笔记标签无效";
inline constexpr const char* NOTE_PUBLICATION_MISSING = "阅读内容不存在";
inline constexpr const char* NOTE_ID_CONFLICT = "笔记编号冲突";
inline constexpr const char* NOTE_LOCATOR_RELOCATION = "笔记定位信息缺少跨设备必需字段";
inline constexpr const char* NOTE_SAVE_FAILED = "笔记保存失败";

inline constexpr std::size_t MAX_NOTE_TAGS = 8;
inline constexpr std::size_t MAX_NOTE_TAG_CHARS = 24;
inline constexpr std::size_t MAX_NOTE_LOCATOR_BYTES = 16000;

// The body of "save_reader_note": returns the note as the listing shows it.
LibraryResult<ReaderNote> save_note(const AppState& state, const SaveReaderNoteInput& input,
                                    const NotePageSources& sources = {}, const SyncChangeHooks& hooks = {});

// The body of "list_reader_notes": live notes of one publication or of all, most recently changed first.
LibraryResult<std::vector<ReaderNote>> query_notes(const AppState& state,
                                                   const std::optional<std::string>& publication_id);

// The body of "delete_reader_note": an unknown id is no error.
LibraryResult<void> soft_delete_note(const AppState& state, std::string_view note_id,
                                     const SyncChangeHooks& hooks = {});

// Trimmed, empty ones dropped, case-insensitive repeats dropped (the first form wins), order kept.
LibraryResult<std::vector<std::string>> normalize_note_tags(const std::vector<std::string>& tags);

// "pageIndex" of a locator object when it is a JSON integer of 0 or more written without fraction or exponent.
std::optional<std::uint64_t> locator_page_index(const boost::json::value& locator);

}  // namespace brelm
