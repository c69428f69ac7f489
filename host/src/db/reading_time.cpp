// The reading-time write. Everything that can be decided without the database (date, caps, payloads) is settled
// first; the cover copy runs before the write lock is taken, since a file copy must not hold up other writers; then
// one "BEGIN IMMEDIATE" transaction checks the receipt and updates the four tables, so a failure leaves none of them
// changed and a retried submission waits for the first and then finds its receipt.
#include "db/reading_time.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "core/app_state.hpp"
#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "db/reading_progress.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// A JSON object written member by member: compact, members in ascending byte order of their names, so equal values
// always give byte-identical text (the receipt comparison relies on it).
std::string sorted_object_text(std::vector<std::pair<std::string, boost::json::value>> members) {
  // Ordered here rather than by the callers, because the JSON object keeps insertion order and a
  // payload must not change when someone lists its members differently.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::json::object object;
  // A name given twice would keep only one of its values, since emplace leaves an existing member
  // alone, so callers must pass distinct names.
  for (auto& [name, value] : members) object.emplace(name, std::move(value));
  return to_json_text(object);
}

// An absent text becomes a JSON null instead of a left-out member, so a payload has the same set
// of members either way.
boost::json::value optional_text_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

// The cast matters: a byte of 0x80 or above may be a negative char, and passing that to isxdigit
// is undefined.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Hyphens must stand at 8, 13, 18 and 23, which gives groups of 8-4-4-4-12 hex digits in either
// case. The version and variant digits are not looked at.
bool is_hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// Digits of one date field: at least one, at most `max_digits`.
bool read_number(std::string_view s, std::size_t& i, std::size_t max_digits, int& out) {
  // The cursor is left on the first character not taken, where the caller expects its separator.
  // With four digits allowed, "12024-01-01" yields 1202 and stops at the "4", so the caller's
  // hyphen test refuses it; the limit also keeps the int from overflowing.
  std::size_t start = i;
  out = 0;
  while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') out = out * 10 + (s[i++] - '0');
  return i > start;
}

// What one slice contributes, worked out once so that the four tables written in the transaction
// agree on the same time, day and amounts. The day key is filled in by record_reading_session,
// after the date has been checked.
struct SliceFacts {
  std::string time_text;
  std::string day_key;
  std::int64_t counted_seconds = 0;
  std::int64_t session_increment = 0;
  std::string receipt_payload;
};

SliceFacts slice_facts(const RecordReadingTimeInput& input, const std::optional<std::string>& occurred_at) {
  SliceFacts facts;
  std::optional<SystemTime> at = occurred_at ? parse_rfc3339(*occurred_at) : std::nullopt;
  // A time that is missing or does not parse falls back to the current time; it never fails the
  // submission.
  facts.time_text = format_rfc3339_utc(at.value_or(now()));
  // A slice longer than the cap is counted as the cap, not refused.
  facts.counted_seconds = static_cast<std::int64_t>(std::min(input.seconds, MAX_COUNTED_SLICE_SECONDS));
  facts.session_increment = input.start_session ? 1 : 0;
  // The receipt holds the date and seconds as sent, before the cap and before the date is put in
  // canonical form, so a retry has to repeat them exactly: "2024-3-5" after "2024-03-05" counts as
  // different content. The time is left out, so a retry carrying another time still matches.
  facts.receipt_payload = sorted_object_text({{"activityDate", boost::json::value(input.activity_date)},
                                              {"publicationId", boost::json::value(input.publication_id)},
                                              {"seconds", boost::json::value(input.seconds)},
                                              {"startSession", boost::json::value(input.start_session)}});
  return facts;
}

// The statistics copy's file name: the id made safe for a file name, and the cover's own short extension.
std::string cover_copy_name(std::string_view publication_id, const fs::path& cover) {
  // Replacement goes byte by byte, so "a/b:1" becomes "a_b_1" and a three-byte UTF-8 character
  // becomes three underscores. Dots and path separators are replaced too, which keeps the name a
  // single path component.
  std::string stem;
  for (char c : publication_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    stem += keep ? c : '_';
  }
  if (stem.empty()) stem = "publication";
  std::string extension = cover.extension().string();
  // The path library returns the extension with its leading dot, which is dropped here because the
  // final join adds one.
  if (!extension.empty()) extension.erase(0, 1);
  // One to ten letters or digits are accepted: "cover.JPEG" ends in "jpeg", while "cover" and
  // "cover.a-b" both end in "img".
  const bool usable = !extension.empty() && extension.size() <= 10 &&
                      std::all_of(extension.begin(), extension.end(),
                                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  if (!usable) extension = "img";
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return stem + "." + extension;
}

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The cover value for the statistics row: none when the row's own copy is still there or the publication has no
// usable cover (the row then keeps what it holds), else the relative path of a copy made now.
LibraryResult<std::optional<std::string>> settle_statistics_cover(LibraryDatabase& db, const fs::path& root,
                                                                  const std::string& publication_id) {
  auto kept = db.query_optional("SELECT cover_relative_path FROM reading_statistic WHERE publication_id = ?1",
                                [](const Row& r) { return r.optional_text(0); }, publication_id);
  if (!kept) return kept.error();
  // Three layers are unwrapped here: the query result, whether a statistics row exists, and
  // whether its cover column is set. A missing row and a null column both go on to make a copy, as
  // does a recorded copy whose file has gone.
  if (*kept && **kept) {
    auto path = join_data_root(root, ***kept);
    if (path && is_existing_file(*path)) return std::optional<std::string>{};
  }
  // A publication that does not exist ends as an error here, before any file is made or the write
  // transaction begins.
  auto source = db.query_row("SELECT cover_relative_path FROM publication WHERE id = ?1",
                             [](const Row& r) { return r.optional_text(0); }, publication_id);
  if (!source) return source.error();
  if (!*source) return std::optional<std::string>{};
  auto source_path = join_data_root(root, **source);
  if (!source_path || !is_existing_file(*source_path)) return std::optional<std::string>{};

  const fs::path relative = fs::path(STATISTICS_COVERS_FOLDER) / cover_copy_name(publication_id, *source_path);
  const fs::path target = root / relative;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return LibraryError::io(ec);
  // The name follows from the id and extension alone, so a copy left by an earlier attempt whose
  // transaction failed is found and used again. On a failed lookup exists also returns false,
  // hence the error test inside the branch.
  if (!fs::exists(target, ec)) {
    if (ec) return LibraryError::io(ec);
    // Copied beside the target and renamed, so an interrupted copy never becomes the kept cover.
    const fs::path temporary = temporary_sibling(target);
    fs::copy_file(*source_path, temporary, ec);
    if (ec) {
      // The clean-up uses its own error code so that the copy's failure is the one reported.
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return LibraryError::io(ec);
    }
    if (auto moved = commit_temporary_file(temporary, target); !moved) return moved.error();
  }
  // Stored with forward slashes on every platform and relative to the data root, the form
  // join_data_root is given when the row is read.
  return std::optional<std::string>{relative.generic_string()};
}

// This device's row for one day and epoch as it stands after the slice was added; the sync payload
// is built from it.
struct ComponentTotals {
  std::int64_t total_seconds = 0;
  std::int64_t session_count = 0;
  std::optional<std::string> first_read_at;
  std::optional<std::string> last_read_at;
};

LibraryResult<void> update_totals(WriteTransaction& tx, const RecordReadingTimeInput& input, const SliceFacts& facts,
                                  const std::optional<std::string>& cover) {
  // The row is selected from the publication, so title, author and format are refreshed with each
  // counted slice, a non-empty user title or author winning over the original. On conflict the
  // amounts are added (600 seconds and 2 sessions plus a 60-second slice that starts no session
  // give 660 and 2), first_read_at is left as it was, and a null cover keeps the stored path.
  auto statistic = tx->execute(
      "INSERT INTO reading_statistic (publication_id, publication_type, format, title, author, total_seconds, "
      "session_count, first_read_at, last_read_at, cover_relative_path) "
      "SELECT id, publication_type, format, COALESCE(NULLIF(user_title, ''), title), "
      "COALESCE(NULLIF(user_author, ''), author, ''), ?2, ?3, ?4, ?4, ?5 FROM publication WHERE id = ?1 "
      "ON CONFLICT (publication_id) DO UPDATE SET publication_type = excluded.publication_type, "
      "format = excluded.format, title = excluded.title, author = excluded.author, "
      "cover_relative_path = COALESCE(excluded.cover_relative_path, reading_statistic.cover_relative_path), "
      "total_seconds = reading_statistic.total_seconds + excluded.total_seconds, "
      "session_count = reading_statistic.session_count + excluded.session_count, "
      "last_read_at = excluded.last_read_at",
      input.publication_id, facts.counted_seconds, facts.session_increment, facts.time_text, cover);
  if (!statistic) return statistic.error();
  // No changed row means the select found no publication, for instance one removed after the cover
  // step. Failing here stops the day row and the component from being written for it.
  if (*statistic == 0) return LibraryError::other(READING_CONTENT_MISSING_TEXT);
  // One row per publication and day, across sessions; the canonical day key is what makes
  // differently written dates land on the same row.
  auto day = tx->execute(
      "INSERT INTO reading_activity_day (publication_id, activity_date, total_seconds, session_count) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (publication_id, activity_date) DO UPDATE SET "
      "total_seconds = reading_activity_day.total_seconds + excluded.total_seconds, "
      "session_count = reading_activity_day.session_count + excluded.session_count",
      input.publication_id, facts.day_key, facts.counted_seconds, facts.session_increment);
  if (!day) return day.error();
  return {};
}

// This device's share of the day in the current history epoch, and the change handed to sync: the device's running
// totals for that day and epoch, not the slice.
LibraryResult<void> update_component(WriteTransaction& tx, const RecordReadingTimeInput& input,
                                     const SliceFacts& facts, const SyncChangeHooks& hooks) {
  auto& db = tx.connection();
  auto device_id = read_sync_client_id(tx);
  if (!device_id) return device_id.error();
  // Gives a publication its epoch 0 on first use and leaves an existing epoch untouched, so the
  // query that follows has a row to read.
  auto epoch_row = db.execute(
      "INSERT OR IGNORE INTO reader_statistic_epoch (publication_id, history_epoch, updated_at) VALUES (?1, 0, ?2)",
      input.publication_id, facts.time_text);
  if (!epoch_row) return epoch_row.error();
  auto epoch = db.query_row("SELECT history_epoch FROM reader_statistic_epoch WHERE publication_id = ?1",
                            [](const Row& r) { return r.integer(0); }, input.publication_id);
  if (!epoch) return epoch.error();
  // The epoch is part of the key, so after it changes the next slice starts a fresh row instead of
  // adding to the old totals. The slice's time fills all three time columns on insert; a later
  // slice leaves first_read_at alone.
  auto component = db.execute(
      "INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, history_epoch, "
      "total_seconds, session_count, first_read_at, last_read_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?7) "
      "ON CONFLICT (publication_id, device_id, activity_date, history_epoch) DO UPDATE SET "
      "total_seconds = reader_activity_local_component.total_seconds + excluded.total_seconds, "
      "session_count = reader_activity_local_component.session_count + excluded.session_count, "
      "last_read_at = excluded.last_read_at, updated_at = excluded.updated_at",
      input.publication_id, *device_id, facts.day_key, *epoch, facts.counted_seconds, facts.session_increment,
      facts.time_text);
  if (!component) return component.error();
  // Read back inside the same transaction, so the sums include this slice: 60 seconds added to a
  // row of 300 are handed on as 360.
  auto totals = db.query_row(
      "SELECT total_seconds, session_count, first_read_at, last_read_at FROM reader_activity_local_component "
      "WHERE publication_id = ?1 AND device_id = ?2 AND activity_date = ?3 AND history_epoch = ?4",
      [](const Row& r) {
        return ComponentTotals{r.integer(0), r.integer(1), r.optional_text(2), r.optional_text(3)};
      },
      input.publication_id, *device_id, facts.day_key, *epoch);
  if (!totals) return totals.error();

  // The zone's offset now, not at the slice's time: it tells the other devices how this one splits its days.
  const auto offset_minutes = local_utc_offset(now()).count() / 60;
  const std::string payload = sorted_object_text({
      {"activityDate", boost::json::value(facts.day_key)},
      {"deviceId", boost::json::value(*device_id)},
      {"firstReadAt", optional_text_value(totals->first_read_at)},
      {"historyEpoch", boost::json::value(*epoch)},
      {"lastReadAt", optional_text_value(totals->last_read_at)},
      {"publicationId", boost::json::value(input.publication_id)},
      {"sessionCount", boost::json::value(totals->session_count)},
      {"timezoneOffsetMinutes", boost::json::value(static_cast<std::int64_t>(offset_minutes))},
      {"totalSeconds", boost::json::value(totals->total_seconds)},
  });
  // Every slice of the same publication, device, day and epoch produces the same entity id, so
  // later changes refer to the same component with newer totals.
  const std::string entity_id =
      input.publication_id + ":" + *device_id + ":" + facts.day_key + ":" + std::to_string(*epoch);
  // The hook's result becomes this function's result, so a change that cannot be recorded fails
  // the transaction and the totals above are not kept.
  return hooks.publication_change(tx, input.publication_id, "activity_component", entity_id, "upsert", payload);
}

// The receipt check: true when this submission was already counted with the same content.
LibraryResult<bool> already_counted(WriteTransaction& tx, const std::string& submission_id,
                                    const SliceFacts& facts) {
  if (!is_uuid_text(submission_id)) return LibraryError::other(SUBMISSION_ID_INVALID_TEXT);
  auto stored = tx->query_optional("SELECT payload_json FROM reader_time_receipt WHERE submission_id = ?1",
                                   [](const Row& r) { return r.text(0); }, submission_id);
  if (!stored) return stored.error();
  if (!*stored) return false;
  // An id sent first with 30 seconds and then with 45 is refused, not counted and not quietly
  // taken as a repeat.
  if (**stored != facts.receipt_payload) return LibraryError::other(SUBMISSION_ID_REUSED_TEXT);
  return true;
}

LibraryResult<void> record_in_transaction(WriteTransaction& tx, const RecordReadingTimeInput& input,
                                          const std::optional<std::string>& submission_id, const SliceFacts& facts,
                                          const std::optional<std::string>& cover, const SyncChangeHooks& hooks) {
  // Without a submission id there is nothing to recognise a repeat by, so each such call adds its
  // slice again.
  if (submission_id) {
    auto counted = already_counted(tx, *submission_id, facts);
    if (!counted) return counted.error();
    // A repeat reports success without touching a table, so the sender can treat it like the first
    // answer.
    if (*counted) return {};
  }
  if (auto r = update_totals(tx, input, facts, cover); !r) return r.error();
  if (auto r = update_component(tx, input, facts, hooks); !r) return r.error();
  if (!submission_id) return {};
  // Written in the same transaction as the totals, so a receipt exists exactly when its slice was
  // counted; a submission that failed can be sent again under the same id.
  auto receipt = tx->execute(
      "INSERT INTO reader_time_receipt (submission_id, publication_id, payload_json, committed_at) "
      "VALUES (?1, ?2, ?3, ?4)",
      *submission_id, input.publication_id, facts.receipt_payload, facts.time_text);
  if (!receipt) return receipt.error();
  return {};
}

}  // namespace

// Turns "2024-3-5" into "2024-03-05". Each separator is read only after a bounds check, and
// anything after the day is refused, so a full timestamp is not accepted as a date.
std::optional<std::string> canonical_day_key(std::string_view text) {
  std::size_t i = 0;
  int y = 0, m = 0, d = 0;
  if (!read_number(text, i, 4, y) || i >= text.size() || text[i++] != '-') return std::nullopt;
  if (!read_number(text, i, 2, m) || i >= text.size() || text[i++] != '-') return std::nullopt;
  if (!read_number(text, i, 2, d) || i != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // Rejects dates the calendar lacks, such as month 13, 2024-02-30 or 2023-02-29.
  if (!date.ok()) return std::nullopt;
  char key[48];
  // Zero padding gives one spelling per day and makes text order equal date order, which the
  // queries sorting by activity_date depend on.
  std::snprintf(key, sizeof key, "%04d-%02d-%02d", y, m, d);
  return std::string(key);
}

// The length picks the form: 32 bare hex digits, 36 with hyphens, 38 with braces around those, or
// 45 with the nine-character lowercase "urn:uuid:" prefix in front.
bool is_uuid_text(std::string_view s) {
  if (s.size() == 32) return std::all_of(s.begin(), s.end(), is_hex);
  if (s.size() == 36) return is_hyphenated_uuid(s);
  if (s.size() == 38) return s.front() == '{' && s.back() == '}' && is_hyphenated_uuid(s.substr(1, 36));
  if (s.size() == 45) return s.substr(0, 9) == "urn:uuid:" && is_hyphenated_uuid(s.substr(9));
  return false;
}

LibraryResult<void> record_reading_session(const AppState& state, const RecordReadingTimeInput& input,
                                           const std::optional<std::string>& submission_id,
                                           const std::optional<std::string>& occurred_at,
                                           const SyncChangeHooks& hooks) {
  // The day key is still empty at this point; it is set below once the date has passed, and a bad
  // date returns before the database is opened.
  SliceFacts facts = slice_facts(input, occurred_at);
  auto day_key = canonical_day_key(input.activity_date);
  if (!day_key) return LibraryError::other(ACTIVITY_DATE_INVALID_TEXT);
  facts.day_key = std::move(*day_key);

  auto db = open_connection(state);
  if (!db) return db.error();
  // This may leave a new file behind if the transaction then fails. No row names it yet, and the
  // next attempt picks it up by its name.
  auto cover = settle_statistics_cover(*db, state.data_root, input.publication_id);
  if (!cover) return cover.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) {
    return record_in_transaction(tx, input, submission_id, facts, *cover, hooks);
  });
}

// Counts a session with no reading time by sending a zero-second slice through the same path, so
// the totals, the day, the component and sync all see it. It carries no submission id, so calling
// it twice counts two sessions.
LibraryResult<void> record_session_start(const AppState& state, std::string_view publication_id, SystemTime at,
                                         const SyncChangeHooks& hooks) {
  RecordReadingTimeInput input;
  input.publication_id = std::string(publication_id);
  input.seconds = 0;
  input.start_session = true;
  // The day is the local date of the given time, while the recorded times come from the clock,
  // because no change time is passed on.
  input.activity_date = local_date(at);
  return record_reading_session(state, input, std::nullopt, std::nullopt, hooks);
}

}  // namespace brelm
