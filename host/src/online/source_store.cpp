// Statements over online_import_source, online_import_credential_cleanup and online_import_public_config_cache.
#include "online/source_store.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "db/library_database.hpp"
#include "online/source_credentials.hpp"
#include "online/source_errors.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

// The record's 11 columns, read by position in `source_row_record`.
constexpr const char* SELECT_SOURCE =
    "SELECT id, source_kind, display_name, config_json, current_credential_ref, pending_credential_ref, state,"
    " auth_state, credential_expires_at, allow_insecure_http, updated_at FROM online_import_source WHERE id = ?1";
// The column list must stay in the order that `source_row_record` reads by index. A column added
// or moved here, in `SELECT_SOURCE` or in `SOURCE_COLUMNS` shifts the fields unless all of them
// and the reader change together.
constexpr const char* SELECT_PREPARING_SOURCES =
    "SELECT id, source_kind, display_name, config_json, current_credential_ref, pending_credential_ref, state,"
    " auth_state, credential_expires_at, allow_insecure_http, updated_at FROM online_import_source"
    " WHERE state = 'PREPARING' ORDER BY id";

// Turns one row into a record that owns its strings, so the result outlives the statement and its
// connection. The getters with `optional_` keep the difference between NULL and an empty text.
OnlineImportSourceRecord source_row_record(const Row& row) {
  OnlineImportSourceRecord record;
  record.source_id = row.text(0);
  record.source_kind = row.text(1);
  record.display_name = row.text(2);
  boost::system::error_code ec;
  boost::json::value config = boost::json::parse(row.text_view(3), ec);
  // Text that does not parse as JSON becomes an empty object, so one damaged config does not keep
  // the source from being loaded, listed or deleted. Valid text is written out again in the
  // serializer's compact form, so it may differ from the stored bytes in white space.
  record.config_json = ec ? "{}" : boost::json::serialize(config);
  record.current_credential_ref = row.optional_text(4);
  record.pending_credential_ref = row.optional_text(5);
  record.state = row.text(6);
  record.auth_state = row.text(7);
  record.credential_expires_at = row.optional_text(8);
  record.allow_insecure_http = row.integer(9) != 0;
  record.updated_at = row.text(10);
  return record;
}

// Each call opens its own connection and drops it on return, so `work` must not hand back anything
// that points into `db` or a row. The return type is that of `work`, which therefore has to be a
// result type that can also be built from the error of a failed open.
template <class Work>
auto with_connection(const std::filesystem::path& database_path, Work&& work) -> decltype(work(
    std::declval<LibraryDatabase&>())) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return work(*db);
}

}  // namespace

LibraryResult<OnlineImportSourceRecord> get_online_import_source(const std::filesystem::path& database_path,
                                                                 const std::string& source_id) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<OnlineImportSourceRecord> {
    auto row = db.query_optional(SELECT_SOURCE, source_row_record, source_id);
    if (!row) return row.error();
    // Two layers are told apart here: the outer result fails when the query fails, while an empty
    // optional inside a good result means that no row has this id.
    if (!*row) return source_error(ONLINE_SOURCE_NOT_FOUND);
    return std::move(**row);
  });
}

// Inserts a source or rewrites an existing one and returns its id, which is a fresh UUID when the
// record comes with an empty one. The record's own `current_credential_ref`,
// `pending_credential_ref`, `state`, `auth_state` and `updated_at` are ignored: the pending ref
// comes from the parameter and the others are worked out here. The current ref of a stored source
// is changed by `promote_pending_credential`, not by this call.
LibraryResult<std::string> upsert_online_import_source(const std::filesystem::path& database_path,
                                                       const OnlineImportSourceRecord& source,
                                                       const std::optional<std::string>& pending_credential_ref) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<std::string> {
    const std::string now = now_rfc3339_utc();
    const std::string id = source.source_id.empty() ? new_uuid_v4() : source.source_id;
    struct Existing {
      std::optional<std::string> current;
      std::string created_at;
    };
    // The stored current ref is needed to work out `auth_state`, and the creation time must
    // survive an update. With no row yet, the ref is none and the creation time is now.
    auto existing = db.query_optional(
        "SELECT current_credential_ref, created_at FROM online_import_source WHERE id = ?1",
        [](const Row& r) { return Existing{r.optional_text(0), r.text(1)}; }, id);
    if (!existing) return existing.error();
    const std::optional<std::string> current = *existing ? (*existing)->current : std::nullopt;
    const std::string created_at = *existing ? (*existing)->created_at : now;
    std::string auth_state;
    // For ONEDRIVE a pending credential does not count as a login. A new source with pending ref
    // "p1" is stored as PREPARING with REAUTH_REQUIRED, and turns READY only when "p1" is
    // promoted. For the other kinds a pending ref is enough for READY, and with no ref at all the
    // source needs no login.
    if (source.source_kind == "ONEDRIVE") {
      auth_state = current ? "READY" : "REAUTH_REQUIRED";
    } else {
      auth_state = (current || pending_credential_ref) ? "READY" : "NOT_REQUIRED";
    }
    boost::system::error_code ec;
    boost::json::value config = boost::json::parse(source.config_json, ec);
    // Unlike reading, writing refuses a config that is not JSON, and does so before the statement
    // runs, so a stored row keeps its old values.
    if (ec) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
    // The update list leaves out `current_credential_ref` and `created_at`, so a conflict on the
    // id keeps both stored values. A pending ref sets the state to PREPARING, which is what
    // `promote_pending_credential` and `list_preparing_sources` look for; without one the source
    // is ACTIVE at once.
    auto written = db.execute(
        "INSERT INTO online_import_source (id, source_kind, display_name, config_json, current_credential_ref,"
        " pending_credential_ref, state, auth_state, credential_expires_at, allow_insecure_http, created_at,"
        " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
        " ON CONFLICT(id) DO UPDATE SET source_kind = excluded.source_kind, display_name = excluded.display_name,"
        " config_json = excluded.config_json, pending_credential_ref = excluded.pending_credential_ref,"
        " state = excluded.state, auth_state = excluded.auth_state,"
        " credential_expires_at = excluded.credential_expires_at,"
        " allow_insecure_http = excluded.allow_insecure_http, updated_at = excluded.updated_at",
        id, source.source_kind, source.display_name, boost::json::serialize(config), current, pending_credential_ref,
        pending_credential_ref ? "PREPARING" : "ACTIVE", auth_state, source.credential_expires_at,
        source.allow_insecure_http, created_at, now);
    if (!written) return written.error();
    return id;
  });
}

// Changes the login state alone and leaves the refs and `state` as they are. An unknown id matches
// no row and still counts as success.
LibraryResult<void> set_source_auth_state(const std::filesystem::path& database_path, const std::string& source_id,
                                          std::string_view auth_state) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<void> {
    auto done = db.execute("UPDATE online_import_source SET auth_state = ?1, updated_at = ?2 WHERE id = ?3",
                           auth_state, now_rfc3339_utc(), source_id);
    if (!done) return done.error();
    return {};
  });
}

// None means that no id has been stored yet; an error means that the database failed. The table is
// used as a single row with id 1.
LibraryResult<std::optional<std::string>> get_onedrive_client_id(const std::filesystem::path& database_path) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<std::optional<std::string>> {
    return db.query_optional("SELECT one_drive_client_id FROM online_import_public_config_cache WHERE id = 1",
                             [](const Row& r) { return r.text(0); });
  });
}

LibraryResult<void> store_onedrive_client_id(const std::filesystem::path& database_path, const std::string& client_id) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<void> {
    // The fixed id 1 makes every later store an update of the same row. The update does not touch
    // `etag`, so a value already there stays.
    auto done = db.execute(
        "INSERT INTO online_import_public_config_cache (id, one_drive_client_id, etag, fetched_at)"
        " VALUES (1, ?1, NULL, ?2) ON CONFLICT(id) DO UPDATE SET one_drive_client_id = excluded.one_drive_client_id,"
        " fetched_at = excluded.fetched_at",
        client_id, now_rfc3339_utc());
    if (!done) return done.error();
    return {};
  });
}

// Records a new credential as pending while the current one stays in place and usable. True means
// recorded, false means that the source is being deleted and was left alone, and a missing source
// is an error. A pending ref already in the row is replaced, after which promoting the older ref
// fails.
LibraryResult<bool> begin_credential_revision(const std::filesystem::path& database_path,
                                              const std::string& source_id, const std::string& pending_ref) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<bool> {
    auto changed = db.execute(
        "UPDATE online_import_source SET pending_credential_ref = ?1, state = 'PREPARING', updated_at = ?2"
        " WHERE id = ?3 AND state <> 'DELETING'",
        pending_ref, now_rfc3339_utc(), source_id);
    if (!changed) return changed.error();
    if (*changed == 1) return true;
    // No changed row has two possible causes, so a second query separates a missing source (error)
    // from one in state DELETING (false).
    auto exists = db.query_optional("SELECT 1 FROM online_import_source WHERE id = ?1",
                                    [](const Row&) { return true; }, source_id);
    if (!exists) return exists.error();
    if (!*exists) return source_error(ONLINE_SOURCE_NOT_FOUND);
    return false;
  });
}

// Makes the pending credential the current one and queues the replaced one for cleanup. With
// current "a" and pending "b", the row ends as current "b", pending NULL, ACTIVE and READY, and
// "a" enters the cleanup table. The read and both writes share one write transaction, so no other
// writer can change the refs between the check and the update, and "a" is not dropped from the
// source without being queued.
LibraryResult<void> promote_pending_credential(const std::filesystem::path& database_path,
                                               const std::string& source_id, const std::string& expected_pending_ref) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<void> {
    return with_write_transaction(db, [&](WriteTransaction& tx) -> LibraryResult<void> {
      struct Refs {
        std::optional<std::string> current;
        std::optional<std::string> pending;
      };
      auto refs = tx->query_optional(
          "SELECT current_credential_ref, pending_credential_ref FROM online_import_source"
          " WHERE id = ?1 AND state = 'PREPARING'",
          [](const Row& r) { return Refs{r.optional_text(0), r.optional_text(1)}; }, source_id);
      if (!refs) return refs.error();
      // A source that exists but is not PREPARING gives this error too, for example when the same
      // ref is promoted a second time.
      if (!*refs) return source_error(ONLINE_SOURCE_NOT_FOUND);
      // An empty optional compares unequal to any string, so this also catches a row without a
      // pending ref. A caller whose ref was replaced by a newer `begin_credential_revision` stops
      // here instead of activating the wrong credential.
      if ((*refs)->pending != expected_pending_ref) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
      const std::string now = now_rfc3339_utc();
      auto promoted = tx->execute(
          "UPDATE online_import_source SET current_credential_ref = ?1, pending_credential_ref = NULL,"
          " state = 'ACTIVE', auth_state = 'READY', updated_at = ?2 WHERE id = ?3",
          expected_pending_ref, now, source_id);
      if (!promoted) return promoted.error();
      const auto& old = (*refs)->current;
      // A ref that is promoted onto itself must not be queued, or the cleanup would list a
      // credential still in use. OR IGNORE lets a row that breaks a unique constraint be skipped
      // without failing the promotion.
      if (old && *old != expected_pending_ref) {
        auto queued = tx->execute(
            "INSERT OR IGNORE INTO online_import_credential_cleanup (credential_ref, source_id, state, attempt_count,"
            " created_at, updated_at) VALUES (?1, ?2, 'PENDING', 0, ?3, ?3)",
            *old, source_id, now);
        if (!queued) return queued.error();
      }
      return {};
    });
  });
}

// Gives up a pending credential and returns the source to ACTIVE, but only while the row still
// holds the expected ref. False means that nothing matched: the source is gone or its pending ref
// has changed, so a late caller cannot wipe a newer one. The current ref and `auth_state` are not
// touched.
LibraryResult<bool> clear_pending_credential(const std::filesystem::path& database_path, const std::string& source_id,
                                             const std::optional<std::string>& expected_pending_ref) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<bool> {
    // The case without a ref needs its own statement, because in SQL a comparison with `= NULL` is
    // never true and would match no row.
    auto changed = expected_pending_ref
                       ? db.execute("UPDATE online_import_source SET pending_credential_ref = NULL, state = 'ACTIVE',"
                                    " updated_at = ?1 WHERE id = ?2 AND pending_credential_ref = ?3",
                                    now_rfc3339_utc(), source_id, *expected_pending_ref)
                       : db.execute("UPDATE online_import_source SET pending_credential_ref = NULL, state = 'ACTIVE',"
                                    " updated_at = ?1 WHERE id = ?2 AND pending_credential_ref IS NULL",
                                    now_rfc3339_utc(), source_id);
    if (!changed) return changed.error();
    return *changed == 1;
  });
}

// Sources stay in this list from the moment a pending ref is recorded until it is promoted or
// cleared, or the source is marked for deletion.
LibraryResult<std::vector<OnlineImportSourceRecord>> list_preparing_sources(
    const std::filesystem::path& database_path) {
  return with_connection(database_path, [&](LibraryDatabase& db) {
    return db.query_rows(SELECT_PREPARING_SOURCES, source_row_record);
  });
}

// Returns the oldest entries whose retry time is unset or has passed, at most
// `CREDENTIAL_CLEANUP_BATCH` of them; the rest wait for a later call. Entries are not claimed by
// being listed: each comes back until it is postponed or deleted. Retry times are compared as
// text, which follows time order only while all of them are written in the same UTC format.
LibraryResult<std::vector<std::string>> list_due_credential_cleanups(const std::filesystem::path& database_path) {
  return with_connection(database_path, [&](LibraryDatabase& db) {
    return db.query_rows(
        "SELECT credential_ref FROM online_import_credential_cleanup WHERE state = 'PENDING'"
        " AND (next_retry_at IS NULL OR next_retry_at <= ?1) ORDER BY created_at, credential_ref LIMIT ?2",
        [](const Row& r) { return r.text(0); }, now_rfc3339_utc(), static_cast<std::int64_t>(CREDENTIAL_CLEANUP_BATCH));
  });
}

// Keeps the entry PENDING and moves its next try forward by a fixed delay. The attempt count goes
// up but affects neither the delay nor the selection in `list_due_credential_cleanups`, so an
// entry is retried without limit.
LibraryResult<void> postpone_credential_cleanup(const std::filesystem::path& database_path,
                                                const std::string& credential_ref) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<void> {
    // One clock reading serves both columns, so the retry time is exactly the delay after
    // `updated_at`.
    const SystemTime t = now();
    auto done = db.execute(
        "UPDATE online_import_credential_cleanup SET attempt_count = attempt_count + 1, next_retry_at = ?1,"
        " last_error_key = 'ONLINE_SOURCE_CREDENTIAL_CLEANUP_FAILED', updated_at = ?2 WHERE credential_ref = ?3",
        format_rfc3339_utc(t + CREDENTIAL_CLEANUP_RETRY_DELAY), format_rfc3339_utc(t), credential_ref);
    if (!done) return done.error();
    return {};
  });
}

// Ends the retries for a ref. Deleting an entry that is already gone succeeds, so the call can be
// repeated.
LibraryResult<void> delete_credential_cleanup_entry(const std::filesystem::path& database_path,
                                                    const std::string& credential_ref) {
  return with_connection(database_path, [&](LibraryDatabase& db) -> LibraryResult<void> {
    auto done = db.execute("DELETE FROM online_import_credential_cleanup WHERE credential_ref = ?1", credential_ref);
    if (!done) return done.error();
    return {};
  });
}

namespace {
// Has no WHERE clause: callers append their own filter and order, starting with a space. The
// column order is bound to `source_row_record` here as well.
constexpr const char* SOURCE_COLUMNS =
    "SELECT id, source_kind, display_name, config_json, current_credential_ref, pending_credential_ref, state,"
    " auth_state, credential_expires_at, allow_insecure_http, updated_at FROM online_import_source";
}  // namespace

// Lists the sources without those being deleted, sorted by name with ASCII case ignored and the id
// settling equal names. The credential refs are left out of the DTOs on purpose of keeping them
// inside the store's records.
LibraryResult<std::vector<OnlineImportSourceDto>> list_source_dtos(const std::filesystem::path& database_path) {
  auto rows = with_connection(database_path, [&](LibraryDatabase& db) {
    return db.query_rows(std::string(SOURCE_COLUMNS) +
                             " WHERE state <> 'DELETING' ORDER BY display_name COLLATE NOCASE, id",
                         source_row_record);
  });
  if (!rows) return rows.error();
  std::vector<OnlineImportSourceDto> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    OnlineImportSourceDto dto;
    dto.source_id = r.source_id;
    dto.source_kind = r.source_kind;
    dto.display_name = r.display_name;
    dto.config = read_stored_config(r.config_json);
    dto.state = r.state;
    dto.auth_state = r.auth_state;
    dto.credential_expires_at = r.credential_expires_at;
    dto.allow_insecure_http = r.allow_insecure_http;
    dto.capabilities = source_capabilities(r.source_kind);
    dto.updated_at = r.updated_at;
    out.push_back(std::move(dto));
  }
  return out;
}

// The counterpart of `list_source_dtos`: full records, credential refs included, of the sources
// marked for deletion but not yet purged.
LibraryResult<std::vector<OnlineImportSourceRecord>> list_deleting_sources(const std::filesystem::path& database_path) {
  return with_connection(database_path, [&](LibraryDatabase& db) {
    return db.query_rows(std::string(SOURCE_COLUMNS) + " WHERE state = 'DELETING' ORDER BY id", source_row_record);
  });
}

// First step of a deletion: the row stays, hidden from `list_source_dtos`, until
// `purge_deleting_source` removes it. The returned record still carries both credential refs.
// Marking a source twice succeeds, since the update matches the row whatever its state.
LibraryResult<OnlineImportSourceRecord> mark_source_deleting(const std::filesystem::path& database_path,
                                                             const std::string& source_id) {
  auto changed = with_connection(database_path, [&](LibraryDatabase& db) {
    return db.execute("UPDATE online_import_source SET state = 'DELETING', updated_at = ?1 WHERE id = ?2",
                      now_rfc3339_utc(), source_id);
  });
  if (!changed) return changed.error();
  if (*changed == 0) return source_error(ONLINE_SOURCE_NOT_FOUND);
  // This read uses a second connection, so a source purged in between gives
  // ONLINE_SOURCE_NOT_FOUND here.
  return get_online_import_source(database_path, source_id);
}

// Sets one key inside the stored JSON with a single statement, so other config keys written
// meanwhile are kept, which reading, changing and storing the whole config would not ensure. The
// `json_valid` test skips a damaged config, on which `json_set` would fail. A skipped or missing
// source is still success, and `updated_at` does not move.
LibraryResult<void> remember_source_digest_login(const std::filesystem::path& database_path,
                                                 const std::string& source_id) {
  auto changed = with_connection(database_path, [&](LibraryDatabase& db) {
    return db.execute(
        "UPDATE online_import_source SET config_json = json_set(config_json, '$.login', 'DIGEST')"
        " WHERE id = ?1 AND state != 'DELETING' AND json_valid(config_json)",
        source_id);
  });
  if (!changed) return changed.error();
  return {};
}

// Stores a search template only if the config still holds what the caller saw. Without
// `replacing`, the key must be absent, null or only spaces; with it, the stored value must be
// equal. If "A" is stored and `replacing` is "B", nothing changes, and the call still reports
// success, so success does not prove that the template was written.
LibraryResult<void> remember_source_search_template(const std::filesystem::path& database_path,
                                                    const std::string& source_id, const std::string& template_text,
                                                    const std::optional<std::string>& replacing) {
  auto changed = with_connection(database_path, [&](LibraryDatabase& db) {
    return db.execute(
        "UPDATE online_import_source SET config_json = json_set(config_json, '$.searchUrl', ?2)"
        " WHERE id = ?1 AND state != 'DELETING' AND json_valid(config_json) AND CASE WHEN ?3 IS NULL"
        " THEN trim(COALESCE(json_extract(config_json, '$.searchUrl'), '')) = ''"
        " ELSE json_extract(config_json, '$.searchUrl') IS ?3 END",
        source_id, template_text, replacing);
  });
  if (!changed) return changed.error();
  return {};
}

// Last step of a deletion, after `mark_source_deleting`. Tasks in one of the five listed end
// states do not hold the source back: with one COMPLETED and one FAILED task it goes, while one
// more in another state keeps it. The test and the delete are one statement, so no task can be
// added between them.
LibraryResult<void> purge_deleting_source(const std::filesystem::path& database_path, const std::string& source_id) {
  auto deleted = with_connection(database_path, [&](LibraryDatabase& db) {
    return db.execute(
        "DELETE FROM online_import_source WHERE id = ?1 AND state = 'DELETING' AND NOT EXISTS (SELECT 1 FROM"
        " online_import_task t WHERE t.source_id = ?1 AND t.state NOT IN"
        " ('COMPLETED','FAILED','CANCELED','SKIPPED','REJECTED'))",
        source_id);
  });
  if (!deleted) return deleted.error();
  // An id that does not exist or is not in state DELETING ends here as well, not only a source
  // with unfinished tasks.
  if (*deleted == 0) return source_error(ONLINE_SOURCE_DELETE_DEFERRED);
  return {};
}

// Stricter than `purge_deleting_source` about tasks, since even a finished one keeps the source,
// but it does not ask for state DELETING. Both credential refs must be NULL, so no ref is lost
// with the row. A source that is kept, or missing, is reported as success.
LibraryResult<void> delete_unreferenced_source(const std::filesystem::path& database_path,
                                               const std::string& source_id) {
  auto deleted = with_connection(database_path, [&](LibraryDatabase& db) {
    return db.execute(
        "DELETE FROM online_import_source WHERE id = ?1 AND current_credential_ref IS NULL AND"
        " pending_credential_ref IS NULL AND NOT EXISTS (SELECT 1 FROM online_import_task t WHERE t.source_id = ?1)",
        source_id);
  });
  if (!deleted) return deleted.error();
  return {};
}

}  // namespace brelm
