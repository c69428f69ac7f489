// Legacy activity components. In one transaction, for each lifetime row: an epoch row (epoch 0) when missing, one
// dated component per day row with the day's counts and no read times, and one undated component for what the day
// rows do not account for, carrying the lifetime row's read times.
//
// Invariants:
//  1. Every component written here has epoch 0 and this installation's device id.
//  2. The dated components and the undated one of a publication add up to at least its lifetime totals.
//  3. The marker is written in the same transaction as the components: both are there or neither is.
#include "db/legacy_activity_migration.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "db/reading_progress.hpp"
#include "db/schema_migration.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

struct LifetimeRow {
  std::string publication_id;
  std::int64_t total_seconds = 0;
  std::int64_t session_count = 0;
  std::string first_read_at;
  std::string last_read_at;
};

struct DayRow {
  std::string activity_date;
  std::int64_t total_seconds = 0;
  std::int64_t session_count = 0;
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// The difference, at least 0; the day rows may hold more than the lifetime row after a partial older sync.
std::int64_t remainder_of(std::int64_t total, std::int64_t sum) {
  if (total <= sum) return 0;
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(total, sum, &difference)) return std::numeric_limits<std::int64_t>::max();
  return difference;
}

LibraryResult<void> migrate_publication(WriteTransaction& tx, const std::string& device_id, const LifetimeRow& row) {
  auto& db = tx.connection();
  auto epoch = db.execute(
      "INSERT OR IGNORE INTO reader_statistic_epoch (publication_id, history_epoch, updated_at) VALUES (?1, 0, ?2)",
      row.publication_id, now_rfc3339_utc());
  if (!epoch) return epoch.error();
  auto days = db.query_rows(
      "SELECT activity_date, total_seconds, session_count FROM reading_activity_day WHERE publication_id = ?1",
      [](const Row& r) { return DayRow{r.text(0), r.integer(1), r.integer(2)}; }, row.publication_id);
  if (!days) return days.error();

  std::int64_t seconds_sum = 0, sessions_sum = 0;
  for (const auto& day : *days) {
    seconds_sum = saturating_add(seconds_sum, day.total_seconds);
    sessions_sum = saturating_add(sessions_sum, day.session_count);
    auto written = db.execute(
        "INSERT OR REPLACE INTO reader_activity_local_component (publication_id, device_id, activity_date, "
        "history_epoch, total_seconds, session_count, first_read_at, last_read_at, updated_at) "
        "VALUES (?1, ?2, ?3, 0, ?4, ?5, NULL, NULL, ?6)",
        row.publication_id, device_id, day.activity_date, std::max<std::int64_t>(day.total_seconds, 0),
        std::max<std::int64_t>(day.session_count, 0), now_rfc3339_utc());
    if (!written) return written.error();
  }
  if (row.total_seconds <= seconds_sum && row.session_count <= sessions_sum) return {};
  auto undated = db.execute(
      "INSERT OR REPLACE INTO reader_activity_local_component (publication_id, device_id, activity_date, "
      "history_epoch, total_seconds, session_count, first_read_at, last_read_at, updated_at) "
      "VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7, ?8)",
      row.publication_id, device_id, LEGACY_UNDATED_DAY_KEY, remainder_of(row.total_seconds, seconds_sum),
      remainder_of(row.session_count, sessions_sum), row.first_read_at, row.last_read_at, now_rfc3339_utc());
  if (!undated) return undated.error();
  return {};
}

LibraryResult<void> migrate_all(LibraryDatabase& db) {
  auto tx = db.begin_immediate();
  if (!tx) return tx.error();
  auto marked = is_migration_marked(db, LEGACY_ACTIVITY_MIGRATION_MARKER);
  if (!marked) return marked.error();
  if (*marked) return {};  // the transaction rolls back unused
  auto device_id = read_sync_client_id(*tx);
  if (!device_id) return device_id.error();
  // All rows are read before the first write, so the writes never disturb a running read.
  auto rows = db.query_rows(
      "SELECT publication_id, total_seconds, session_count, first_read_at, last_read_at FROM reading_statistic",
      [](const Row& r) { return LifetimeRow{r.text(0), r.integer(1), r.integer(2), r.text(3), r.text(4)}; });
  if (!rows) return rows.error();
  for (const auto& row : *rows) {
    if (auto r = migrate_publication(*tx, *device_id, row); !r) return r.error();
  }
  auto marker = db.execute("INSERT INTO reader_migration_marker (marker_key, completed_at) VALUES (?1, ?2)",
                           LEGACY_ACTIVITY_MIGRATION_MARKER, now_rfc3339_utc());
  if (!marker) return marker.error();
  return tx->commit();
}

}  // namespace

LibraryResult<void> migrate_legacy_activity_components(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return migrate_all(*db);
}

}  // namespace brelm
