// The user's (or the automatic pass's) settlement of one pending sync conflict, one member per kind. Every member
// checks its resolution word before it touches the database, then works in one transaction of its own: taking the
// remote side applies it at once and closes the entity's conflicts; keeping the local side records an outbox
// event whose id the conflict keeps until the server acknowledges it (a position the server already acknowledged
// from a later push of this device is not sent again: the conflicts close). "AUTO" lets the newer side win and never
// fails on a local change that is still on its way (the conflict simply waits).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "sync/account_switched.hpp"

namespace brelm {

inline constexpr const char* SYNC_PENDING_BEFORE_RESOLUTION_TEXT = "SYNC_PENDING_BEFORE_RESOLUTION";
inline constexpr const char* PROGRESS_RESOLUTION_INVALID_TEXT = "进度候选处理方式无效";
inline constexpr const char* PROGRESS_CONFLICT_MISSING_TEXT = "进度候选不存在或已处理";
inline constexpr const char* PROGRESS_CONFLICT_WRONG_KIND_TEXT = "只有进度候选可选择跳转位置";
inline constexpr const char* LOCAL_PUBLICATION_MISSING_TEXT = "本机作品不存在";
inline constexpr const char* ANNOTATION_RESOLUTION_INVALID_TEXT = "标注冲突处理方式无效";
inline constexpr const char* MERGED_NOTE_TOO_LONG_TEXT = "合并后的笔记内容过长";
inline constexpr const char* ANNOTATION_CONFLICT_MISSING_TEXT = "标注冲突不存在或已处理";
inline constexpr const char* ANNOTATION_CONFLICT_WRONG_KIND_TEXT = "只有标注冲突可在此合并";
inline constexpr const char* LOCAL_ANNOTATION_MISSING_TEXT = "本机标注副本不存在";
inline constexpr std::size_t MERGED_NOTE_MAX_CHARACTERS = 20'000;

// ACCOUNT_SWITCHED_KEY unless the account is still the signed-in one (caller's connection).
LibraryResult<void> is_account_active(LibraryDatabase& db, std::string_view account_id);

// "LOCAL", "REMOTE" or "AUTO".
LibraryResult<void> resolve_progress_conflict(const AppState& state, std::string_view account_id,
                                              std::string_view conflict_id, std::string_view resolution);
// "LOCAL", "REMOTE", "MERGE" (with `merged_text`, at most 20,000 characters) or "AUTO".
LibraryResult<void> resolve_annotation_conflict(const AppState& state, std::string_view account_id,
                                                std::string_view conflict_id, std::string_view resolution,
                                                const std::optional<std::string>& merged_text);

}  // namespace brelm

namespace brelm {

inline constexpr const char* SYNC_CONFLICT_UNSUPPORTED_TEXT = "SYNC_CONFLICT_UNSUPPORTED";
inline constexpr const char* SYNC_CONFLICT_IDENTITY_CHANGED_TEXT = "SYNC_CONFLICT_IDENTITY_CHANGED";

// A push conflict of a publication's catalogue data: "LOCAL", "REMOTE" or "AUTO".
LibraryResult<void> resolve_publication_conflict(const AppState& state, std::string_view account_id,
                                                 std::string_view conflict_id, std::string_view resolution);
// The synced preference document: the conflict's remote document merged again field by field (the later clock of
// each field wins). There is nothing to choose.
LibraryResult<void> resolve_preference_conflict(const AppState& state, std::string_view account_id,
                                                std::string_view conflict_id);

}  // namespace brelm
