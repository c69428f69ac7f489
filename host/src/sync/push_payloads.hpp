// What an outbox event becomes on the wire, per local entity type: the server kind, the id the server knows the
// entity by (cloud ids of publications, shelves and notes, never local ids) and the payload built from the entity's
// current local rows. Runs inside the batch's transaction; the only writes are new entity bindings and the
// attachment binding that marks a note's image for upload.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "sync/outbox_events.hpp"

namespace brelm {

inline constexpr const char* PREFERENCE_ENTITY_ID = "00000000-0000-4000-8000-000000000001";
inline constexpr const char* LOCAL_ENTITY_TYPE_INVALID_TEXT = "本地同步实体类型无效";
inline constexpr const char* PUBLICATION_NOT_BOUND_TEXT = "作品尚未建立云绑定";
inline constexpr const char* RELATION_ID_INVALID_TEXT = "本地目录关系标识无效";
inline constexpr const char* RELATION_NOT_BOUND_TEXT = "目录关系作品尚未绑定";
inline constexpr const char* PROGRESS_NOT_BOUND_TEXT = "进度作品尚未绑定";
inline constexpr const char* PROGRESS_TIME_MISSING_TEXT = "进度缺少真实阅读时间";
inline constexpr const char* ANNOTATION_NOT_BOUND_TEXT = "标注作品尚未绑定";
inline constexpr const char* STATISTIC_NOT_BOUND_TEXT = "统计作品尚未绑定";
inline constexpr const char* LOCAL_PREFERENCE_INVALID_TEXT = "LOCAL_PREFERENCE_INVALID";

struct PushResolution {
  std::string server_kind;  // "PUBLICATION", "SHELF", "RELATION", "PROGRESS", "ANNOTATION", "ACTIVITY", "PREFERENCE"
  std::string server_entity_id;
  boost::json::value payload;  // null for a note whose payload is already frozen (it is not read then)
};

// `has_frozen_payload` spares the note read (and the image upload mark) of an "annotation" event whose payload was
// frozen earlier; every other check still runs.
LibraryResult<PushResolution> resolve_push_entity(LibraryDatabase& db, std::string_view account_id,
                                                  const OutboxEvent& event, bool has_frozen_payload);

}  // namespace brelm
