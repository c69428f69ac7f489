// Writes and reads of `reader_account_cache`, with the account-view switch and the preference seed of sign-in.
#include "account/account_cache.hpp"

#include <boost/json/array.hpp>

#include "core/json/json_text.hpp"
#include "db/account_views.hpp"
#include "db/library_database.hpp"
#include "db/sync_client_state.hpp"
#include "platform/clock.hpp"

namespace brelm {

// The key under which an account's own rows are stored, so "acc" becomes "ACCOUNT:acc". The prefix
// keeps an account id from ever matching 'LOCAL', the owner key that seed_roaming_preferences
// reads the anonymous preferences from.
std::string account_owner_key(std::string_view account_id) { return "ACCOUNT:" + std::string(account_id); }

// Writes the items as one JSON array of strings, in their order and with duplicates kept; an empty
// list gives "[]". load_account_permissions reads this form back.
LibraryResult<std::string> write_string_list_json(const std::vector<std::string>& items) {
  boost::json::array array;
  array.reserve(items.size());
  for (const auto& item : items) array.emplace_back(item);
  return to_json_text(array);
}

namespace {

// Makes this account the single active one in two statements, so it has to run inside the caller's
// write transaction: between the two, no account is active.
LibraryResult<void> store_active_row(LibraryDatabase& db, std::string_view account_id, std::string_view display_name,
                                     const std::string& permissions_json, const std::string& now) {
  // Clearing comes first and covers all rows. After the insert below it would switch off the row
  // just activated, and without it a previous account would stay active beside the new one.
  auto cleared = db.execute("UPDATE reader_account_cache SET is_active = 0");
  if (!cleared) return cleared.error();
  // A returning account keeps its row: name, permissions and refresh time are replaced and
  // auth_required is cleared, which ends the state set by mark_account_auth_required. The avatar
  // is not in the update list, so the cached one survives a new sign-in.
  auto stored = db.execute(
      "INSERT INTO reader_account_cache (account_id, display_name, permissions_json, is_active, refreshed_at) "
      "VALUES (?1, ?2, ?3, 1, ?4) ON CONFLICT (account_id) DO UPDATE SET display_name = excluded.display_name, "
      "permissions_json = excluded.permissions_json, is_active = 1, auth_required = 0, "
      "refreshed_at = excluded.refreshed_at",
      account_id, display_name, permissions_json, now);
  if (!stored) return stored.error();
  return {};
}

// The anonymous preferences become the account's starting point, unless the account has its own already.
LibraryResult<void> seed_roaming_preferences(LibraryDatabase& db, std::string_view account_id) {
  // The SELECT has no FROM, so it yields one row even when there is no 'LOCAL' row. The fallbacks
  // then give empty '{}' objects and the 1970 time, which sorts before any real edit.
  auto seeded = db.execute(
      "INSERT OR IGNORE INTO reader_roaming_preference (owner_key, account_id, value_json, field_versions_json, "
      "entity_version, migrated_from_local_storage, updated_at) SELECT ?1, ?2, "
      "COALESCE((SELECT value_json FROM reader_roaming_preference WHERE owner_key = 'LOCAL'), '{}'), "
      "COALESCE((SELECT field_versions_json FROM reader_roaming_preference WHERE owner_key = 'LOCAL'), '{}'), 1, 1, "
      "COALESCE((SELECT updated_at FROM reader_roaming_preference WHERE owner_key = 'LOCAL'), "
      "'1970-01-01T00:00:00Z')",
      account_owner_key(account_id), account_id);
  if (!seeded) return seeded.error();
  return {};
}

}  // namespace

// Switches the view, stores the active row and seeds the preferences within one write transaction;
// the first step that fails ends the sequence with its error.
LibraryResult<void> upsert_account_on_login(const AppState& state, std::string_view account_id,
                                            std::string_view display_name,
                                            const std::vector<std::string>& permissions) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // Runs while the previously active account is still marked so in the table, the same order as
    // in deactivate_account.
    if (auto switched = build_account_view(tx, std::string(account_id)); !switched) return switched.error();
    auto permissions_json = write_string_list_json(permissions);
    if (!permissions_json) return LibraryError::other(PERMISSIONS_INVALID_TEXT);
    auto& c = tx.connection();
    if (auto stored = store_active_row(c, account_id, display_name, *permissions_json, now_rfc3339_utc()); !stored)
      return stored.error();
    return seed_roaming_preferences(c, account_id);
  });
}

// Signs the account out locally. An unknown or already inactive account counts as success and
// changes nothing, so the call can be repeated.
LibraryResult<void> deactivate_account(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    // Checked in the same transaction as the change. Without it, a late sign-out of account A
    // while B is active would still switch the view to the signed-out one.
    auto active = c.query_optional("SELECT 1 FROM reader_account_cache WHERE account_id = ?1 AND is_active = 1",
                                   [](const Row&) { return true; }, account_id);
    if (!active) return active.error();
    if (!*active) return {};
    if (auto switched = build_account_view(tx, std::nullopt); !switched) return switched.error();
    // Only the flag changes. The row stays, so the account's permissions can still be loaded after
    // sign-out.
    auto cleared = c.execute("UPDATE reader_account_cache SET is_active = 0 WHERE account_id = ?1", account_id);
    if (!cleared) return cleared.error();
    return {};
  });
}

LibraryResult<std::optional<std::string>> load_active_account_id(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return active_account_id(*db);
}

LibraryResult<void> update_account_profile_cache(const AppState& state, std::string_view account_id,
                                                 std::string_view display_name,
                                                 const std::optional<std::string>& avatar_url) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // Matches only while the account is active, so a profile that arrives after a switch cannot
  // touch the row. Unlike sign-in, this never creates one.
  auto changed = db->execute(
      "UPDATE reader_account_cache SET display_name = ?2, avatar_url = ?3, refreshed_at = ?4 "
      "WHERE account_id = ?1 AND is_active = 1",
      account_id, display_name, avatar_url, now_rfc3339_utc());
  if (!changed) return changed.error();
  // No row changed means the account is unknown or no longer active, and the caller gets that as
  // an error instead of a silent success.
  if (*changed == 0) return LibraryError::other(ACCOUNT_SWITCHED_TEXT);
  return {};
}

// Replaces the stored list as a whole; nothing is merged with the earlier permissions.
LibraryResult<void> update_account_permissions(const AppState& state, std::string_view account_id,
                                               const std::vector<std::string>& permissions) {
  auto permissions_json = write_string_list_json(permissions);
  if (!permissions_json) return LibraryError::other(PERMISSIONS_INVALID_TEXT);
  auto db = open_connection(state);
  if (!db) return db.error();
  auto changed = db->execute(
      "UPDATE reader_account_cache SET permissions_json = ?2, refreshed_at = ?3 "
      "WHERE account_id = ?1 AND is_active = 1",
      account_id, *permissions_json, now_rfc3339_utc());
  if (!changed) return changed.error();
  if (*changed == 0) return LibraryError::other(ACCOUNT_SWITCHED_TEXT);
  return {};
}

// Does not ask whether the account is active, so it also answers for a signed-out one.
LibraryResult<std::vector<std::string>> load_account_permissions(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto stored = db->query_optional("SELECT permissions_json FROM reader_account_cache WHERE account_id = ?1",
                                   [](const Row& r) { return r.text(0); }, account_id);
  if (!stored) return stored.error();
  // An account without a row has no permissions, which is not an error; only stored text that
  // cannot be read is.
  if (!*stored) return std::vector<std::string>{};
  auto parsed = parse_json_strict(**stored);
  if (!parsed || !parsed->is_array()) return LibraryError::other(PERMISSIONS_CORRUPT_TEXT);
  std::vector<std::string> permissions;
  for (const auto& item : parsed->get_array()) {
    // One item that is not a string rejects the whole list: ["a", 1] gives the error, not a list
    // holding just "a".
    if (!item.is_string()) return LibraryError::other(PERMISSIONS_CORRUPT_TEXT);
    permissions.emplace_back(item.get_string());
  }
  return permissions;
}

LibraryResult<void> mark_account_auth_required(const AppState& state, std::string_view account_id,
                                               std::string_view error_key) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The flag and the phase are two separate writes: a refused session is flagged even when the phase record fails.
  auto flagged =
      db->execute("UPDATE reader_account_cache SET auth_required = 1 WHERE account_id = ?1 AND is_active = 1",
                  account_id);
  // Only a failed statement stops here. The count of changed rows is not looked at, so the phase
  // is recorded even when no active row matched.
  if (!flagged) return flagged.error();
  return set_sync_runtime_phase(state, account_id, "AUTH_REQUIRED", std::string(error_key));
}

LibraryResult<bool> load_account_auth_required(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto flag = db->query_optional("SELECT auth_required FROM reader_account_cache WHERE account_id = ?1",
                                 [](const Row& r) { return r.integer(0) != 0; }, account_id);
  if (!flag) return flag.error();
  // Without a row the answer is true: an account this cache does not know has to sign in.
  return flag->value_or(true);
}

}  // namespace brelm
