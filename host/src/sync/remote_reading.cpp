// Pulled reading positions and reading-time components: the cloud reading projection, the local position or the
// deleted-publication history, conflict candidates where the local position has a claim, and the statistics rebuild.
#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "platform/clock.hpp"
#include "sync/applier_rows.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/statistics_rebuild.hpp"
#include "sync/sync_conflicts.hpp"
#include "sync/sync_staging.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Null for a snapshot that is not an object as well as for a missing key. A key that is present
// with a JSON null gives a pointer to that null, so callers that care must test the value too.
const json::value* reading_member(const json::value& snapshot, std::string_view key) {
  const auto* object = snapshot.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// Accepts each of the JSON number forms, because a whole position such as 1 is parsed as an
// integer and not as a double. A number written as text, "0.5", counts as absent.
std::optional<double> snapshot_number(const json::value& snapshot, std::string_view key) {
  const auto* v = reading_member(snapshot, key);
  if (!v || !(v->is_int64() || v->is_uint64() || v->is_double())) return std::nullopt;
  return v->to_number<double>();
}

// Two forms mean deletion: the operation in any letter case, or a tombstone flag in the snapshot
// of a change with some other operation.
bool is_progress_deletion(const RemoteChange& change) {
  std::string op = change.operation;
  std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return op == "delete" || snapshot_flag(change.snapshot, "tombstone");
}

LibraryResult<void> upsert_progress_projection(LibraryDatabase& db, std::string_view account_id,
                                               const RemoteChange& change, bool deleted) {
  std::optional<double> progression;
  std::optional<std::string> progress_time;
  // A deletion leaves both values empty, so the upsert clears the cloud position. The row itself
  // stays, and so does its last_read_at, which apply_remote_activity maintains and this statement
  // does not name.
  if (!deleted) {
    progression = snapshot_number(change.snapshot, "progression");
    progress_time = snapshot_text(change.snapshot, "occurredAt");
  }
  auto written = db.execute(
      "INSERT INTO reader_cloud_reading_projection (account_id, cloud_publication_id, progression, "
      "progress_updated_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (account_id, cloud_publication_id) "
      "DO UPDATE SET progression = excluded.progression, progress_updated_at = excluded.progress_updated_at, "
      "updated_at = excluded.updated_at",
      account_id, change.entity_id, progression, progress_time, now_rfc3339_utc());
  if (!written) return written.error();
  return {};
}

// The position of a publication that has no local copy goes to its deleted-publication history, where an import
// of the same book picks it up again; a newer or unsent position there is kept unless the change is forced.
LibraryResult<void> write_history_progress(LibraryDatabase& db, std::string_view account_id,
                                           const RemoteChange& change, bool deleted, bool force) {
  // The write below is a plain UPDATE: without a history row for this cloud publication nothing is
  // stored and the call still succeeds. For a deletion the locator and progression stay empty and
  // clear the stored position.
  std::optional<std::string> locator;
  std::optional<double> progression;
  if (!deleted) {
    if (const auto* l = reading_member(change.snapshot, "locator")) locator = json::serialize(*l);
    progression = snapshot_number(change.snapshot, "progression");
  }
  // julianday compares moments, not texts: 12:00+02:00 is earlier than 11:00Z although its text
  // sorts later. A history row without a time counts as 0 and gives way, and equal times take the
  // pulled position. Force skips both the time test and the outbox test.
  auto written = db.execute(
      "UPDATE reader_deleted_publication_history AS h SET progress_device_id = ?3, progress_locator_json = ?4, "
      "progress_progression = ?5, progress_revision = ?6, progress_updated_at = ?7 WHERE h.account_id = ?1 "
      "AND h.cloud_publication_id = ?2 AND (?8 OR (COALESCE(julianday(h.progress_updated_at), 0) <= julianday(?7) "
      "AND NOT EXISTS (SELECT 1 FROM reader_sync_outbox o WHERE o.account_id = ?1 "
      "AND o.entity_type = 'reading_progress' AND o.entity_id = h.publication_id AND o.status = 'PENDING')))",
      account_id, change.entity_id, snapshot_text(change.snapshot, "deviceId").value_or(DEFAULT_PROGRESS_DEVICE),
      locator, progression, change.entity_version, remote_occurred_at_text(change.snapshot), force);
  if (!written) return written.error();
  return {};
}

// Chooses between three outcomes for a book that exists here: a differing position may be held as
// a conflict, an equal but older one is dropped, and the rest is written or deleted. Force goes
// straight to the last.
LibraryResult<void> apply_bound_progress(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                         const std::string& publication_id,
                                         const std::optional<std::string>& open_publication, bool force, bool deleted) {
  const json::value* remote_locator_member = reading_member(change.snapshot, "locator");
  const json::value remote_locator = remote_locator_member ? *remote_locator_member : json::value(nullptr);
  // The position is a fraction of the book: 1.2 is stored as 1.0, and a missing value as 0.0.
  const double remote_progression = std::clamp(snapshot_number(change.snapshot, "progression").value_or(0.0), 0.0, 1.0);

  auto local = load_local_progress_row(db, publication_id);
  if (!local) return local.error();
  // Starts as true so that a book without a local position counts as different; it can then still
  // become a candidate when the book is open or has a pending claim.
  bool differs = true;
  if (*local) {
    auto parsed = parse_json_strict((*local)->locator_json);
    // A stored locator that cannot be parsed counts as different. Locators compare as JSON values,
    // so key order does not matter. The tolerance absorbs rounding alone: 0.1 + 0.2 against 0.3 is
    // equal, 0.42 against 0.421 is not.
    differs = !parsed || *parsed != remote_locator ||
              std::fabs((*local)->progression - remote_progression) > std::numeric_limits<double>::epsilon();
  }
  const bool local_newer =
      *local && is_local_newer_than_remote(std::optional<std::string>((*local)->updated_at), change.snapshot);

  if (differs && !force) {
    std::optional<const char*> kind;
    // The open book is tested first, because moving its stored position under the reader needs a
    // decision even when no local change is pending. With no book open the comparison is false.
    if (open_publication == std::optional<std::string>(publication_id)) {
      kind = "ACTIVE_READER_CANDIDATE";
    } else {
      // A differing position is held back if a local change or conflict is still pending, or if
      // the local row is newer. With neither, the pulled position replaces the local one without
      // asking.
      auto claim = has_pending_progress_change_or_conflict(db, account_id, publication_id, change.entity_id);
      if (!claim) return claim.error();
      if (*claim || local_newer) kind = "REMOTE_PROGRESS_CANDIDATE";
    }
    if (kind) {
      std::optional<json::value> local_side;
      if (*local) local_side = local_progress_snapshot(**local);
      // Ends here with the local position untouched. The conflict is filed under the cloud id,
      // unlike publication conflicts, which use the local id.
      return record_sync_conflict(db, account_id, "PROGRESS", change.entity_id, *kind,
                                  ConflictInput{change.server_seq, std::move(local_side), change.snapshot});
    }
  }
  // Both sides agree on the place, so writing would just replace the later local time with an
  // older one. When the local row is not newer, the write goes on and takes over the device,
  // revision and time.
  if (!differs && !force && local_newer) return {};

  // Must come before the locator check, since a deletion may arrive without a locator.
  if (deleted) {
    auto removed = db.execute("DELETE FROM reading_progress WHERE publication_id = ?1", publication_id);
    if (!removed) return removed.error();
    return {};
  }
  // A position without a locator cannot be opened, so it is reported as an error instead of
  // replacing a usable row.
  if (remote_locator.is_null()) return LibraryError::other(REMOTE_PROGRESS_LOCATOR_MISSING_TEXT);
  auto written = db.execute(
      "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, revision, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (publication_id) DO UPDATE SET device_id = excluded.device_id, "
      "locator_json = excluded.locator_json, progression = excluded.progression, revision = excluded.revision, "
      "updated_at = excluded.updated_at",
      publication_id, snapshot_text(change.snapshot, "deviceId").value_or(DEFAULT_PROGRESS_DEVICE),
      json::serialize(remote_locator), remote_progression, change.entity_version,
      remote_occurred_at_text(change.snapshot));
  if (!written) return written.error();
  return {};
}

// The "|"-separated part `index` of an activity id, when it is there and not empty.
std::optional<std::string> activity_id_part(const std::string& id, std::size_t index) {
  // For "c9|d1|2024-05-01" and index 1, start moves past the first bar to 3, the next bar is at 5,
  // and the part is "d1". Too few bars give none, and so does an empty part, as in
  // "c9||2024-05-01".
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const auto bar = id.find('|', start);
    if (bar == std::string::npos) return std::nullopt;
    start = bar + 1;
  }
  const auto end = id.find('|', start);
  std::string part = id.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (part.empty()) return std::nullopt;
  return part;
}

// A missing or negative count becomes 0, which cannot lower a stored total in the MAX merge of
// apply_remote_activity.
std::int64_t non_negative_integer(const json::value& snapshot, std::string_view key) {
  return std::max<std::int64_t>(snapshot_integer(snapshot, key).value_or(0), 0);
}

}  // namespace

// The projection is written first and in each case, so it follows the server even when the local
// position is kept or the change ends as a conflict.
LibraryResult<void> apply_remote_progress(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                          const std::optional<std::string>& open_publication, bool force) {
  const bool deleted = is_progress_deletion(change);
  if (auto projected = upsert_progress_projection(db, account_id, change, deleted); !projected)
    return projected.error();
  auto bound = find_bound_local_publication(db, account_id, change.entity_id);
  if (!bound) return bound.error();
  // Without a local book the position goes to the deleted-publication history. A forced change is
  // staged as well, since the history update stores nothing when there is no matching row.
  if (!*bound) {
    if (force)
      if (auto parked = upsert_staged_change(db, account_id, change); !parked) return parked.error();
    return write_history_progress(db, account_id, change, deleted, force);
  }
  return apply_bound_progress(db, account_id, change, **bound, open_publication, force, deleted);
}

LibraryResult<void> apply_remote_activity(LibraryDatabase& db, std::string_view account_id,
                                          const RemoteChange& change) {
  const json::value& s = change.snapshot;
  // Three sources in order: the snapshot field, the first part of the activity id, then the whole
  // id. An id of "c9|d1|2024-05-01" gives "c9", and an id without bars is taken as the cloud id
  // itself.
  const std::string cloud_id =
      snapshot_text(s, "cloudPublicationId").value_or(activity_id_part(change.entity_id, 0).value_or(change.entity_id));
  const std::string now = now_rfc3339_utc();
  const auto last_read = snapshot_text(s, "lastReadAt");
  if (last_read) {
    // The last read time moves forward only, so activity rows arriving out of order cannot set it
    // back. The progress columns are not named and keep what upsert_progress_projection wrote.
    auto projected = db.execute(
        "INSERT INTO reader_cloud_reading_projection (account_id, cloud_publication_id, last_read_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (account_id, cloud_publication_id) DO UPDATE SET "
        "updated_at = excluded.updated_at, last_read_at = CASE WHEN last_read_at IS NULL OR last_read_at < "
        "excluded.last_read_at THEN excluded.last_read_at ELSE last_read_at END",
        account_id, cloud_id, *last_read, now);
    if (!projected) return projected.error();
  }
  auto bound = find_bound_local_publication(db, account_id, cloud_id);
  if (!bound) return bound.error();
  // Ends before the device and date are checked, so an activity without them is an error just when
  // there is a local book to count it for.
  if (!*bound) return {};
  const std::string& publication_id = **bound;

  auto device = snapshot_text(s, "deviceId");
  if (!device) device = activity_id_part(change.entity_id, 1);
  if (!device) return LibraryError::other(REMOTE_ACTIVITY_DEVICE_MISSING_TEXT);
  auto date = snapshot_text(s, "activityDate");
  if (!date) date = activity_id_part(change.entity_id, 2);
  if (!date) return LibraryError::other(REMOTE_ACTIVITY_DATE_MISSING_TEXT);
  const std::int64_t epoch = snapshot_integer(s, "historyEpoch").value_or(0);

  // Each device, day and epoch has its own row, so devices do not overwrite each other. MAX, not a
  // sum, makes a repeated pull harmless: 300 stored seconds stay 300 after a pulled 120 and become
  // 500 after a pulled 500.
  auto merged = db.execute(
      "INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, history_epoch, "
      "total_seconds, session_count, first_read_at, last_read_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
      "?8, ?9) ON CONFLICT (publication_id, device_id, activity_date, history_epoch) DO UPDATE SET "
      "total_seconds = MAX(total_seconds, excluded.total_seconds), "
      "session_count = MAX(session_count, excluded.session_count), "
      "first_read_at = COALESCE(first_read_at, excluded.first_read_at), "
      "last_read_at = CASE WHEN last_read_at IS NULL OR excluded.last_read_at > last_read_at "
      "THEN COALESCE(excluded.last_read_at, last_read_at) ELSE last_read_at END, updated_at = excluded.updated_at",
      publication_id, *device, activity_date_key(*date), epoch, non_negative_integer(s, "totalSeconds"),
      non_negative_integer(s, "sessionCount"), snapshot_text(s, "firstReadAt"), last_read, now);
  if (!merged) return merged.error();
  // The epoch can only rise: with 3 stored, a late component of epoch 2 leaves it at 3, though
  // that component still has its own row above.
  auto epoch_row = db.execute(
      "INSERT INTO reader_statistic_epoch (publication_id, history_epoch, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (publication_id) DO UPDATE SET history_epoch = MAX(history_epoch, excluded.history_epoch), "
      "updated_at = excluded.updated_at",
      publication_id, epoch, now);
  if (!epoch_row) return epoch_row.error();
  // Comes last so that the rebuild runs with the merged component and the raised epoch in place.
  return rebuild_reading_statistic(db, account_id, publication_id, cloud_id);
}

}  // namespace brelm
