// The transactional writes of the transfer tasks (see transfer_recovery.hpp).
#include "cloud/transfer_recovery.hpp"

#include "db/library_database.hpp"
#include "platform/clock.hpp"

namespace brelm {

namespace {

// The transient failures of a download: the scheduler puts a download that failed with one of them back to work.
constexpr const char* RETRYABLE_DOWNLOAD_KEYS =
    "('NETWORK_ERROR', 'SERVER_UNREACHABLE', 'SERVER_UNAVAILABLE', 'RATE_LIMITED', 'REQUEST_TIMEOUT', "
    "'ACCOUNT_SWITCHED', 'INTERRUPTED')";

// The states a runner's failure ends in ERROR: whatever the task went into while its runner worked (a pause, the
// PENDING of a start, an earlier failure mark) says nothing about a transfer that can no longer finish. A cancel
// and a completion stand.
constexpr const char* UNFINISHED_STATES = "('PENDING', 'RUNNING', 'PAUSED', 'ERROR')";

}  // namespace

void fail_upload_transfer(const AppState& state, std::string_view task_id, std::string_view error_key) {
  auto db = open_connection(state);
  if (!db) return;
  (void)with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    if (auto gone = tx->execute("DELETE FROM reader_transfer_part WHERE task_id = ?1", task_id); !gone)
      return gone.error();
    auto reset = tx->execute(
        std::string("UPDATE reader_transfer_task SET state = 'ERROR', upload_id = NULL, bytes_completed = 0, "
                    "error_key = ?2, updated_at = ?3 WHERE task_id = ?1 AND state IN ") +
            UNFINISHED_STATES,
        task_id, error_key, now_rfc3339_utc());
    if (!reset) return reset.error();
    return {};
  });
}

void fail_download_transfer(const AppState& state, std::string_view task_id, std::string_view error_key) {
  auto db = open_connection(state);
  if (!db) return;
  // A download the user paused keeps its bytes: a transient failure of its last request leaves it paused, to go
  // on from there when the user says so, instead of the scheduler taking it up again unasked.
  (void)db->execute(std::string("UPDATE reader_transfer_task SET state = 'ERROR', error_key = ?2, updated_at = ?3 "
                                "WHERE task_id = ?1 AND state IN ") +
                        UNFINISHED_STATES + " AND NOT (state = 'PAUSED' AND ?2 IN " + RETRYABLE_DOWNLOAD_KEYS + ")",
                    task_id, error_key, now_rfc3339_utc());
}

LibraryResult<void> recover_interrupted_transfers(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto parts = tx->execute(
        "DELETE FROM reader_transfer_part WHERE task_id IN (SELECT task_id FROM reader_transfer_task "
        "WHERE direction = 'UPLOAD' AND state IN ('PENDING', 'RUNNING', 'PAUSED'))");
    if (!parts) return parts.error();
    auto uploads = tx->execute(
        "UPDATE reader_transfer_task SET state = 'ERROR', error_key = 'INTERRUPTED', upload_id = NULL, "
        "bytes_completed = 0, updated_at = ?1 WHERE direction = 'UPLOAD' AND state IN ('PENDING', 'RUNNING', 'PAUSED')",
        now_rfc3339_utc());
    if (!uploads) return uploads.error();
    auto downloads = tx->execute(
        "UPDATE reader_transfer_task SET state = 'PAUSED', error_key = 'INTERRUPTED', updated_at = ?1 "
        "WHERE direction = 'DOWNLOAD' AND state IN ('PENDING', 'RUNNING')",
        now_rfc3339_utc());
    if (!downloads) return downloads.error();
    auto covers = tx->execute(
        "UPDATE reader_cover_upload_task SET state = 'ERROR', error_key = 'INTERRUPTED', updated_at = ?1 "
        "WHERE state = 'RUNNING'",
        now_rfc3339_utc());
    if (!covers) return covers.error();
    return {};
  });
}

namespace {

// The downloads of an account that the scheduler may put back to work (PAUSED by an interruption, or failed with
// a transient key and idle long enough), not superseded by a newer download of the same publication.
std::string resumable_downloads() {
  return "SELECT t.task_id FROM reader_transfer_task t WHERE t.account_id = ?1 AND t.direction = 'DOWNLOAD' "
         "AND EXISTS (SELECT 1 FROM reader_account_cache a WHERE a.account_id = ?1 AND a.is_active = 1) "
         "AND ((t.state = 'PAUSED' AND t.error_key = 'INTERRUPTED') OR (t.state = 'ERROR' AND t.error_key IN " +
         std::string(RETRYABLE_DOWNLOAD_KEYS) +
         " AND julianday(t.updated_at) <= julianday('now', ?2))) "
         "AND NOT EXISTS (SELECT 1 FROM reader_transfer_task n WHERE n.account_id = t.account_id "
         "AND n.cloud_publication_id = t.cloud_publication_id AND n.direction = 'DOWNLOAD' "
         "AND n.created_at > t.created_at) ";
}

std::string idle_modifier() { return "-" + std::to_string(DOWNLOAD_RETRY_IDLE_SECONDS) + " seconds"; }

}  // namespace

LibraryResult<bool> has_resumable_downloads(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto found = db->query_optional(resumable_downloads() + "LIMIT 1", [](const Row& r) { return r.text(0); },
                                  account_id, idle_modifier());
  if (!found) return found.error();
  return found->has_value();
}

LibraryResult<std::vector<std::string>> claim_resumable_downloads(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::vector<std::string> claimed;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto ids = tx->query_rows(
        resumable_downloads() +
        "ORDER BY t.updated_at ASC LIMIT max(0, ?3 - (SELECT count(*) FROM reader_transfer_task r "
        "WHERE r.account_id = ?1 AND r.direction = 'DOWNLOAD' AND r.state = 'RUNNING'))",
        [](const Row& r) { return r.text(0); }, account_id, idle_modifier(), MAX_RUNNING_DOWNLOADS);
    if (!ids) return ids.error();
    for (const auto& id : *ids) {
      auto set = tx->execute(
          "UPDATE reader_transfer_task SET state = 'RUNNING', error_key = NULL, updated_at = ?2 WHERE task_id = ?1",
          id, now_rfc3339_utc());
      if (!set) return set.error();
    }
    claimed = std::move(*ids);
    return {};
  });
  if (!done) return done.error();
  return claimed;
}

}  // namespace brelm
