// What the client does with the refusals of the account's server, through the real sync loop against the loopback
// model: a mutation the server rejects (each key), a session that expired and a device the account revoked.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "account/login_service.hpp"
#include "db/shelves.hpp"
#include "sync_loop_fixture.hpp"

namespace brelm {
namespace {

class sync_loop_refusals : public sync_loop {
 protected:
  void shelf_events(int n) {
    for (int i = 0; i < n; ++i)
      add_event({.id = "e" + std::to_string(i),
                 .sequence = 1 + i,
                 .entity_id = "s" + std::to_string(i),
                 .payload = R"({"name":"Shelf )" + std::to_string(i) + R"("})",
                 .account = ACCOUNT});
  }
  std::string outbox() {
    return text(
        "SELECT group_concat(event_id || '=' || status || ':' || coalesce(last_error_key, '-'), ' ') FROM "
        "(SELECT * FROM reader_sync_outbox ORDER BY event_id)");
  }
};

// A rejected mutation stays in the outbox as rejected with the server's key; the events beside it are taken, and
// the pass ends normally.
TEST_F(sync_loop_refusals, a_rejected_mutation_keeps_its_key_and_the_others_go_on) {
  sign_in();
  for (const char* key : {"READER_MUTATION_INVALID", "READER_IDENTIFIER_INVALID", "READER_LOCATOR_INVALID"}) {
    server().control("reset");
    exec(
        "DELETE FROM reader_sync_outbox; DELETE FROM reader_sync_runtime; DELETE FROM reader_entity_binding; "
        "DELETE FROM reader_account_entity_sync_metadata");
    shelf_events(2);
    server().control("refuse", std::string(R"({"entityType":"SHELF","errorKey":")") + key + "\"}");
    EXPECT_EQ(cycle().wait, SyncWait::normal()) << key << " " << phase();
    EXPECT_EQ(outbox(), std::string("e0=REJECTED:") + key + " e1=ACK:-") << key;
  }
}

// The session expired on the server: the account asks for a new sign-in and nothing more is sent.
TEST_F(sync_loop_refusals, an_expired_session_asks_for_a_new_sign_in) {
  sign_in();
  shelf_events(1);
  server().control("expire", R"({"token":"good-token"})");
  (void)cycle();
  EXPECT_EQ(phase(), "AUTH_REQUIRED/SESSION_INVALID");
  EXPECT_EQ(count("SELECT auth_required FROM reader_account_cache WHERE account_id = '5'"), 1);
  EXPECT_TRUE(requests_to("reader/sync/push").empty());
  EXPECT_EQ(outbox(), "e0=PENDING:-") << "what was not sent waits for the next sign-in";
}

// The account removed this device: the pass sends nothing, asks for a new sign-in at once (no retrying that could
// not help) and keeps the outbox; a sign-in on the device admits it again, and what waited goes up in the next pass
// under the same device id, once.
TEST_F(sync_loop_refusals, a_removed_device_asks_for_a_sign_in_and_sends_what_waited_once_admitted) {
  sign_in();
  shelf_events(2);
  server().control("revoke", R"({"deviceId":"dev-1"})");
  EXPECT_EQ(cycle().wait, SyncWait::long_wait());
  EXPECT_EQ(phase(), "AUTH_REQUIRED/DEVICE_REVOKED");
  EXPECT_EQ(count("SELECT auth_required FROM reader_account_cache WHERE account_id = '5'"), 1);
  EXPECT_TRUE(requests_to("reader/sync/push").empty());
  EXPECT_EQ(outbox(), "e0=PENDING:- e1=PENDING:-");
  (void)cycle();
  EXPECT_TRUE(requests_to("reader/sync/pull").empty()) << "no pass runs while the sign-in is owed";

  AccountServices services{.base_url = server().base_url(), .tokens = engine_.tokens};
  auto signed_in = brelm::sign_in(state(), services, ReaderLoginInput{.user_name = "reader", .password = "pw"});
  ASSERT_TRUE(signed_in) << error_code(signed_in.error());
  EXPECT_EQ(count("SELECT auth_required FROM reader_account_cache WHERE account_id = '5'"), 0);
  exec("UPDATE reader_sync_runtime SET next_retry_at = NULL, last_attempt_at = NULL");  // past the 3 s spacing
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  EXPECT_EQ(outbox(), "e0=ACK:- e1=ACK:-");
  const auto pushes = requests_to("reader/sync/push");
  ASSERT_EQ(pushes.size(), 1u);
  const json::value body = json::parse(pushes[0].at("body").as_string());
  EXPECT_EQ(body.at("deviceId"), "dev-1") << "the device comes back as itself";
  EXPECT_EQ(body.at("mutations").as_array().size(), 2u);
}

// The server compacted its change log past this device's cursor, while a shelf made here was not sent yet: the
// pull is answered FULL_RESYNC_REQUIRED, the device rebuilds from the snapshot (the shelf it missed arrives) and its
// own shelf goes up after that, once, without the user doing anything.
TEST_F(sync_loop_refusals, a_compacted_log_rebuilds_the_device_and_keeps_what_it_had_not_sent) {
  sign_in();
  engine_.first_sync = default_first_sync_store();
  const auto other_device_shelf = [](std::string_view id, std::string_view name) {
    server().control("change", json::serialize(json::object{{"userId", 5}, {"entityType", "SHELF"}, {"entityId", id},
                                                            {"operation", "UPSERT"},
                                                            {"snapshot", json::object{{"name", name}}}}));
  };
  other_device_shelf("9b2f4c1e-5d6a-4b7c-8d9e-0f1a2b3c4d51", "Seen shelf");
  (void)cycle();
  ASSERT_EQ(count("SELECT cursor FROM reader_sync_cursor"), 1);
  other_device_shelf("9b2f4c1e-5d6a-4b7c-8d9e-0f1a2b3c4d52", "Missed shelf");
  server().control("compact", R"({"userId":5})");
  ASSERT_TRUE(insert_shelf(state().database_path, "本机的书", "ebook", "books", "#5F8F7F"));

  for (int pass = 0; pass < 3; ++pass) {
    exec("UPDATE reader_sync_runtime SET next_retry_at = NULL, last_attempt_at = NULL");
    (void)cycle();
  }

  EXPECT_EQ(requests_to("reader/sync/bootstrap").size(), 1u) << "one rebuild";
  EXPECT_EQ(count("SELECT count(*) FROM shelf WHERE name IN ('Seen shelf', 'Missed shelf', '本机的书') "
                  "AND is_deleted = 0"),
            3);
  std::set<std::string> sent;
  for (const auto& push : requests_to("reader/sync/push")) {
    const json::value body = json::parse(push.at("body").as_string());
    for (const auto& m : body.at("mutations").as_array()) {
      const auto* payload = m.at("payload").if_object();
      if (payload && payload->contains("name") && payload->at("name") == "本机的书")
        sent.insert(std::string(m.at("eventId").as_string()));
    }
  }
  EXPECT_EQ(sent.size(), 1u) << "the unsent shelf goes up once";
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING' OR (status = 'REJECTED' AND "
                  "last_error_key <> 'SYNC_REBASED')"),
            0)
      << outbox();
  EXPECT_EQ(phase(), "IDLE/");
}

}  // namespace
}  // namespace brelm
