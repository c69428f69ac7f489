// Rebuild of derived reading statistics and the merge of an older copy's reading history.
#include "sync/statistics_rebuild.hpp"

#include <optional>
#include <vector>

#include "platform/clock.hpp"

namespace brelm {
namespace {

// Derives a publication's totals and daily rows from reader_activity_local_component, and folds in
// the history of earlier copies of the same content. merge_publication_statistics finds the
// matching cloud entry, lets take_over move each older copy's rows to the current id, makes sure
// an epoch row exists and then calls rebuild_reading_statistic. The components and the epoch are
// the source; reading_statistic and reading_activity_day are rewritten from them, so the rebuild
// has to come after the last move. This struct carries the descriptive columns, and its initial
// values serve when neither the library nor the cloud cache knows the publication.
struct Descriptive {
  std::string type = "ebook", format = "EPUB", title, author;
};

// The library row wins, with the user's title and author ahead of the file's own when they are not
// empty. The account's cloud cache is asked only when there is no such row, and the defaults come
// last.
LibraryResult<Descriptive> descriptive_fields(LibraryDatabase& db, std::string_view account,
                                              std::string_view publication_id, std::string_view cloud_id) {
  auto local = db.query_optional(
      "SELECT publication_type, format, CASE WHEN user_title IS NULL OR user_title = '' THEN title ELSE user_title "
      "END, CASE WHEN user_author IS NULL OR user_author = '' THEN COALESCE(author, '') ELSE user_author END "
      "FROM publication WHERE id = ?1",
      [](const Row& r) { return Descriptive{r.text(0), r.text(1), r.text(2), r.text(3)}; }, publication_id);
  if (!local) return local.error();
  if (*local) return std::move(**local);
  auto cloud = db.query_optional(
      "SELECT publication_type, format, title, author FROM reader_cloud_publication_cache WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2",
      [](const Row& r) { return Descriptive{r.text(0), r.text(1), r.text(2), r.text(3)}; }, account, cloud_id);
  if (!cloud) return cloud.error();
  return cloud->value_or(Descriptive{});
}

struct CloudCopy {
  std::string account_id, cloud_id, content_hash;
};

// Binds only to the active account, and only when the cached cloud entry agrees with the local
// file in both file name key and content hash. A binding whose file differs yields no row, and the
// merge then does nothing.
constexpr const char* FIND_CLOUD_COPY_SQL = R"(
SELECT b.account_id, b.cloud_publication_id, a.content_hash
FROM reader_publication_binding b
JOIN reader_account_cache ac ON ac.account_id = b.account_id AND ac.is_active = 1
JOIN publication p ON p.id = b.local_publication_id
JOIN asset a ON a.id = p.source_asset_id
JOIN reader_cloud_publication_cache c ON c.account_id = b.account_id
  AND c.cloud_publication_id = b.cloud_publication_id
  AND c.source_file_name_key = p.source_file_name_key AND c.content_hash = a.content_hash
WHERE b.local_publication_id = ?1
LIMIT 1)";

// An older copy is an id the account once uploaded with this content hash, acknowledged, whose
// publication row is gone but whose activity components remain. An id also acknowledged under
// another account is left out, so its history is not drawn into this one.
constexpr const char* OLDER_COPIES_SQL = R"(
SELECT DISTINCT o.entity_id FROM reader_sync_outbox o
WHERE o.account_id = ?1 AND o.entity_type = 'publication' AND o.operation = 'upsert' AND o.status = 'ACK'
  AND json_valid(o.payload_json) AND json_extract(o.payload_json, '$.contentHash') = ?2
  AND o.entity_id <> ?3
  AND NOT EXISTS (SELECT 1 FROM publication p WHERE p.id = o.entity_id)
  AND EXISTS (SELECT 1 FROM reader_activity_local_component k WHERE k.publication_id = o.entity_id)
  AND NOT EXISTS (SELECT 1 FROM reader_sync_outbox x WHERE x.entity_id = o.entity_id AND x.status = 'ACK'
                  AND x.account_id IS NOT NULL AND x.account_id <> ?1)
ORDER BY o.rowid)";

// Overlapping rows are joined by maximum, not by sum, so history present under both ids is not
// counted twice: 600 s and 900 s for the same device, day and epoch give 900 s. The times go
// through CASE because SQLite's two-argument MIN and MAX return NULL if either side is NULL. The
// higher epoch is kept: with 0 here and 2 on the older copy the result is 2, and rows of epoch 0
// no longer count in the rebuild.
LibraryResult<void> take_over(LibraryDatabase& db, std::string_view publication_id, const std::string& older) {
  // The copies must come before the deletes, which remove their source. The older id's derived
  // rows are dropped instead of moved, as the rebuild produces them anew. Once its components are
  // gone, the id no longer matches OLDER_COPIES_SQL.
  static constexpr const char* STEPS[] = {
      "INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, history_epoch, "
      "total_seconds, session_count, first_read_at, last_read_at, updated_at) SELECT ?1, device_id, activity_date, "
      "history_epoch, total_seconds, session_count, first_read_at, last_read_at, updated_at FROM "
      "reader_activity_local_component WHERE publication_id = ?2 AND true "
      "ON CONFLICT (publication_id, device_id, activity_date, history_epoch) DO UPDATE SET "
      "total_seconds = MAX(total_seconds, excluded.total_seconds), "
      "session_count = MAX(session_count, excluded.session_count), "
      "first_read_at = CASE WHEN first_read_at IS NULL THEN excluded.first_read_at WHEN excluded.first_read_at IS "
      "NULL THEN first_read_at ELSE MIN(first_read_at, excluded.first_read_at) END, "
      "last_read_at = CASE WHEN last_read_at IS NULL THEN excluded.last_read_at WHEN excluded.last_read_at IS NULL "
      "THEN last_read_at ELSE MAX(last_read_at, excluded.last_read_at) END, "
      "updated_at = MAX(updated_at, excluded.updated_at)",
      "INSERT INTO reader_statistic_epoch (publication_id, history_epoch, updated_at) SELECT ?1, history_epoch, "
      "updated_at FROM reader_statistic_epoch WHERE publication_id = ?2 AND true ON CONFLICT (publication_id) "
      "DO UPDATE SET history_epoch = MAX(history_epoch, excluded.history_epoch)",
      "UPDATE reader_note SET publication_id = ?1 WHERE publication_id = ?2",
      "DELETE FROM reading_statistic WHERE publication_id = ?2 AND ?1 IS NOT NULL",
      "DELETE FROM reading_activity_day WHERE publication_id = ?2 AND ?1 IS NOT NULL",
      "DELETE FROM reader_activity_local_component WHERE publication_id = ?2 AND ?1 IS NOT NULL",
      "DELETE FROM reader_statistic_epoch WHERE publication_id = ?2 AND ?1 IS NOT NULL",
  };
  // Every statement is given the same two values, so each new step must work with ?1 as the
  // current id and ?2 as the older one.
  for (const char* sql : STEPS)
    if (auto done = db.execute(sql, publication_id, older); !done) return done.error();
  return {};
}

}  // namespace

// Works only on components of the publication's current epoch, so rows of other epochs stay stored
// but add nothing. The epoch row is read first; merge_publication_statistics inserts one if needed
// before calling.
LibraryResult<void> rebuild_reading_statistic(LibraryDatabase& db, std::string_view account_id,
                                              std::string_view publication_id,
                                              std::string_view cloud_publication_id) {
  auto epoch = db.query_row("SELECT history_epoch FROM reader_statistic_epoch WHERE publication_id = ?1",
                            [](const Row& r) { return r.integer(0); }, publication_id);
  if (!epoch) return epoch.error();
  struct Totals {
    std::int64_t seconds = 0, sessions = 0;
    std::optional<std::string> first, last;
  };
  // Sums over all devices and days: 600 s on one device and 300 s on another give 900 s. An
  // aggregate without GROUP BY returns a row even when nothing matches, so the sums become 0 while
  // the two times stay null.
  auto totals = db.query_row(
      "SELECT COALESCE(SUM(total_seconds), 0), COALESCE(SUM(session_count), 0), MIN(first_read_at), "
      "MAX(last_read_at) FROM reader_activity_local_component WHERE publication_id = ?1 AND history_epoch = ?2",
      [](const Row& r) { return Totals{r.integer(0), r.integer(1), r.optional_text(2), r.optional_text(3)}; },
      publication_id, *epoch);
  if (!totals) return totals.error();
  auto fields = descriptive_fields(db, account_id, publication_id, cloud_publication_id);
  if (!fields) return fields.error();
  // Without any recorded start the current time stands in, and a missing end takes the start, so
  // both columns always receive a text.
  const std::string first = totals->first ? *totals->first : now_rfc3339_utc();
  const std::string last = totals->last ? *totals->last : first;
  auto written = db.execute(
      "INSERT INTO reading_statistic (publication_id, publication_type, format, title, author, total_seconds, "
      "session_count, first_read_at, last_read_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT (publication_id) DO UPDATE SET publication_type = excluded.publication_type, format = "
      "excluded.format, title = excluded.title, author = excluded.author, total_seconds = excluded.total_seconds, "
      "session_count = excluded.session_count, first_read_at = excluded.first_read_at, last_read_at = "
      "excluded.last_read_at",
      publication_id, fields->type, fields->format, fields->title, fields->author, totals->seconds,
      totals->sessions, first, last);
  if (!written) return written.error();
  // The days are cleared first because an upsert alone would leave behind days that have no
  // component in the current epoch.
  auto cleared = db.execute("DELETE FROM reading_activity_day WHERE publication_id = ?1", publication_id);
  if (!cleared) return cleared.error();
  // Undated activity counts in the totals above but gets no day row, so the totals can exceed the
  // sum of the days: 100 s undated and 50 s dated give a total of 150 s and one day of 50 s.
  auto days = db.execute(
      "INSERT INTO reading_activity_day (publication_id, activity_date, total_seconds, session_count) "
      "SELECT ?1, activity_date, SUM(total_seconds), SUM(session_count) FROM reader_activity_local_component "
      "WHERE publication_id = ?1 AND history_epoch = ?2 AND activity_date <> 'LEGACY_UNDATED' GROUP BY activity_date",
      publication_id, *epoch);
  if (!days) return days.error();
  return {};
}

// Returns success without touching anything when there is no matching cloud entry or no older
// copy, so the activity step runs only after a real merge.
LibraryResult<void> merge_publication_statistics(LibraryDatabase& db, std::string_view publication_id,
                                                 const BootstrapActivityStep& activity_step) {
  auto copy = db.query_optional(
      FIND_CLOUD_COPY_SQL, [](const Row& r) { return CloudCopy{r.text(0), r.text(1), r.text(2)}; }, publication_id);
  if (!copy) return copy.error();
  if (!*copy) return {};
  const CloudCopy& c = **copy;
  auto older = db.query_rows(OLDER_COPIES_SQL, [](const Row& r) { return r.text(0); }, c.account_id, c.content_hash,
                             publication_id);
  if (!older) return older.error();
  if (older->empty()) return {};
  // Each copy is folded into what the ones before left, so 600, 900 and 700 s for one key end as
  // 900 s whatever the order.
  for (const auto& id : *older)
    if (auto moved = take_over(db, publication_id, id); !moved) return moved.error();
  // Covers the case where neither id had an epoch row. DO NOTHING keeps an epoch that take_over
  // has just carried over.
  auto epoch = db.execute(
      "INSERT INTO reader_statistic_epoch (publication_id, history_epoch, updated_at) VALUES (?1, 0, ?2) "
      "ON CONFLICT (publication_id) DO NOTHING",
      publication_id, now_rfc3339_utc());
  if (!epoch) return epoch.error();
  if (auto rebuilt = rebuild_reading_statistic(db, c.account_id, publication_id, c.cloud_id); !rebuilt)
    return rebuilt.error();
  // The step is optional and comes last, so it sees the rebuilt statistics; its failure becomes
  // the result of the merge.
  if (!activity_step) return {};
  return activity_step(db, c.account_id, std::set<std::string>{std::string(publication_id)});
}

}  // namespace brelm
