// Reads and writes of the host's settings rows (see app_settings.hpp).
#include "db/app_settings.hpp"

#include <charconv>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"

namespace brelm {

namespace {

// The value column holds JSON text, so callers get the raw text back and interpret it themselves.
constexpr const char* READ_SETTING = "SELECT value_json FROM app_setting WHERE setting_key = ?1";
// Insert and replace are one statement keyed on the setting name, so a first write and a later one
// take the same path and leave one row per key.
constexpr const char* UPSERT_SETTING =
    "INSERT INTO app_setting (setting_key, value_json, updated_at) VALUES (?1, ?2, ?3)"
    " ON CONFLICT (setting_key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";

// The two layers differ: an error means the query failed, while an empty optional means that no
// row has this key.
LibraryResult<std::optional<std::string>> read_setting(LibraryDatabase& db, const char* key) {
  return db.query_optional(READ_SETTING, [](const Row& row) { return row.text(0); }, key);
}

LibraryResult<void> write_setting(const AppState& state, const char* key, const std::string& value) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto written = db->execute(UPSERT_SETTING, key, value, now_rfc3339_utc());
  if (!written) return written.error();
  return {};
}

}  // namespace

LibraryResult<bool> load_close_to_tray(LibraryDatabase& db) {
  auto stored = read_setting(db, CLOSE_TO_TRAY_KEY);
  if (!stored) return stored.error();
  // A missing row, "true", "False" and "0" all give true here.
  return !(*stored && **stored == "false");
}

LibraryResult<void> store_close_to_tray(const AppState& state, bool enabled) {
  if (auto written = write_setting(state, CLOSE_TO_TRAY_KEY, enabled ? "true" : "false"); !written) {
    return written.error();
  }
  state.close_to_tray->store(enabled);
  return {};
}

std::uint64_t content_cache_limit_from_text(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is dropped first. "+64" reads as 64,
  // while "++64" still holds a plus and fails the digit test below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Without this test, from_chars would read "64abc" as 64 and merely stop early.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return DEFAULT_CONTENT_CACHE_MB;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow 64 bits; that gives the default too.
  if (ec != std::errc() || end != text.data() + text.size()) return DEFAULT_CONTENT_CACHE_MB;
  // Both bounds are inclusive: 16 and 2048 are kept, 15 and 2049 become 128.
  if (value < MIN_CONTENT_CACHE_MB || value > MAX_CONTENT_CACHE_MB) return DEFAULT_CONTENT_CACHE_MB;
  return value;
}

LibraryResult<std::uint64_t> load_content_cache_limit(LibraryDatabase& db) {
  auto stored = read_setting(db, CONTENT_CACHE_LIMIT_KEY);
  if (!stored) return stored.error();
  if (!*stored) return DEFAULT_CONTENT_CACHE_MB;
  return content_cache_limit_from_text(**stored);
}

LibraryResult<void> store_content_cache_limit(const AppState& state, std::uint64_t limit_mb) {
  if (auto written = write_setting(state, CONTENT_CACHE_LIMIT_KEY, std::to_string(limit_mb)); !written) {
    return written.error();
  }
  // The row holds megabytes but the state holds bytes: 128 is stored there as 134217728.
  state.content_cache_limit_bytes->store(limit_mb * BYTES_PER_MB);
  return {};
}

LibraryResult<std::uint32_t> pop_resource_cleanup_notice(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The write lock is taken before the read, so two callers cannot both read the same count and
  // report it twice.
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  auto stored = (*tx)->query_optional("SELECT CAST(value_json AS INTEGER) FROM app_setting WHERE setting_key = ?1",
                                      [](const Row& row) { return row.integer(0); }, RESOURCE_CLEANUP_NOTICE_KEY);
  if (!stored) return stored.error();
  const std::int64_t count = stored->value_or(0);
  // This runs before the delete, so a count that does not fit the return type is reported and its
  // row stays.
  if (count < 0 || count > std::int64_t{UINT32_MAX}) {
    return LibraryError::database("stored resource clean-up count is out of range: " + std::to_string(count));
  }
  auto removed = (*tx)->execute("DELETE FROM app_setting WHERE setting_key = ?1", RESOURCE_CLEANUP_NOTICE_KEY);
  if (!removed) return removed.error();
  if (auto committed = tx->commit(); !committed) return committed.error();
  return static_cast<std::uint32_t>(count);
}

}  // namespace brelm
