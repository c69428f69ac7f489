// The account view: fresh from the server, from the cache when the server cannot be reached, signed out when the
// session is refused or missing, and the local view of start-up.
#include <gtest/gtest.h>

#include "account_test_support.hpp"
#include "db/library_database.hpp"
#include "sync/sync_runtime.hpp"

namespace brelm::test {
namespace {

// The nickname is pasted into the JSON as it is, so it must hold no quote or backslash. The user
// name is a fixed lower-case "ann", which cannot be mistaken for the "Ann" that sign_in_directly
// puts in the cache.
std::string user_info(std::int64_t id, const std::string& nick) {
  return ok_envelope(R"({"id":)" + std::to_string(id) + R"(,"userName":"ann","nickName":")" + nick +
                     R"(","email":"a@b.c","profileBio":"hi"})");
}
// User and device are parameters because a test varies them to provoke a mismatch. The list holds
// "p2" besides the "reader_login" stored at sign-in, so a refreshed cache row can be told from the
// old one.
std::string view_reader_me(std::int64_t user, const std::string& device) {
  return ok_envelope(R"({"userId":)" + std::to_string(user) + R"(,"permissions":["reader_login","p2"],"deviceId":")" +
                     device + R"(","syncEnabled":true,"quotaBytes":9,"usedBytes":4,"reservedBytes":1})");
}

TEST(account_view, signed_out_needs_neither_network_nor_credentials) {
  AccountFixture f("view-out");
  // The whole answer is compared as text, so member order and the choice between null, zero and an
  // empty array are fixed here as well.
  EXPECT_EQ(f.call("get_reader_account"),
            R"({"signedIn":false,"accountId":null,"userName":null,"displayName":null,"email":null,"avatarUrl":null,)"
            R"("profileBio":null,"permissions":[],"syncEnabled":false,"canAutoSync":false,"canTransferBooks":false,)"
            R"("quotaBytes":0,"usedBytes":0,"reservedBytes":0,"offline":false})");
  EXPECT_EQ(f.credentials->calls, 0);
  EXPECT_TRUE(f.scene.log().empty());
}

TEST(account_view, fresh_view_refreshes_the_cache_row) {
  AccountFixture f("view-fresh");
  f.sign_in_directly("42", "tok");
  f.scene.answer("user/info", 200, user_info(42, "   "));
  f.scene.answer("reader/me", 200, view_reader_me(42, f.client_id()));
  // This call asks the server and rewrites the cache row. The local view below reads that row, so
  // the two calls cannot be swapped.
  auto view = boost::json::parse(f.call("get_reader_account")).as_object();
  EXPECT_EQ(view.at("signedIn"), true);
  EXPECT_EQ(view.at("displayName"), "ann");  // a blank nickname gives the user name
  EXPECT_EQ(view.at("email"), "a@b.c");
  EXPECT_EQ(view.at("profileBio"), "hi");
  EXPECT_EQ(view.at("reservedBytes").to_number<std::uint64_t>(), 1u);
  EXPECT_EQ(view.at("avatarUrl"), nullptr);
  auto local = boost::json::parse(f.call("get_local_reader_account")).as_object();
  EXPECT_EQ(local.at("displayName"), "ann");
  EXPECT_EQ(local.at("permissions"), (boost::json::array{"reader_login", "p2"}));
  EXPECT_EQ(local.at("offline"), true);
  // The server sent "ann" as userName, yet the local view answers null for it while keeping the
  // display name derived from it.
  EXPECT_EQ(local.at("userName"), nullptr);
}

TEST(account_view, another_device_or_user_is_a_mismatch_and_stores_nothing) {
  // An empty device stands for the client's own id. The first pair therefore differs only in the
  // device and the second only in the user, so each check is tested alone.
  for (auto [user, device] : {std::pair<int, std::string>{42, "other-device"}, {41, ""}}) {
    AccountFixture f("view-mismatch-" + std::to_string(user));
    f.sign_in_directly("42", "tok");
    f.scene.answer("user/info", 200, user_info(42, "New"));
    f.scene.answer("reader/me", 200, view_reader_me(user, device.empty() ? f.client_id() : device));
    EXPECT_EQ(f.call("get_reader_account"), "!ACCOUNT_DEVICE_MISMATCH");
    // Still the name from sign_in_directly and not "New": a mismatch leaves the row untouched
    // although user/info itself succeeded.
    EXPECT_EQ(boost::json::parse(f.call("get_local_reader_account")).at("displayName"), "Ann");
  }
}

TEST(account_view, failures_by_kind) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* expect;  // "offline", "cached", "signed-out" or an error text
    bool marked;
  };
  const std::vector<Case> cases = {
      {"unavailable", 503, "busy", "cached", false},
      {"refused", 401, refusal(1004, "X"), "signed-out", true},
      {"token-expired", 401, refusal(1009, "TOKEN_EXPIRED"), "signed-out", true},
      {"other-key", 400, refusal(1010, "READER_API_NOT_AVAILABLE"), "!READER_API_NOT_AVAILABLE", false},
      // The account removed this device: signing in again is the way back, as for a lost session.
      {"device-removed", 403, refusal(4000, "DEVICE_REVOKED"), "signed-out", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFixture f(std::string("view-") + c.name);
    f.sign_in_directly("42", "tok");
    // Both routes fail alike, so the result does not depend on which of them is asked first.
    f.scene.answer("user/info", c.status, c.body);
    f.scene.answer("reader/me", c.status, c.body);
    const std::string answer = f.call("get_reader_account");
    // A leading "!" is how call() marks a failure, so such a case compares the complete text. The
    // other cases get a view back and are told apart by signedIn.
    if (c.expect[0] == '!') {
      EXPECT_EQ(answer, c.expect);
    } else {
      auto view = boost::json::parse(answer).as_object();
      EXPECT_EQ(view.at("signedIn"), std::string(c.expect) != "signed-out");
      // False even for the 503, where the cached account is shown: a server that answers "busy"
      // was reached.
      EXPECT_EQ(view.at("offline"), false);
    }
    EXPECT_EQ(*load_account_auth_required(f.state, "42"), c.marked);
    if (c.marked) {
      auto status = load_sync_status(f.state);
      ASSERT_TRUE(status);
      // The keys "X" and "TOKEN_EXPIRED" both end up as SESSION_INVALID, while a removed device
      // keeps its own key.
      EXPECT_EQ(status->last_error_key, std::string(c.name) == "device-removed" ? "DEVICE_REVOKED" : "SESSION_INVALID")
          << "the sign-in card says why";
    }
  }
}

TEST(account_view, unreachable_server_gives_the_cached_view_offline) {
  AccountFixture f("view-offline");
  f.sign_in_directly("42", "tok");
  // The fixture registered its commands with the scene's address, so the changed services are
  // registered afresh in a second harness. It shares the state, and with it the cached account.
  f.services.base_url = "https://127.0.0.1:1/api/";
  CommandRegistry registry;
  add_account_commands(registry, f.services);
  Harness h(std::move(registry));
  h.dispatcher.managed().manage_state(f.state);
  auto view = boost::json::parse(h.call("get_reader_account")->body).as_object();
  EXPECT_EQ(view.at("signedIn"), true);
  EXPECT_EQ(view.at("offline"), true);
  EXPECT_EQ(view.at("displayName"), "Ann");
  EXPECT_EQ(view.at("canTransferBooks"), true);
  EXPECT_EQ(view.at("quotaBytes").to_number<std::uint64_t>(), 0u);
}

TEST(account_view, missing_token_or_mark_gives_signed_out_without_requests) {
  AccountFixture f("view-no-token");
  ASSERT_TRUE(upsert_account_on_login(f.state, "42", "Ann", {"reader_login"}));
  // Not yet marked: the local view still shows the cached account.
  EXPECT_EQ(boost::json::parse(f.call("get_local_reader_account")).at("signedIn"), true);
  // Finding no token sets the mark, which is what turns the local view from signed in before this
  // call to signed out after it.
  EXPECT_EQ(boost::json::parse(f.call("get_reader_account")).at("signedIn"), false);
  EXPECT_TRUE(*load_account_auth_required(f.state, "42"));
  EXPECT_EQ(boost::json::parse(f.call("get_local_reader_account")).at("signedIn"), false);
  // Marked with a token stored: still no request.
  ASSERT_TRUE(f.services.tokens.write_stored_token("42", "tok"));
  EXPECT_EQ(boost::json::parse(f.call("get_reader_account")).at("signedIn"), false);
  EXPECT_TRUE(f.scene.log().empty());
}

TEST(account_view, a_corrupt_permission_snapshot_is_reported) {
  AccountFixture f("view-corrupt");
  f.sign_in_directly("42", "tok");
  auto db = open_connection(f.state);
  // The text is valid JSON but an object where an array of permissions belongs, so the shape is
  // tested and not just the parser.
  ASSERT_TRUE(db->execute("UPDATE reader_account_cache SET permissions_json = '{\"a\":1}'"));
  EXPECT_EQ(f.call("get_local_reader_account"), "!Reader 权限快照已损坏");
}

}  // namespace
}  // namespace brelm::test
