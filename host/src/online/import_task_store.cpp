// Statements over online_import_task (and the two reads that join the source and recovery rows).
#include "online/import_task_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "db/library_database.hpp"
#include "online/source_errors.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Stands in for the expected size of a task that has none when `reserved_staging_bytes` adds up
// the room to keep free.
constexpr std::uint64_t TWO_GIB = 2'147'483'648ull;
// The smallest margin reserved per task; a tenth of the size replaces it once the file is larger
// than 5 GiB.
constexpr std::uint64_t HALF_GIB = 536'870'912ull;

// The record's 18 columns, read by position in `task_row_record`.
constexpr const char* TASK_COLUMNS =
    "SELECT id, source_id, source_kind, remote_ref_json, temp_relative_path, remote_etag, expected_size,"
    " expected_publication_id, content_hash, decision_context_json, task_credential_ref, credential_expires_at,"
    " state, bytes_downloaded, bytes_total, retryable, lease_token, completed_at FROM online_import_task";
// The SQL twin of `is_active_task_state`: a state added to one must be added to the other, or
// leasing and the C++ checks disagree. The two waiting states are in neither this list nor the
// finished one, so `NOT IN` finished covers more tasks than `IN` active.
constexpr const char* ACTIVE_STATES = "('PENDING','DOWNLOADING','VALIDATING','IMPORTING','CANCEL_REQUESTED')";
// The SQL twin of `is_finished_task_state`. The queries for unfinished tasks negate this list, so
// a new state counts as unfinished until it is added here.
constexpr const char* FINISHED_STATES = "('COMPLETED','FAILED','CANCELED','SKIPPED','REJECTED')";

// Reads a count that may be NULL: NULL stays absent, and a negative stored value becomes 0 instead
// of wrapping to a huge unsigned number (-5 reads as 0).
std::optional<std::uint64_t> optional_count(const Row& row, int column) {
  auto v = row.optional_integer(column);
  if (!v) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*v, 0));
}

// The counterpart of `optional_count` for writing: SQLite integers are signed 64-bit, so the value
// must stay below 2^63. An absent value is bound as NULL, which keeps "unknown" apart from a size
// of 0.
std::optional<std::int64_t> bindable(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Builds the record from a row of TASK_COLUMNS. The numbers are positions in that SELECT, so a
// column added or moved there shifts them here too.
OnlineImportTaskRecord task_row_record(const Row& row) {
  OnlineImportTaskRecord r;
  r.id = row.text(0);
  r.source_id = row.optional_text(1);
  r.source_kind = row.text(2);
  boost::system::error_code ec;
  r.remote_ref = json::parse(row.text_view(3), ec);
  // A reference that does not parse becomes an empty object, so one damaged row does not make a
  // whole list of tasks unreadable.
  if (ec) r.remote_ref = json::object();
  r.temp_relative_path = row.optional_text(4);
  r.remote_etag = row.optional_text(5);
  r.expected_size = optional_count(row, 6);
  r.expected_publication_id = row.text(7);
  r.content_hash = row.optional_text(8);
  if (auto text = row.optional_text(9)) {
    json::value context = json::parse(*text, ec);
    // Unlike the reference, a context that does not parse is left absent, the same as NULL.
    // `resume_task_after_decision` then starts from an empty object.
    if (!ec) r.decision_context = std::move(context);
  }
  r.task_credential_ref = row.optional_text(10);
  r.credential_expires_at = row.optional_text(11);
  r.state = row.text(12);
  r.bytes_downloaded = optional_count(row, 13).value_or(0);
  r.bytes_total = optional_count(row, 14);
  r.retryable = row.integer(15) != 0;
  r.lease_token = row.optional_text(16);
  r.completed_at = row.optional_text(17);
  return r;
}

// Opens the database for this one piece of work, and hands an open failure back as the work's own
// result type. Two calls in a row use two connections and share no transaction, which is why
// functions that read a task first repeat the checked state or token in the WHERE of their UPDATE.
template <class Work>
auto with_connection(const std::filesystem::path& path, Work&& work) -> decltype(work(
    std::declval<LibraryDatabase&>())) {
  auto db = LibraryDatabase::open(path);
  if (!db) return db.error();
  return work(*db);
}

// Puts `where_and_order` into the SQL as it is, so callers pass fixed text there and give a value
// through `arg`, which is bound as ?1.
LibraryResult<std::vector<OnlineImportTaskRecord>> query_tasks(const std::filesystem::path& path,
                                                               const std::string& where_and_order,
                                                               const std::optional<std::string>& arg = {}) {
  return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<std::vector<OnlineImportTaskRecord>> {
    const std::string sql = std::string(TASK_COLUMNS) + " " + where_and_order;
    if (arg) return db.query_rows(sql, task_row_record, *arg);
    return db.query_rows(sql, task_row_record);
  });
}

// A guarded single-row write: `missing` when it changed nothing.
template <class... Args>
LibraryResult<void> write_one(const std::filesystem::path& path, std::string_view missing, std::string_view sql,
                              const Args&... args) {
  // Most writes below go through here. Their WHERE clause carries the precondition (state, lease
  // token or both), so check and change are one statement, and the count of changed rows tells
  // whether the precondition held.
  return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<void> {
    auto changed = db.execute(sql, args...);
    if (!changed) return changed.error();
    // An empty `missing` makes a write that matches no row a success, for writes where a task that
    // is gone or has moved on is no failure.
    if (*changed == 0 && !missing.empty()) return source_error(missing);
    return {};
  });
}

// Gives the end of a lease that starts at `from`. Taking and extending a lease both use it, so an
// extension counts from the moment of the extension, not from the old expiry.
std::string lease_expiry(SystemTime from) {
  return format_rfc3339_utc(from + std::chrono::seconds(TASK_LEASE_SECONDS));
}

// Changes `record_task_outcome` accepts besides writing the stored state again.
bool outcome_allowed(std::string_view from, std::string_view to) {
  // One stored state and the states it may change to; a row with fewer than five targets leaves
  // its last slots empty.
  struct Change {
    std::string_view from;
    std::array<std::string_view, 5> to;
  };
  // CANCEL_REQUESTED leads only to CANCELED or COMPLETED, so a failure met while canceling has to
  // be recorded as CANCELED, as `outcome_of_failure` does. IMPORTING has no REJECTED, which is why
  // the runner turns a rejection at that stage into FAILED before recording it.
  static constexpr Change TABLE[] = {
      {"PENDING", {"DOWNLOADING", "CANCEL_REQUESTED", "FAILED", "REJECTED"}},
      {"DOWNLOADING", {"VALIDATING", "CANCEL_REQUESTED", "FAILED", "REJECTED"}},
      {"VALIDATING", {"IMPORTING", "CANCEL_REQUESTED", "FAILED", "REJECTED"}},
      {"IMPORTING", {"WAITING_CONFLICT", "WAITING_HISTORY_DECISION", "CANCEL_REQUESTED", "COMPLETED", "FAILED"}},
      {"WAITING_CONFLICT", {"IMPORTING", "CANCEL_REQUESTED", "SKIPPED"}},
      {"WAITING_HISTORY_DECISION", {"IMPORTING", "CANCEL_REQUESTED", "SKIPPED"}},
      {"CANCEL_REQUESTED", {"CANCELED", "COMPLETED"}},
      {"FAILED", {"PENDING", "VALIDATING"}},
  };
  // Writing the stored state again is accepted even for finished states; it can still replace the
  // error key, the retryable flag and the completion time.
  if (from == to) return true;
  for (const auto& change : TABLE) {
    if (change.from != from) continue;
    // Each state has one row at most, so the first match decides.
    return std::find(change.to.begin(), change.to.end(), to) != change.to.end();
  }
  // COMPLETED, CANCELED, SKIPPED and REJECTED have no row, so nothing leads out of them here.
  return false;
}

// Members in the byte order of their names, as every context the host builds.
json::object in_name_order(const json::object& context) {
  // A Boost.JSON object keeps the order in which members were added, so the members are sorted
  // outside it and added again. For example `retryAfter`, `resumed`, `remoteDisplayName`,
  // `resolution` becomes `remoteDisplayName`, `resolution`, `resumed`, `retryAfter`.
  std::vector<std::pair<std::string, json::value>> members;
  for (const auto& m : context) members.emplace_back(std::string(m.key()), m.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::object ordered;
  for (auto& m : members) ordered[m.first] = std::move(m.second);
  return ordered;
}

}  // namespace

// States in which a run may hold or take the lease; must name the same states as ACTIVE_STATES.
bool is_active_task_state(std::string_view s) {
  return s == "PENDING" || s == "DOWNLOADING" || s == "VALIDATING" || s == "IMPORTING" || s == "CANCEL_REQUESTED";
}
// States in which the task rests until a decision or a cancel arrives. They are not active, so
// `acquire_task_lease` refuses such a task until `resume_task_after_decision` has put it back to
// IMPORTING.
bool is_waiting_task_state(std::string_view s) { return s == "WAITING_CONFLICT" || s == "WAITING_HISTORY_DECISION"; }
// `record_task_outcome` sets `completed_at` for exactly these states and clears it for the others.
// FAILED is among them although a retry can lead out of it.
bool is_finished_task_state(std::string_view s) {
  return s == "COMPLETED" || s == "FAILED" || s == "CANCELED" || s == "SKIPPED" || s == "REJECTED";
}

namespace {

// One new row, with what its insert came to once written.
struct QueuedInsert {
  // Runs on the thread of whichever caller writes the batch, and may run twice when the batch is
  // written again row by row, so it must do nothing beyond its insert.
  std::function<LibraryResult<void>(LibraryDatabase&)> write;
  // Empty while the insert waits; setting it is what ends the wait of the caller in
  // `insert_together`.
  std::optional<LibraryResult<void>> outcome;
};

// Writes the batch in one transaction and stops at the first insert that fails, returning its
// error for the batch as a whole. The row-by-row second attempt in `insert_together` relies on a
// failed batch leaving no rows behind, because the same ids are inserted again.
LibraryResult<void> write_inserts(const std::filesystem::path& path, const std::vector<QueuedInsert*>& batch) {
  try {
    return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<void> {
      return with_write_transaction(db, [&](WriteTransaction&) -> LibraryResult<void> {
        for (auto* insert : batch) {
          if (auto done = insert->write(db); !done) return done.error();
        }
        return {};
      });
    });
  } catch (const std::exception& e) {
    // Whatever happens here, the callers waiting for this batch get an outcome and the next batch can be written.
    return LibraryError::database(e.what());
  }
}

// Inserts that arrive together (a batch of imports started at once) share one write transaction: every commit
// waits for the journal to reach the disk, and one wait for twenty rows lets the twenty tasks appear at once. The
// caller that finds no write running writes everything queued for its database by then; the others wait for it,
// and a batch that fails is written again one row at a time, so that each insert keeps its own outcome.
LibraryResult<void> insert_together(const std::filesystem::path& path, QueuedInsert& insert) {
  // These four are shared by every caller in the process. Queues and the set of running writers
  // are kept per database path, so a write to one database does not hold up another; the mutex and
  // the condition variable serve all paths.
  static std::mutex mutex;
  static std::condition_variable written;
  static std::map<std::filesystem::path, std::vector<QueuedInsert*>> queues;
  static std::set<std::filesystem::path> writing;
  std::unique_lock lock(mutex);
  // The queue holds a pointer to an object on the caller's stack. The caller must therefore stay
  // in this function until its outcome is set; an early return from the loop would leave the
  // writer with a dangling pointer.
  queues[path].push_back(&insert);
  while (!insert.outcome) {
    // Another caller is writing this database. Waking proves nothing by itself, since the signal
    // may concern another batch or another path, so the loop checks its own outcome and the writer
    // set again.
    if (writing.count(path)) {
      written.wait(lock);
      continue;
    }
    // The caller's own insert is in this batch: another caller could have taken it only while
    // `path` was in `writing`, and that caller sets the outcome before removing the path.
    std::vector<QueuedInsert*> batch = std::move(queues[path]);
    queues.erase(path);
    writing.insert(path);
    // The write runs without the mutex, so further inserts can queue up meanwhile; they form the
    // next batch. Marking the path in `writing` first keeps a second writer from starting on the
    // same database.
    lock.unlock();
    auto outcome = write_inserts(path, batch);
    // A lone insert that failed already has its own error and is not tried again. With twenty
    // inserts of which one breaks a constraint, the shared transaction fails, twenty single ones
    // follow, and nineteen tasks are stored.
    if (!outcome && batch.size() > 1) {
      for (auto* one : batch) one->outcome = write_inserts(path, {one});
    } else {
      for (auto* one : batch) one->outcome = outcome;
    }
    lock.lock();
    writing.erase(path);
    // All waiters must wake: some now have their outcome, while one of those queued during the
    // write has to become the next writer. Waking a single thread could pick one that waits for
    // another path and leave the rest asleep.
    written.notify_all();
  }
  return *insert.outcome;
}

}  // namespace

// Stores a new PENDING task and returns it as read back from the database. The ids are made before
// the insert is queued, so writing a failed batch again uses the same ids.
LibraryResult<OnlineImportTaskRecord> insert_import_task(const std::filesystem::path& path,
                                                         const std::optional<std::string>& source_id,
                                                         const std::string& source_kind,
                                                         const json::value& remote_ref,
                                                         std::optional<std::uint64_t> expected_size,
                                                         const std::optional<std::string>& task_credential_ref,
                                                         const std::optional<std::string>& credential_expires_at,
                                                         const std::optional<std::string>& remote_display_name) {
  const std::string id = new_uuid_v4();
  const std::string publication_id = new_uuid_v4();
  const std::string now = now_rfc3339_utc();
  std::optional<std::string> context;
  // Without a display name the context stays NULL instead of becoming an empty object.
  if (remote_display_name && !remote_display_name->empty()) {
    context = json::serialize(json::object{{"remoteDisplayName", *remote_display_name}});
  }
  QueuedInsert insert;
  // Captures the locals of this function by reference, which holds because `insert_together`
  // returns only after the outcome is set. The parameters are numbered: ?5 fills both
  // `expected_size` and `bytes_total`, so progress has a total before the first byte arrives, ?9
  // fills both timestamps, and the context comes last as ?10.
  insert.write = [&](LibraryDatabase& db) -> LibraryResult<void> {
    auto done = db.execute(
        "INSERT INTO online_import_task (id, source_id, source_kind, target_kind, remote_ref_json, expected_size,"
        " expected_publication_id, decision_context_json, task_credential_ref, credential_expires_at, state,"
        " bytes_total, created_at, updated_at) VALUES (?1, ?2, ?3, 'ebook', ?4, ?5, ?6, ?10, ?7, ?8, 'PENDING',"
        " ?5, ?9, ?9)",
        id, source_id, source_kind, json::serialize(remote_ref), bindable(expected_size), publication_id,
        task_credential_ref, credential_expires_at, now, context);
    if (!done) return done.error();
    return {};
  };
  if (auto inserted = insert_together(path, insert); !inserted) return inserted.error();
  return get_import_task(path, id);
}

LibraryResult<OnlineImportTaskRecord> get_import_task(const std::filesystem::path& path, const std::string& task_id) {
  return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<OnlineImportTaskRecord> {
    auto row = db.query_optional(std::string(TASK_COLUMNS) + " WHERE id = ?1", task_row_record, task_id);
    if (!row) return row.error();
    // A missing row is an error here, not an empty result, so callers that got a value can use it
    // without a second check.
    if (!*row) return source_error(ONLINE_SOURCE_NOT_FOUND);
    return std::move(**row);
  });
}

// Reads the 200 newest tasks with their source name and recovery state. The DELETING test sits in
// the join condition: a task whose source is being deleted stays in the list without a source
// name, whereas the same test in WHERE would drop the task. Tasks without a source or a recovery
// row stay in the same way.
LibraryResult<std::vector<OnlineImportTaskDto>> list_task_dtos(const std::filesystem::path& path) {
  return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<std::vector<OnlineImportTaskDto>> {
    bool unreadable = false;
    auto rows = db.query_rows(
        "SELECT t.id, t.source_kind, s.display_name, t.decision_context_json, t.state, t.bytes_downloaded,"
        " t.bytes_total, t.detected_format, t.error_key, t.warning_key, t.retryable, t.attempt_count,"
        " t.credential_expires_at, t.cancel_requested_at, t.updated_at, t.completed_at, r.state, r.error_key,"
        " r.attempt_count, r.next_retry_at FROM online_import_task t"
        " LEFT JOIN online_import_source s ON s.id = t.source_id AND s.state <> 'DELETING'"
        " LEFT JOIN online_import_recovery r ON r.task_id = t.id"
        " ORDER BY t.created_at DESC, t.id DESC LIMIT 200",
        [&](const Row& row) {
          OnlineImportTaskDto dto;
          dto.task_id = row.text(0);
          dto.source_kind = row.text(1);
          dto.source_display_name = row.optional_text(2);
          // The stored context is split into the display name and the decision summary; the list
          // does not pass on the raw JSON.
          auto parts = split_decision_context(row.optional_text(3));
          dto.remote_display_name = std::move(parts.remote_display_name);
          dto.decision_summary = std::move(parts.decision_summary);
          dto.state = row.text(4);
          const std::int64_t downloaded = row.integer(5);
          const auto total = row.optional_integer(6);
          const std::int64_t attempts = row.integer(11);
          const auto recovery_attempts = row.optional_integer(18);
          // The row callback can only return a DTO, so a bad count is noted in a flag and turned
          // into an error after the query. An attempt count of 4294967296, one past the 32-bit
          // range, sets it as a negative byte count does.
          if (downloaded < 0 || (total && *total < 0) || attempts < 0 || attempts > UINT32_MAX ||
              (recovery_attempts && (*recovery_attempts < 0 || *recovery_attempts > UINT32_MAX)))
            unreadable = true;
          // The clamps here and below only keep the casts in range until the flag is checked; a
          // clamped value does not reach the caller.
          dto.bytes_downloaded = static_cast<std::uint64_t>(std::max<std::int64_t>(downloaded, 0));
          if (total) dto.bytes_total = static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
          dto.detected_format = row.optional_text(7);
          dto.error_key = row.optional_text(8);
          dto.warning_key = row.optional_text(9);
          dto.retryable = row.integer(10) != 0;
          dto.attempt_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(attempts, 0, UINT32_MAX));
          dto.credential_expires_at = row.optional_text(12);
          dto.cancel_requested_at = row.optional_text(13);
          dto.updated_at = row.text(14);
          dto.completed_at = row.optional_text(15);
          dto.recovery_state = row.optional_text(16);
          dto.recovery_error_key = row.optional_text(17);
          if (recovery_attempts)
            dto.recovery_attempt_count =
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(*recovery_attempts, 0, UINT32_MAX));
          dto.next_recovery_at = row.optional_text(19);
          return dto;
        });
    if (!rows) return rows.error();
    // One count out of range fails the whole list, not just its own row.
    if (unreadable) return LibraryError::database("online_import_task: a stored count is out of range");
    return std::move(*rows);
  });
}

// Newest end first; a row without a completion time is placed by its last update, and the id
// settles ties so the order stays the same between calls.
LibraryResult<std::vector<OnlineImportTaskRecord>> list_finished_tasks(const std::filesystem::path& path) {
  return query_tasks(path, std::string("WHERE state IN ") + FINISHED_STATES +
                               " ORDER BY COALESCE(completed_at, updated_at) DESC, id DESC");
}

// Returns tasks in every state, oldest first; the finished ones are not left out.
LibraryResult<std::vector<OnlineImportTaskRecord>> list_tasks_of_source(const std::filesystem::path& path,
                                                                        const std::string& source_id) {
  return query_tasks(path, "WHERE source_id = ?1 ORDER BY created_at ASC, id ASC", source_id);
}

// Tasks waiting for a decision count as unfinished too, since the list is defined by what is not
// finished.
LibraryResult<std::vector<std::string>> list_unfinished_task_ids_of_source(const std::filesystem::path& path,
                                                                           const std::string& source_id) {
  return with_connection(path, [&](LibraryDatabase& db) {
    return db.query_rows(std::string("SELECT id FROM online_import_task WHERE source_id = ?1 AND state NOT IN ") +
                             FINISHED_STATES,
                         [](const Row& r) { return r.text(0); }, source_id);
  });
}

// Per unfinished task, with S its expected size (2 GiB when unknown) and D its downloaded bytes:
// max(0, 2*S + max(512 MiB, ceil(S/10)) - D): room for the staged file and for its copy into the library, plus a
// margin. Summed without overflow (a sum past the signed range stays at its maximum).
LibraryResult<std::int64_t> reserved_staging_bytes(const std::filesystem::path& path) {
  // An unknown size with nothing downloaded needs 2 * 2 GiB + 512 MiB = 4.5 GiB. A 10 GiB file
  // with 3 GiB downloaded needs 20 + 1 - 3 = 18 GiB, as its tenth exceeds the 512 MiB floor.
  return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<std::int64_t> {
    struct Sizes {
      std::optional<std::int64_t> expected;
      std::int64_t downloaded;
    };
    auto rows = db.query_rows(std::string("SELECT expected_size, bytes_downloaded FROM online_import_task WHERE"
                                          " state NOT IN ") +
                                  FINISHED_STATES,
                              [](const Row& r) { return Sizes{r.optional_integer(0), r.integer(1)}; });
    if (!rows) return rows.error();
    unsigned __int128 total = 0;
    for (const auto& s : *rows) {
      // Only NULL takes the 2 GiB assumption; a stored 0 or a negative size counts as 0 and still
      // reserves the 512 MiB margin.
      const unsigned __int128 size = s.expected ? static_cast<std::uint64_t>(std::max<std::int64_t>(*s.expected, 0))
                                                : TWO_GIB;
      // Adding 9 before the division rounds up: 11 bytes give 2, not 1.
      const unsigned __int128 tenth = (size + 9) / 10;
      const unsigned __int128 need = 2 * size + std::max<unsigned __int128>(HALF_GIB, tenth);
      const unsigned __int128 done = static_cast<std::uint64_t>(std::max<std::int64_t>(s.downloaded, 0));
      // The test comes before the subtraction because the type is unsigned: a task with more bytes
      // than its need would otherwise wrap to an enormous reservation.
      if (need > done) total += need - done;
    }
    const unsigned __int128 cap = static_cast<unsigned __int128>(INT64_MAX);
    return static_cast<std::int64_t>(std::min(total, cap));
  });
}

// Takes the lease in a single conditional UPDATE, so of two callers only one changes the row. An
// empty optional means the task does not exist, is not active, or has a lease that has not run
// out; an error means the database failed.
LibraryResult<std::optional<LeasedTask>> acquire_task_lease(const std::filesystem::path& path,
                                                            const std::string& task_id) {
  const std::string token = new_uuid_v4();
  auto taken = with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<bool> {
    auto tx = db.begin_immediate();
    if (!tx) return tx.error();
    // One clock reading serves both the expiry test and the new expiry. The test compares text, so
    // it depends on both times being written by `format_rfc3339_utc`; a lease that ends exactly
    // now counts as expired.
    const SystemTime at = now();
    const std::string stamp = format_rfc3339_utc(at);
    auto changed = db.execute(std::string("UPDATE online_import_task SET lease_token = ?1, lease_expires_at = ?2,"
                                          " updated_at = ?4 WHERE id = ?3 AND state IN ") +
                                  ACTIVE_STATES +
                                  " AND (lease_token IS NULL OR lease_expires_at IS NULL OR lease_expires_at <= ?4)",
                              token, lease_expiry(at), task_id, stamp);
    if (!changed) return changed.error();
    if (auto committed = tx->commit(); !committed) return committed.error();
    return *changed > 0;
  });
  if (!taken) return taken.error();
  if (!*taken) return std::optional<LeasedTask>{};
  // The task is read after the lease was committed, so the record carries the new token and any
  // change made before it was taken.
  auto task = get_import_task(path, task_id);
  if (!task) return task.error();
  return std::optional<LeasedTask>(LeasedTask{std::move(*task), token});
}

// Checks the token but not the expiry: a holder that comes late keeps its lease as long as nobody
// took it over. Once another run has, the token differs and the caller gets
// ONLINE_IMPORT_LEASE_LOST.
LibraryResult<void> extend_task_lease(const std::filesystem::path& path, const std::string& task_id,
                                      const std::string& token) {
  const SystemTime at = now();
  return write_one(path, ONLINE_IMPORT_LEASE_LOST,
                   "UPDATE online_import_task SET lease_expires_at = ?1, updated_at = ?2 WHERE id = ?3 AND"
                   " lease_token = ?4",
                   lease_expiry(at), format_rfc3339_utc(at), task_id, token);
}

// The token in the WHERE keeps a run that lost its lease from clearing the lease of its successor.
// Matching no row is a success, so releasing twice does no harm.
LibraryResult<void> release_task_lease(const std::filesystem::path& path, const std::string& task_id,
                                       const std::string& token) {
  return write_one(path, "",
                   "UPDATE online_import_task SET lease_token = NULL, lease_expires_at = NULL, updated_at = ?1"
                   " WHERE id = ?2 AND lease_token = ?3",
                   now_rfc3339_utc(), task_id, token);
}

// Drops the leases of active tasks whether expired or not, and returns the ids oldest first so
// they can be started again. A run still working would lose its token and fail at its next guarded
// write, so call this before any run starts.
LibraryResult<std::vector<std::string>> clear_active_task_leases(const std::filesystem::path& path) {
  return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<std::vector<std::string>> {
    auto cleared = db.execute(std::string("UPDATE online_import_task SET lease_token = NULL, lease_expires_at = NULL,"
                                          " updated_at = ?1 WHERE state IN ") +
                                  ACTIVE_STATES,
                              now_rfc3339_utc());
    if (!cleared) return cleared.error();
    return db.query_rows(std::string("SELECT id FROM online_import_task WHERE state IN ") + ACTIVE_STATES +
                             " ORDER BY created_at ASC, id ASC",
                         [](const Row& r) { return r.text(0); });
  });
}

// An absent total, entity tag or path leaves the stored one in place through COALESCE, so this
// cannot clear them; `forget_task_download` does that. `bytes_downloaded` is overwritten each time
// and may also go down.
LibraryResult<void> update_task_progress(const std::filesystem::path& path, const std::string& task_id,
                                         const std::string& token, std::uint64_t bytes_downloaded,
                                         std::optional<std::uint64_t> bytes_total,
                                         const std::optional<std::string>& remote_etag,
                                         const std::optional<std::string>& temp_relative_path) {
  return write_one(path, ONLINE_IMPORT_LEASE_LOST,
                   "UPDATE online_import_task SET bytes_downloaded = ?1, bytes_total = COALESCE(?2, bytes_total),"
                   " remote_etag = COALESCE(?3, remote_etag), temp_relative_path = COALESCE(?4, temp_relative_path),"
                   " updated_at = ?5 WHERE id = ?6 AND lease_token = ?7",
                   static_cast<std::int64_t>(bytes_downloaded), bindable(bytes_total), remote_etag,
                   temp_relative_path, now_rfc3339_utc(), task_id, token);
}

// Sets or removes the `resumed` mark that the runner reads in `was_resumed`. `json('true')` stores
// a JSON boolean, which that check requires; a plain 'true' would be stored as a string and
// ignored. A NULL or malformed context is replaced by an object when the mark is set, and left as
// it is when the mark is removed.
LibraryResult<void> note_task_pieces(const std::filesystem::path& path, const std::string& task_id,
                                     const std::string& token, bool resumed) {
  return write_one(path, ONLINE_IMPORT_LEASE_LOST,
                   "UPDATE online_import_task SET decision_context_json = CASE"
                   " WHEN ?1 THEN json_set(CASE WHEN json_valid(decision_context_json) THEN decision_context_json"
                   " ELSE '{}' END, '$.resumed', json('true'))"
                   " WHEN json_valid(decision_context_json) THEN json_remove(decision_context_json, '$.resumed')"
                   " ELSE decision_context_json END WHERE id = ?2 AND lease_token = ?3",
                   resumed, task_id, token);
}

// Clears everything that describes the downloaded bytes, including the format and hash derived
// from them, so that the next download cannot resume from or compare against them. The state, the
// expected size and the other context members stay.
LibraryResult<void> forget_task_download(const std::filesystem::path& path, const std::string& task_id,
                                         const std::string& token) {
  return write_one(path, ONLINE_IMPORT_LEASE_LOST,
                   "UPDATE online_import_task SET bytes_downloaded = 0, bytes_total = NULL, remote_etag = NULL,"
                   " temp_relative_path = NULL, detected_format = NULL, content_hash = NULL,"
                   " decision_context_json = CASE WHEN json_valid(decision_context_json)"
                   " THEN json_remove(decision_context_json, '$.resumed') ELSE decision_context_json END,"
                   " updated_at = ?1 WHERE id = ?2 AND lease_token = ?3",
                   now_rfc3339_utc(), task_id, token);
}

// Moves VALIDATING to IMPORTING under the lease. A cancel request that arrived in between matches
// no row and is not overwritten; the caller gets ONLINE_IMPORT_LEASE_LOST in that case as well,
// even though its token may still be valid.
LibraryResult<void> mark_task_importing(const std::filesystem::path& path, const std::string& task_id,
                                        const std::string& token, const std::string& detected_format,
                                        const std::string& content_hash) {
  return write_one(path, ONLINE_IMPORT_LEASE_LOST,
                   "UPDATE online_import_task SET detected_format = ?1, content_hash = ?2, state = 'IMPORTING',"
                   " updated_at = ?3 WHERE id = ?4 AND state = 'VALIDATING' AND lease_token = ?5",
                   detected_format, content_hash, now_rfc3339_utc(), task_id, token);
}

// Parks an importing task until a decision is made. The new context replaces the stored one, so of
// the old members only the display name is carried over; marks such as `resumed` end here.
LibraryResult<void> enter_task_decision(const std::filesystem::path& path, const std::string& task_id,
                                        const std::string& token, std::string_view waiting_state,
                                        const json::value& context) {
  if (!is_waiting_task_state(waiting_state)) return source_error(ONLINE_IMPORT_STATE_INVALID);
  // The display name stored at the start stays beside the decision (members in the byte order of their names).
  json::value written = context;
  auto task = get_import_task(path, task_id);
  if (!task) return task.error();
  if (task->decision_context && task->decision_context->is_object() && written.is_object()) {
    // A display name already present in the new context wins over the stored one.
    if (const auto* name = task->decision_context->get_object().if_contains("remoteDisplayName");
        name && name->is_string() && !written.get_object().contains("remoteDisplayName")) {
      json::object with_name = written.get_object();
      with_name["remoteDisplayName"] = *name;
      written = in_name_order(with_name);
    }
  }
  // The lease is not released by this write. The run has to release it afterwards, because
  // `resume_task_after_decision` accepts only a task without a lease.
  return write_one(path, ONLINE_IMPORT_STATE_INVALID,
                   "UPDATE online_import_task SET state = ?1, decision_context_json = ?2, updated_at = ?3"
                   " WHERE id = ?4 AND state = 'IMPORTING' AND lease_token = ?5",
                   waiting_state, json::serialize(written), now_rfc3339_utc(), task_id, token);
}

// CANCEL_REQUESTED is accepted beside IMPORTING: a cancel that arrives once the book is in the
// library comes too late, and the task ends COMPLETED. One timestamp fills the commit, completion
// and update times.
LibraryResult<void> complete_task_import(const std::filesystem::path& path, const std::string& task_id,
                                         const std::string& token, const std::string& publication_id,
                                         const std::string& asset_relative_path) {
  return write_one(path, ONLINE_IMPORT_LEASE_LOST,
                   "UPDATE online_import_task SET imported_publication_id = ?1, imported_asset_relative_path = ?2,"
                   " import_committed_at = ?3, completed_at = ?3, updated_at = ?3, state = 'COMPLETED',"
                   " retryable = 0, error_key = NULL WHERE id = ?4 AND state IN ('IMPORTING','CANCEL_REQUESTED')"
                   " AND lease_token = ?5",
                   publication_id, asset_relative_path, now_rfc3339_utc(), task_id, token);
}

// Reads the task, checks lease and transition in C++, then writes only if both still hold. Without
// a token the lease is not checked at all. An absent `error_key` clears the stored key, while an
// absent `retry_after` leaves the context as it is.
LibraryResult<void> record_task_outcome(const std::filesystem::path& path, const std::string& task_id,
                                        std::string_view new_state, const std::optional<std::string>& error_key,
                                        bool retryable, const std::optional<std::string>& token,
                                        const std::optional<std::string>& retry_after) {
  auto task = get_import_task(path, task_id);
  if (!task) return task.error();
  if (token && task->lease_token != token) return source_error(ONLINE_IMPORT_LEASE_LOST);
  if (!outcome_allowed(task->state, new_state)) return source_error(ONLINE_IMPORT_STATE_INVALID);
  const std::string now_text = now_rfc3339_utc();
  const std::optional<std::string> completed =
      is_finished_task_state(new_state) ? std::optional<std::string>(now_text) : std::nullopt;
  // The stored state is named too, so a cancel request that lands between the read and this write is never
  // overwritten; the caller then sees ONLINE_IMPORT_STATE_INVALID and reads the task again.
  auto written = write_one(path, ONLINE_IMPORT_LEASE_LOST,
                           "UPDATE online_import_task SET state = ?1, error_key = ?2, retryable = ?3, updated_at = ?4,"
                           " completed_at = ?5, decision_context_json = CASE WHEN ?9 IS NULL THEN decision_context_json"
                           " ELSE json_set(CASE WHEN json_valid(decision_context_json) THEN decision_context_json"
                           " ELSE '{}' END, '$.retryAfter', ?9) END"
                           " WHERE id = ?6 AND state = ?8 AND (?7 IS NULL OR lease_token = ?7)",
                           new_state, error_key, retryable, now_text, completed, task_id, token, task->state,
                           retry_after);
  // No row changed can mean a lost lease or a changed state, and the UPDATE cannot tell which. The
  // second read decides: if the token still matches, the state must have moved, for example to
  // CANCEL_REQUESTED.
  if (written || written.error().detail() != ONLINE_IMPORT_LEASE_LOST) return written;
  auto again = get_import_task(path, task_id);
  if (again && (!token || again->lease_token == token)) return source_error(ONLINE_IMPORT_STATE_INVALID);
  return written;
}

// Needs no lease and leaves the current one in place, so a working run keeps its token and finds
// the request in the task's state. Tasks waiting for a decision can be canceled too; a finished
// task is left alone and counts as success.
LibraryResult<void> request_task_cancel(const std::filesystem::path& path, const std::string& task_id) {
  auto task = get_import_task(path, task_id);
  if (!task) return task.error();
  if (is_finished_task_state(task->state)) return {};
  const std::string now_text = now_rfc3339_utc();
  // The state is tested again in the statement, so a task that finishes after the read above keeps
  // its final state.
  return write_one(path, "",
                   std::string("UPDATE online_import_task SET state = 'CANCEL_REQUESTED', cancel_requested_at = ?1,"
                               " updated_at = ?1 WHERE id = ?2 AND state NOT IN ") +
                       FINISHED_STATES,
                   now_text, task_id);
}

// Puts a retryable failure back to work without touching its path, byte count or entity tag, which
// the resumed download builds on. It only changes the row; starting a run is left to the caller.
LibraryResult<void> reset_task_for_retry(const std::filesystem::path& path, const std::string& task_id) {
  auto task = get_import_task(path, task_id);
  if (!task) return task.error();
  if (task->state != "FAILED" || !task->retryable) return source_error(ONLINE_IMPORT_NOT_RETRYABLE);
  const SystemTime at = now();
  if (task->credential_expires_at) {
    auto expires = parse_rfc3339(*task->credential_expires_at);
    // An expiry that cannot be parsed counts as expired, and so does one that falls exactly on the
    // present moment.
    if (!expires || *expires <= at) return source_error(ONLINE_SOURCE_CREDENTIAL_EXPIRED);
  }
  // Only a file that passed validation (renamed from its download name) goes back to VALIDATING; a partial
  // download goes back to PENDING, whose download stage resumes it from the confirmed bytes (or takes it as
  // complete when it already has its expected size) instead of validating half a file.
  const bool validated_file = task->temp_relative_path && !task->temp_relative_path->ends_with("/download.part") &&
                              *task->temp_relative_path != "download.part";
  // With a path of `a/download.part` or no path the task becomes PENDING; with `a/book.epub` it
  // becomes VALIDATING.
  const char* next = validated_file ? "VALIDATING" : "PENDING";
  // Repeating the FAILED and retryable test lets only one of two simultaneous retries through, so
  // `attempt_count` rises once; the other caller gets ONLINE_IMPORT_NOT_RETRYABLE.
  return write_one(path, ONLINE_IMPORT_NOT_RETRYABLE,
                   "UPDATE online_import_task SET state = ?1, error_key = NULL, warning_key = NULL, retryable = 0,"
                   " attempt_count = attempt_count + 1, completed_at = NULL, updated_at = ?2"
                   " WHERE id = ?3 AND state = 'FAILED' AND retryable = 1",
                   next, format_rfc3339_utc(at), task_id);
}

// Stores the user's choice as `resolution` in the context and moves the task from its waiting
// state back to IMPORTING, where a run can lease it. `expected_state` ties the choice to the
// question asked: an answer meant for another waiting state is refused.
LibraryResult<void> resume_task_after_decision(const std::filesystem::path& path, const std::string& task_id,
                                               std::string_view expected_state, std::string_view decision) {
  auto task = get_import_task(path, task_id);
  if (!task) return task.error();
  if (task->state != expected_state) return source_error(ONLINE_IMPORT_STATE_INVALID);
  if (decision != "RESTORE" && decision != "OVERWRITE" && decision != "SAME_CURRENT" &&
      decision != "DIFFERENT_CURRENT")
    return source_error(ONLINE_IMPORT_STATE_INVALID);
  json::object context;
  if (task->decision_context) {
    // A context that is valid JSON but no object cannot take the resolution and is refused; a
    // missing one starts empty.
    if (!task->decision_context->is_object()) return source_error(ONLINE_IMPORT_RESUME_INVALID);
    context = task->decision_context->get_object();
  }
  context["resolution"] = json::string(decision);
  const json::object ordered = in_name_order(context);
  // The lease must be free, so a decision cannot be applied while the run that asked for it still
  // holds the task.
  return write_one(path, ONLINE_IMPORT_STATE_INVALID,
                   "UPDATE online_import_task SET state = 'IMPORTING', decision_context_json = ?1, updated_at = ?2"
                   " WHERE id = ?3 AND state = ?4 AND lease_token IS NULL",
                   json::serialize(ordered), now_rfc3339_utc(), task_id, expected_state);
}

// Written without a state or lease check, so a warning can also be added to a finished task; an
// unknown id is no error.
LibraryResult<void> set_task_warning(const std::filesystem::path& path, const std::string& task_id,
                                     const std::string& warning_key) {
  return write_one(path, "", "UPDATE online_import_task SET warning_key = ?1, updated_at = ?2 WHERE id = ?3",
                   warning_key, now_rfc3339_utc(), task_id);
}

LibraryResult<void> set_task_credential(const std::filesystem::path& path, const std::string& task_id,
                                        const std::string& credential_ref, const std::string& expires_at) {
  return write_one(path, "",
                   "UPDATE online_import_task SET task_credential_ref = ?1, credential_expires_at = ?2,"
                   " updated_at = ?3 WHERE id = ?4",
                   credential_ref, expires_at, now_rfc3339_utc(), task_id);
}

// Forgets the references only; the file and the secret themselves must be removed by the caller.
// `delete_finished_task` refuses a task while either reference is set, so this has to come first.
// The credential's expiry time stays in the row.
LibraryResult<void> clear_task_staging_refs(const std::filesystem::path& path, const std::string& task_id) {
  return write_one(path, "",
                   "UPDATE online_import_task SET temp_relative_path = NULL, task_credential_ref = NULL,"
                   " updated_at = ?1 WHERE id = ?2",
                   now_rfc3339_utc(), task_id);
}

// Removes a task on which no work has begun: no file, no lease, still PENDING. Otherwise nothing
// is deleted and the call still succeeds, so the result does not tell whether the row is gone.
LibraryResult<void> delete_pending_task(const std::filesystem::path& path, const std::string& task_id) {
  return write_one(path, "",
                   "DELETE FROM online_import_task WHERE id = ?1 AND state = 'PENDING' AND temp_relative_path IS NULL"
                   " AND lease_token IS NULL",
                   task_id);
}

// Deletes a finished task and its closed recovery rows in one transaction. False means the task
// was kept or did not exist: a recovery is still open, the task is not finished, or a staging or
// credential reference remains.
LibraryResult<bool> delete_finished_task(const std::filesystem::path& path, const std::string& task_id) {
  return with_connection(path, [&](LibraryDatabase& db) -> LibraryResult<bool> {
    auto tx = db.begin_immediate();
    if (!tx) return tx.error();
    auto open = db.query_optional(
        "SELECT count(*) FROM online_import_recovery WHERE task_id = ?1 AND state NOT IN ('COMPLETED','ABANDONED')",
        [](const Row& r) { return r.integer(0); }, task_id);
    if (!open) return open.error();
    if (*open && **open > 0) {
      // Nothing was changed at this point; the commit only ends the transaction.
      if (auto c = tx->commit(); !c) return c.error();
      return false;
    }
    // The closed recovery rows go first because the task's DELETE demands that no recovery row
    // refers to it.
    auto gone = db.execute(
        "DELETE FROM online_import_recovery WHERE task_id = ?1 AND state IN ('COMPLETED','ABANDONED')", task_id);
    if (!gone) return gone.error();
    auto deleted = db.execute(std::string("DELETE FROM online_import_task WHERE id = ?1 AND state IN ") +
                                  FINISHED_STATES +
                                  " AND temp_relative_path IS NULL AND task_credential_ref IS NULL AND NOT EXISTS"
                                  " (SELECT 1 FROM online_import_recovery r WHERE r.task_id = ?1)",
                              task_id);
    if (!deleted) return deleted.error();
    if (auto c = tx->commit(); !c) return c.error();
    return *deleted > 0;
  });
}

}  // namespace brelm
