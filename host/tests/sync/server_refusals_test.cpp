// What the client does with the refusals of the account's server, through the real sync loop against the loopback
// model: a mutation the server rejects (each key), a session that expired and a device the account revoked.
#include <gtest/gtest.h>

#include <boost/json.hpp>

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

// The account revoked this device: the pass stops with the server's key, sends nothing and keeps the outbox.
TEST_F(sync_loop_refusals, a_revoked_device_sends_nothing) {
  sign_in();
  shelf_events(1);
  server().control("revoke", R"({"deviceId":"dev-1"})");
  (void)cycle();
  EXPECT_NE(phase().find("DEVICE_REVOKED"), std::string::npos) << phase();
  EXPECT_TRUE(requests_to("reader/sync/push").empty());
  EXPECT_EQ(outbox(), "e0=PENDING:-");
}

}  // namespace
}  // namespace brelm
