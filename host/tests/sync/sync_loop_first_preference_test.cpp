// A device's first sync with the preferences of its own kept, through the real sign-in seed, the real sync loop and
// the loopback server's versioned preference document: a device that never set a preference sends nothing then, so
// the account's document and the other devices are left as they were, and its first real change goes out at once.
#include <gtest/gtest.h>

#include <boost/json.hpp>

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

  // The other device's document, pushed as a client pushes it: the fields with their clocks.
  void other_device_sets_theme(std::string_view theme, std::int64_t clock) {
    json::object payload{{"theme", theme}, {"fieldClocks", json::object{{"theme", clock}}}};
    json::object mutation{{"entityType", "PREFERENCE"}, {"entityId", PREFERENCE_ENTITY_ID}, {"payload", payload}};
    json::object body{{"userId", 5}, {"deviceId", "dev-2"}, {"mutations", json::array{mutation}}};
    server().control("device-push", json::serialize(body));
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
    server().control("reset");
    exec("DELETE FROM reader_sync_outbox; DELETE FROM reader_sync_runtime; DELETE FROM reader_sync_cursor; "
         "DELETE FROM reader_sync_staging; DELETE FROM reader_account_entity_sync_metadata; "
         "DELETE FROM reader_roaming_preference; DELETE FROM reader_account_cache");
    if (other_device_first) other_device_sets_theme("dark", unix_millis(now()) - 60'000);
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

}  // namespace
}  // namespace brelm
