// The roaming preference store: reading, saving one field and initialising the owner's row.
#include "db/roaming_preference_store.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/app_state.hpp"
#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "db/roaming_preference_document.hpp"
#include "platform/clock.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Both columns stay raw text here, because the callers treat unreadable text differently: a save
// starts again from {}, an import reports an error.
struct StoredRow {
  std::string value_json;
  std::string field_versions_json;
};

// Reading through the write transaction keeps the row from changing between this read and the
// write that depends on it.
LibraryResult<std::optional<StoredRow>> load_row(WriteTransaction& tx, const std::string& owner_key) {
  return tx->query_optional(
      "SELECT value_json, field_versions_json FROM reader_roaming_preference WHERE owner_key = ?1",
      [](const Row& r) { return StoredRow{r.text(0), r.text(1)}; }, owner_key);
}

// A stored text that is not JSON, or versions that are not an object, count as unreadable.
std::optional<json::value> parse_stored(const std::string& text, bool must_be_object) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::nullopt;
  // A JSON null passes as versions too; the caller then keeps its empty object, so null means no
  // clocks and not an unreadable row.
  if (must_be_object && !parsed->is_object() && !parsed->is_null()) return std::nullopt;
  return std::move(*parsed);
}

// The field clocks of a save as leaf paths of the exchange form.
LibraryResult<json::value> incoming_clocks(std::string_view exchange_field,
                                                                const json::value& field_clocks) {
  // An empty key stands for the field itself, other keys for paths below it. For "comicMode",
  // {"":5,"a.b":6} becomes {"comicMode":5,"comicMode.a.b":6}.
  const json::object* clocks = field_clocks.if_object();
  if (!clocks) return LibraryError::other(OPERATION_TIME_INVALID);
  json::object paths;
  for (const auto& member : *clocks) {
    const json::value& clock = member.value();
    // Clocks start at 1, because 0 is what the lookup returns for a path without a clock. One bad
    // clock refuses the whole save.
    if (!clock.is_int64() || clock.get_int64() < 1) return LibraryError::other(OPERATION_TIME_INVALID);
    const std::string_view key = member.key();
    std::string path(exchange_field);
    if (!key.empty()) {
      if (is_invalid_clock_path(key)) return LibraryError::other(LOCAL_PREFERENCE_INVALID);
      path += ".";
      path += key;
      // The field's own level and one per segment: a deeper leaf cannot lie in a document that reads back.
      if (std::count(path.begin(), path.end(), '.') + 1 > static_cast<std::ptrdiff_t>(MAX_PREFERENCE_DEPTH)) {
        return LibraryError::other(LOCAL_PREFERENCE_INVALID);
      }
    }
    paths[path] = clock.get_int64();
  }
  return json::value(std::move(paths));
}

// A new row starts at entity_version 1; an existing one is rewritten and counts up by 1. On
// conflict account_id and migrated_from_local_storage keep their stored values, as the update does
// not name them.
LibraryResult<void> upsert_row(WriteTransaction& tx, const PreferenceOwner& owner, const std::string& value_json,
                               const std::string& versions_json, const std::string& updated_at) {
  auto written = tx->execute(
      "INSERT INTO reader_roaming_preference (owner_key, account_id, value_json, field_versions_json, "
      "entity_version, migrated_from_local_storage, updated_at) VALUES (?1, ?2, ?3, ?4, 1, 1, ?5) "
      "ON CONFLICT(owner_key) DO UPDATE SET value_json = excluded.value_json, "
      "field_versions_json = excluded.field_versions_json, updated_at = excluded.updated_at, "
      "entity_version = reader_roaming_preference.entity_version + 1",
      owner.owner_key, owner.account_id, value_json, versions_json, updated_at);
  if (!written) return written.error();
  return {};
}

LibraryResult<void> record_change(WriteTransaction& tx, const PreferenceOwner& owner, const std::string& value_json) {
  // The local owner has no account to sync with, so leaving out the record is a success.
  if (!owner.account_id) return {};
  return record_preference_change(tx, *owner.account_id, value_json);
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days), valid for any day count.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // The shift moves day 0 to 0000-03-01. Years that begin in March have the leap day at their end,
  // which keeps the month arithmetic regular. Day 0 becomes 719468 and comes out as 1970-01-01.
  days += 719468;
  // Rounds down for negative days as well: -1 gives era -1. Plain division would give 0, and the
  // negative remainder would wrap in the unsigned cast below.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// The transaction is placed in the caller's optional so that it outlives this helper. Callers
// declare the connection before the optional, so the transaction is destroyed first. Starting it
// before the owner lookup makes the owner and the row belong to the same state of the database.
LibraryResult<PreferenceOwner> begin_owner(LibraryDatabase& db, std::optional<WriteTransaction>& tx) {
  auto begun = db.begin_immediate();
  if (!begun) return begun.error();
  tx.emplace(std::move(*begun));
  return load_preference_owner(*tx);
}

}  // namespace

std::optional<std::string> field_clock_time_text(std::int64_t millis) {
  constexpr std::int64_t MS_PER_DAY = 86'400'000;
  std::int64_t days = millis / MS_PER_DAY;
  std::int64_t rest = millis % MS_PER_DAY;
  // For -1 the division gives day 0 and remainder -1; the borrow makes it day -1 with 86399999 ms,
  // which is 1969-12-31T23:59:59.999+00:00.
  if (rest < 0) {  // borrow the negative remainder from the day before
    rest += MS_PER_DAY;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  // A clock can be any signed 64-bit number, far beyond these years. The empty result makes the
  // save fail as an invalid operation time.
  if (year > 262'143 || year < -262'144) return std::nullopt;
  const auto seconds_of_day = static_cast<unsigned>(rest / 1000);
  const auto ms = static_cast<unsigned>(rest % 1000);
  char year_text[16];
  if (year >= 0 && year <= 9999) {
    std::snprintf(year_text, sizeof year_text, "%04lld", static_cast<long long>(year));
  } else {
    // Years outside four digits carry a sign: 10000 gives "+10000" and -1 gives "-0001".
    std::snprintf(year_text, sizeof year_text, "%+05lld", static_cast<long long>(year));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s-%02u-%02uT%02u:%02u:%02u", year_text, month, day, seconds_of_day / 3600,
                seconds_of_day / 60 % 60, seconds_of_day % 60);
  std::string out = text;
  // Whole seconds have no fraction; otherwise it has three digits, so 5 ms gives ".005".
  if (ms != 0) {
    std::snprintf(text, sizeof text, ".%03u", ms);
    out += text;
  }
  out += "+00:00";
  return out;
}

LibraryResult<PreferenceOwner> load_preference_owner(WriteTransaction& tx) {
  auto account = active_account_id(tx.connection());
  if (!account) return account.error();
  // Without an active account the preferences belong to a shared local key; with one, the prefix
  // and the account id form the key, so each account has its own row.
  if (!*account) return PreferenceOwner{LOCAL_OWNER_KEY, std::nullopt};
  return PreferenceOwner{ACCOUNT_OWNER_PREFIX + **account, *account};
}

LibraryResult<json::value> read_roaming_preferences(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::optional<WriteTransaction> tx;
  auto owner = begin_owner(*db, tx);
  if (!owner) return owner.error();
  auto row = tx->connection().query_optional(
      "SELECT value_json FROM reader_roaming_preference WHERE owner_key = ?1", [](const Row& r) { return r.text(0); },
      owner->owner_key);
  if (!row) return row.error();
  // An owner without a row reads as {}. A stored text that does not parse is an error here, and
  // the row is left as it is for a later save to replace.
  json::value document = json::object();
  if (*row) {
    auto parsed = parse_json_strict(**row);
    if (!parsed) return LibraryError::other(PREFERENCE_CACHE_CORRUPT_TEXT);
    document = std::move(*parsed);
  }
  if (auto done = tx->commit(); !done) return done.error();
  return document;
}

LibraryResult<void> save_roaming_preferences(const AppState& state, std::string_view field, const json::value& value,
                                             const json::value& field_clocks) {
  // Besides refusing unknown fields early, this guarantees that the renaming below yields exactly
  // one member, which the unchecked begin() needs.
  if (!is_roaming_field_name(field)) return LibraryError::other(PREFERENCE_NOT_ROAMING_TEXT);
  auto db = open_connection(state);
  if (!db) return db.error();
  std::optional<WriteTransaction> tx;
  auto owner = begin_owner(*db, tx);
  if (!owner) return owner.error();
  auto row = load_row(*tx, owner->owner_key);
  if (!row) return row.error();

  // A row that cannot be read is replaced instead of failing this and every later save of the owner: the part
  // that does not read starts again from {}, and the row is rewritten even when the change itself is empty.
  json::value stored_value = json::object();
  json::value stored_versions = json::object();
  bool unreadable = false;
  if (*row) {
    auto parsed_value = parse_stored((*row)->value_json, false);
    auto parsed_versions = parse_stored((*row)->field_versions_json, true);
    // The two parts are judged separately: with a readable value and broken versions, the value
    // stays and only the clocks start again.
    unreadable = !parsed_value || !parsed_versions;
    if (parsed_value) stored_value = std::move(*parsed_value);
    if (parsed_versions && parsed_versions->is_object()) stored_versions = std::move(*parsed_versions);
  }

  json::object single;
  single[field] = value;
  const json::value incoming = map_preference_field_names(single, PreferenceNames::to_exchange);
  // The view points into `incoming`, which must stay alive and unchanged while the name is in use.
  const std::string_view exchange_field = incoming.get_object().begin()->key();
  auto clocks = incoming_clocks(exchange_field, field_clocks);
  if (!clocks) return clocks.error();

  // The row holds its value under the stored names but its versions under exchange paths, so only
  // the value is renamed. Members outside the table drop out here and are gone after the next
  // write.
  const json::value stored_exchange = map_preference_field_names(stored_value, PreferenceNames::to_exchange);
  PreferenceDocuments next = apply_preference_change(stored_exchange, stored_versions, incoming, *clocks);
  // The check runs on the stored form, because the size limit applies to the text that goes into
  // the row.
  auto checked = check_preference_document(map_preference_field_names(next.value, PreferenceNames::to_stored));
  if (!checked) return checked.error();

  // A save that changes nothing returns without a commit, so entity_version does not rise and no
  // change is recorded for sync.
  if (!unreadable && *checked == stored_value && next.versions == stored_versions) return {};

  // The row's time comes from the largest clock, not from the current time. If no clock exists, 0
  // gives 1970-01-01T00:00:00+00:00.
  const auto updated_at = field_clock_time_text(max_field_clock(next.versions).value_or(0));
  if (!updated_at) return LibraryError::other(OPERATION_TIME_INVALID);
  const std::string value_json = preference_json_text(*checked);
  if (auto done = upsert_row(*tx, *owner, value_json, preference_json_text(next.versions), *updated_at); !done) {
    return done.error();
  }
  // Row and sync record share one transaction and the same text, so neither can be stored without
  // the other.
  if (auto done = record_change(*tx, *owner, value_json); !done) return done.error();
  return tx->commit();
}

LibraryResult<json::value> import_local_preferences(const AppState& state, const json::value& values) {
  // Checked before the database is opened, so an invalid document is refused even when the owner
  // already has a row.
  auto checked = check_preference_document(values);
  if (!checked) return checked.error();
  auto db = open_connection(state);
  if (!db) return db.error();
  std::optional<WriteTransaction> tx;
  auto owner = begin_owner(*db, tx);
  if (!owner) return owner.error();
  auto row = load_row(*tx, owner->owner_key);
  if (!row) return row.error();
  // Import only fills an absent row. An existing one wins: its document is returned and the given
  // values are ignored, so importing again does not overwrite later saves.
  if (*row) {
    auto parsed = parse_json_strict((*row)->value_json);
    if (!parsed) return LibraryError::other(PREFERENCE_CACHE_CORRUPT_TEXT);
    if (auto done = tx->commit(); !done) return done.error();
    return std::move(*parsed);
  }
  const std::string value_json = preference_json_text(*checked);
  // Imported leaves get no clocks, so a first save with clock 1 replaces them, and so does a
  // remote leaf in a merge. With no clock to derive a time from, the current time is stored.
  if (auto done = upsert_row(*tx, *owner, value_json, "{}", now_rfc3339_utc()); !done) return done.error();
  if (auto done = record_change(*tx, *owner, value_json); !done) return done.error();
  if (auto done = tx->commit(); !done) return done.error();
  return std::move(*checked);
}

}  // namespace brelm
