// The account cache on a real database: sign-in and sign-out with the active flag, the preference seed, the
// guarded profile and permission updates, and the refused-session flag.
#include <gtest/gtest.h>

#include "account/account_cache.hpp"
#include "support/migrated_library.hpp"

namespace brelm {
namespace {

class sync_account_cache : public test::MigratedLibraryTest {
 protected:
  sync_account_cache() : MigratedLibraryTest("sync") {}
  void sign_in(const std::string& id, const std::string& name, const std::vector<std::string>& permissions = {}) {
    auto done = upsert_account_on_login(state(), id, name, permissions);
    ASSERT_TRUE(done) << done.error().detail();
  }
  // Puts all accounts on one line in id order, each as
  // id:active:name:avatar:permissions:auth_required. A missing avatar is shown as "-", because
  // joining a NULL would make the whole entry NULL and group_concat would drop that account.
  std::string accounts() {
    return text("SELECT group_concat(a, ' ') FROM (SELECT account_id || ':' || is_active || ':' || display_name || "
                "':' || COALESCE(avatar_url, '-') || ':' || permissions_json || ':' || auth_required AS a FROM "
                "reader_account_cache ORDER BY account_id)");
  }
};

TEST_F(sync_account_cache, signing_in_makes_one_account_active_and_keeps_the_avatar) {
  sign_in("a1", "Ann", {"sync", "cloud"});
  ASSERT_TRUE(update_account_profile_cache(state(), "a1", "Ann", std::string("https://example.test/a.png")));
  sign_in("a2", "Bob");
  EXPECT_EQ(accounts(), "a1:0:Ann:https://example.test/a.png:[\"sync\",\"cloud\"]:0 a2:1:Bob:-:[]:0");
  // The flag is set by hand so that the next sign-in has something to clear.
  exec("UPDATE reader_account_cache SET auth_required = 1 WHERE account_id = 'a1'");
  // Name and permissions are replaced by the new ones. A sign-in carries no avatar, so the stored
  // one has to survive.
  sign_in("a1", "Anna", {"sync"});
  EXPECT_EQ(accounts(), "a1:1:Anna:https://example.test/a.png:[\"sync\"]:0 a2:0:Bob:-:[]:0");
  auto active = load_active_account_id(state());
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, "a1");
}

TEST_F(sync_account_cache, a_first_sign_in_seeds_preferences_from_the_anonymous_ones_only_once) {
  sign_in("fresh", "F");
  // No LOCAL row has been written yet, so the new row gets empty objects, version 1 and the epoch
  // as its time.
  EXPECT_EQ(text("SELECT account_id || '|' || value_json || '|' || field_versions_json || '|' || entity_version || "
                 "'|' || migrated_from_local_storage || '|' || updated_at FROM reader_roaming_preference WHERE "
                 "owner_key = 'ACCOUNT:fresh'"),
            "fresh|{}|{}|1|1|1970-01-01T00:00:00Z");
  ASSERT_TRUE(deactivate_account(state(), "fresh"));
  exec("INSERT OR REPLACE INTO reader_roaming_preference (owner_key, value_json, field_versions_json, updated_at) "
       "VALUES ('LOCAL', '{\"theme\":\"dark\"}', '{\"theme\":3}', '2025-01-01T00:00:00+00:00')");
  // With anonymous preferences present, the new account takes over their value, field versions and
  // time.
  sign_in("second", "S");
  EXPECT_EQ(text("SELECT value_json || '|' || field_versions_json || '|' || updated_at FROM reader_roaming_preference "
                 "WHERE owner_key = 'ACCOUNT:second'"),
            "{\"theme\":\"dark\"}|{\"theme\":3}|2025-01-01T00:00:00+00:00");
  // The LOCAL row now holds the dark theme, but this account already has a row, so its empty
  // preferences stay.
  sign_in("fresh", "F");
  EXPECT_EQ(text("SELECT value_json FROM reader_roaming_preference WHERE owner_key = 'ACCOUNT:fresh'"), "{}");
}

TEST_F(sync_account_cache, signing_out_touches_only_the_active_account) {
  sign_in("a1", "Ann");
  // Signing out an id that is not the active one succeeds and changes nothing.
  ASSERT_TRUE(deactivate_account(state(), "nobody"));
  EXPECT_EQ(accounts(), "a1:1:Ann:-:[]:0");
  ASSERT_TRUE(deactivate_account(state(), "a1"));
  EXPECT_EQ(accounts(), "a1:0:Ann:-:[]:0");
  auto active = load_active_account_id(state());
  ASSERT_TRUE(active);
  // The outer result says that the read worked; the empty inner value says that no account is
  // active.
  EXPECT_FALSE(*active);
  // A second sign-out of the same account is no error.
  ASSERT_TRUE(deactivate_account(state(), "a1"));
}

TEST_F(sync_account_cache, updates_for_an_account_that_is_no_longer_active_are_refused) {
  sign_in("a1", "Ann", {"sync"});
  sign_in("a2", "Bob");
  // This is what a server reply looks like when it arrives after the user has switched accounts:
  // it must not write to the earlier account's row.
  auto profile = update_account_profile_cache(state(), "a1", "Changed", std::nullopt);
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().detail(), ACCOUNT_SWITCHED_TEXT);
  auto permissions = update_account_permissions(state(), "a1", {"other"});
  ASSERT_FALSE(permissions);
  EXPECT_EQ(permissions.error().detail(), ACCOUNT_SWITCHED_TEXT);
  // Both refused updates left a1 with its old name and permissions.
  EXPECT_EQ(accounts(), "a1:0:Ann:-:[\"sync\"]:0 a2:1:Bob:-:[]:0");

  ASSERT_TRUE(update_account_permissions(state(), "a2", {"sync", "cloud"}));
  auto loaded = load_account_permissions(state(), "a2");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<std::string>{"sync", "cloud"}));
}

TEST_F(sync_account_cache, stored_permissions_read_as_a_list_of_strings_or_fail) {
  sign_in("a1", "Ann");
  // An unknown account reads as having no permissions, not as a failure.
  auto none = load_account_permissions(state(), "unknown");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // An object, a list with a number, broken JSON and a list with a null. One element that is not a
  // string spoils the whole list; it is not skipped.
  for (const char* stored : {"{\"a\":1}", "[1]", "not json", "[\"a\",null]"}) {
    SCOPED_TRACE(stored);
    auto c = db();
    ASSERT_TRUE(c.execute("UPDATE reader_account_cache SET permissions_json = ?1", std::string(stored)));
    auto read = load_account_permissions(state(), "a1");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().detail(), PERMISSIONS_CORRUPT_TEXT);
  }
}

TEST_F(sync_account_cache, a_refused_session_is_flagged_and_recorded_in_the_runtime_row) {
  sign_in("a1", "Ann");
  add_account("old", false);
  // An account without a row counts as one that has to sign in again.
  auto unknown = load_account_auth_required(state(), "unknown");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(*unknown);

  // For an inactive account the flag stays 0, but its runtime row still records the refused
  // session.
  ASSERT_TRUE(mark_account_auth_required(state(), "old"));
  EXPECT_EQ(count("SELECT SUM(auth_required) FROM reader_account_cache"), 0);
  EXPECT_EQ(text("SELECT phase || '|' || last_error_key FROM reader_sync_runtime WHERE account_id = 'old'"),
            "AUTH_REQUIRED|SESSION_INVALID");

  ASSERT_TRUE(mark_account_auth_required(state(), "a1"));
  auto flagged = load_account_auth_required(state(), "a1");
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(*flagged);
  // Signing in again is what clears the flag.
  sign_in("a1", "Ann");
  flagged = load_account_auth_required(state(), "a1");
  ASSERT_TRUE(flagged);
  EXPECT_FALSE(*flagged);
}

}  // namespace
}  // namespace brelm
