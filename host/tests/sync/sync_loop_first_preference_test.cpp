// A device's first sync with the preferences of its own kept, through the real sign-in seed, the real sync loop and
// the loopback server's versioned preference document: a device that never set a preference sends nothing then, so
// the account's document and the other devices are left as they were, and its first real change goes out at once.
// Two devices that changed settings while apart both keep their change: the second one's, made on a version the
// account moved on from, is merged into the account's document and sent again on the new version.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "account/account_cache.hpp"
#include "db/roaming_preference_store.hpp"
#include "platform/clock.hpp"
#include "sync/push_payloads.hpp"
#include "sync_loop_fixture.hpp"

namespace brelm {
namespace {

class sync_loop_first_preference : public sync_loop {
 protected:
  // Signed in as the app signs in (the account's document seeded from the installation's), first sync to come.
  void sign_in_fresh() {
    ASSERT_TRUE(upsert_account_on_login(state(), ACCOUNT, "Reader", {}));
    ASSERT_TRUE(engine_.tokens.write_stored_token(ACCOUNT, TOKEN));
    engine_.first_sync = default_first_sync_store();
  }

  // Another device's change of one field, pushed as a client pushes it (the field with its clock), on the version
  // it pulled.
  void other_device_sets(std::string_view field, std::string_view value, std::int64_t clock) {
    json::object payload{{field, value}, {"fieldClocks", json::object{{field, clock}}}};
    json::object mutation{{"entityType", "PREFERENCE"}, {"entityId", PREFERENCE_ENTITY_ID}, {"payload", payload}};
    json::object body{{"userId", 5}, {"deviceId", "dev-2"}, {"mutations", json::array{mutation}}};
    server().control("device-push", json::serialize(body));
  }

  // This device's preference mutations, one per event however often it was sent.
  std::vector<json::object> distinct_preferences() {
    std::vector<json::object> out;
    std::set<std::string> seen;
    for (auto& m : pushed_preferences())
      if (seen.insert(std::string(m.at("eventId").as_string())).second) out.push_back(std::move(m));
    return out;
  }

  std::vector<json::object> pushed_preferences() {
    std::vector<json::object> out;
    for (const auto& push : requests_to("reader/sync/push")) {
      const json::value body = json::parse(push.at("body").as_string());
      for (const auto& m : body.at("mutations").as_array())
        if (m.at("entityType") == "PREFERENCE") out.push_back(m.as_object());
    }
    return out;
  }

  // The account's preference document as the server holds it, or null.
  json::value held_preference() {
    const json::value all = json::parse(server().control("entities", R"({"userId":5})"));
    for (const auto& e : all.as_array())
      if (e.at("entityType").as_string() == "PREFERENCE") return e;
    return nullptr;
  }

  // A fresh account on the server and no sync state here, for the next case of a table.
  void start_over() {
    server().control("reset");
    exec("DELETE FROM reader_sync_outbox; DELETE FROM reader_sync_runtime; DELETE FROM reader_sync_cursor; "
         "DELETE FROM reader_sync_staging; DELETE FROM reader_account_entity_sync_metadata; "
         "DELETE FROM reader_roaming_preference; DELETE FROM reader_account_cache");
  }

  void settle() {
    for (int pass = 0; pass < 4; ++pass) {
      exec("UPDATE reader_sync_runtime SET next_retry_at = NULL, last_attempt_at = NULL");
      (void)cycle();
      if (count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'") == 0) return;
    }
  }
};

// With the account's document held by another device, and with none at all: the first sync sends nothing, and the
// first change after it is one mutation, taken by the server in the pass that follows the change.
TEST_F(sync_loop_first_preference, a_device_that_never_set_one_sends_nothing_and_its_first_change_goes_at_once) {
  for (const bool other_device_first : {true, false}) {
    SCOPED_TRACE(other_device_first ? "the account holds another device's document" : "the account holds none");
    start_over();
    if (other_device_first) other_device_sets("theme", "dark", unix_millis(now()) - 60'000);
    sign_in_fresh();

    settle();
    EXPECT_EQ(text("SELECT bootstrap_version FROM reader_sync_cursor"), "1") << phase();
    for (const auto& m : pushed_preferences()) ADD_FAILURE() << "a device that set nothing sent " << json::serialize(m);
    const json::value held = held_preference();
    if (other_device_first) {
      ASSERT_TRUE(held.is_object());
      EXPECT_EQ(held.at("version"), 1) << "the other device's document is left as it was";
      EXPECT_EQ(held.at("snapshot").at("theme"), "dark");
      EXPECT_EQ(text("SELECT value_json FROM reader_roaming_preference WHERE owner_key = 'ACCOUNT:5'"),
                R"({"appTheme":"dark"})")
          << "the account's document is taken";
    } else {
      EXPECT_TRUE(held.is_null()) << json::serialize(held);
    }

    const std::int64_t changed_at = unix_millis(now());
    ASSERT_TRUE(save_roaming_preferences(state(), "appTheme", json::value("light"), json::object{{"", changed_at}}));
    exec("UPDATE reader_sync_runtime SET next_retry_at = NULL, last_attempt_at = NULL");
    (void)cycle();
    const auto sent = pushed_preferences();
    ASSERT_EQ(sent.size(), 1u) << "the first change goes in the pass after it, once";
    EXPECT_EQ(sent[0].at("payload").at("theme"), "light");
    EXPECT_EQ(sent[0].at("baseVersion"), other_device_first ? 1 : 0) << "on the version the first sync brought";
    EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 0) << phase();
    const json::value after = held_preference();
    ASSERT_TRUE(after.is_object());
    EXPECT_EQ(after.at("snapshot").at("theme"), "light") << "the server took it";
    settle();
    EXPECT_EQ(pushed_preferences().size(), 1u) << "and nothing follows it";
  }
}

// This device changed its theme while the other device changed the language, with no document on the account
// before either. Whether this device's event was still unfrozen when the other document arrived (it goes on the
// new version at once) or already frozen on the old one (the server answers a conflict with its document, and the
// merge goes again), the account ends holding both changes, this device holds both, and nothing is left refused.
TEST_F(sync_loop_first_preference, a_change_made_on_an_old_version_is_merged_and_sent_again_never_lost) {
  for (const bool frozen_first : {false, true}) {
    SCOPED_TRACE(frozen_first ? "frozen on the old version" : "unfrozen when the newer document came");
    start_over();
    sign_in_fresh();
    settle();
    ASSERT_TRUE(held_preference().is_null());

    const std::int64_t at = unix_millis(now()) - 30'000;
    ASSERT_TRUE(save_roaming_preferences(state(), "appTheme", json::value("dark"), json::object{{"", at}}));
    if (frozen_first) {
      fault("reader/sync/push", R"({"status":503,"body":""})");
      exec("UPDATE reader_sync_runtime SET next_retry_at = NULL, last_attempt_at = NULL");
      (void)cycle();
      ASSERT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'preference' AND status = "
                      "'PENDING' AND prepared_mutation_json IS NOT NULL"),
                1)
          << "the change was taken into a batch the server never answered";
    }
    other_device_sets("language", "en-US", at + 1'000);
    settle();

    const json::value held = held_preference();
    ASSERT_TRUE(held.is_object());
    EXPECT_EQ(held.at("snapshot").at("theme"), "dark") << json::serialize(held);
    EXPECT_EQ(held.at("snapshot").at("language"), "en-US") << json::serialize(held);
    EXPECT_EQ(text("SELECT value_json FROM reader_roaming_preference WHERE owner_key = 'ACCOUNT:5'"),
              R"({"appTheme":"dark","language":"en-US"})");
    EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status <> 'ACK'"), 0)
        << text("SELECT group_concat(status || ':' || coalesce(last_error_key, '-')) FROM reader_sync_outbox");
    EXPECT_EQ(text("SELECT phase FROM reader_sync_runtime"), "IDLE") << phase();
    const auto sent = distinct_preferences();
    ASSERT_EQ(sent.size(), frozen_first ? 2u : 1u) << "one mutation per change, and one merge after a conflict";
    EXPECT_EQ(sent.back().at("baseVersion"), 1) << "on the version the other device made";
    settle();
    EXPECT_EQ(distinct_preferences().size(), sent.size()) << "and nothing follows it";
  }
}

}  // namespace
}  // namespace brelm
