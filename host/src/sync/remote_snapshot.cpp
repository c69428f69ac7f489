// Value reads of remote snapshots and the local-versus-remote time comparison.
#include "sync/remote_snapshot.hpp"

#include "platform/clock.hpp"
#include "platform/text.hpp"
#include "sync/sync_time.hpp"

namespace brelm {
namespace {

// Reads typed values from a snapshot of any shape: the readers share one lookup that gives null
// for a non-object or an absent key, so a wrong shape ends as none or false rather than an
// exception. The time comparison and the time text both draw on remote_occurred_at_millis, so they
// work from the same instant. The pointer returned here refers into the snapshot and must not
// outlive it.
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
    // An integer ends the search even at 0 or below, so callers test the sign themselves:
    // "metadataOccurredAt" 0 beside "occurredAt" 5000 gives 0. An unreadable text or another type
    // moves on to the next key.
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
  // With local 2000, remote 2000 gives false, remote 1999 gives true, and a missing or
  // non-positive remote time gives true.
  return !(remote && *remote > 0 && *remote >= *local);
}

std::string remote_occurred_at_text(const boost::json::value& snapshot) {
  constexpr const char* EPOCH_TEXT = "1970-01-01T00:00:00Z";
  const auto millis = remote_occurred_at_millis(snapshot);
  // Years outside 0000–9999 cannot be written as RFC 3339.
  constexpr std::int64_t LATEST_MILLIS = 253'402'300'799'999;
  constexpr std::int64_t EARLIEST_MILLIS = -62'167'219'200'000;
  // Both bounds are themselves still writable, hence the strict comparisons.
  if (!millis || *millis > LATEST_MILLIS || *millis < EARLIEST_MILLIS) return EPOCH_TEXT;
  return format_rfc3339_utc(SystemTime(std::chrono::milliseconds(*millis)));
}

}  // namespace brelm
