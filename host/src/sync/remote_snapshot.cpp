// Value reads of remote snapshots and the local-versus-remote time comparison.
#include "sync/remote_snapshot.hpp"

#include "platform/text.hpp"
#include "sync/sync_time.hpp"

namespace brelm {
namespace {

const boost::json::value* member(const boost::json::value& snapshot, std::string_view key) {
  const auto* object = snapshot.if_object();
  return object ? object->if_contains(key) : nullptr;
}

}  // namespace

std::optional<std::string> snapshot_text(const boost::json::value& snapshot, std::string_view key) {
  const auto* v = member(snapshot, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string text(v->get_string());
  if (trim_unicode_space(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> snapshot_integer(const boost::json::value& snapshot, std::string_view key) {
  const auto* v = member(snapshot, key);
  if (!v || !v->is_int64()) return std::nullopt;
  return v->get_int64();
}

bool snapshot_flag(const boost::json::value& snapshot, std::string_view key) {
  const auto* v = member(snapshot, key);
  return v && v->is_bool() && v->get_bool();
}

std::optional<std::int64_t> remote_occurred_at_millis(const boost::json::value& snapshot) {
  for (std::string_view key : {"metadataOccurredAt", "occurredAt", "readerUpdatedAt"}) {
    const auto* v = member(snapshot, key);
    if (!v) continue;
    if (v->is_int64()) return v->get_int64();
    if (v->is_string()) {
      if (auto ms = parse_timestamp_millis(std::string_view(v->get_string()))) return ms;
    }
  }
  return std::nullopt;
}

std::string activity_date_key(std::string_view activity_date) {
  return activity_date == "1970-01-01" ? std::string("LEGACY_UNDATED") : std::string(activity_date);
}

bool is_local_newer_than_remote(const std::optional<std::string>& local_time, const boost::json::value& snapshot) {
  if (!local_time) return false;
  auto local = parse_timestamp_millis(*local_time);
  if (!local || *local <= 0) return false;
  auto remote = remote_occurred_at_millis(snapshot);
  return !(remote && *remote > 0 && *remote >= *local);
}

}  // namespace brelm
