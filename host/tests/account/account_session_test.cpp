// Sign-out, the preparing requests of a sign-in (security mode, captcha, e-mail codes) and the profile update.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account_test_support.hpp"
#include "db/library_database.hpp"

namespace brelm::test {
namespace {

TEST(account_logout, local_sign_out_holds_whatever_the_server_answers) {
  // The server accepts, refuses the session or answers late; the local outcome has to be the same
  // each time.
  for (std::string mode : {"ok", "expired", "slow"}) {
    SCOPED_TRACE(mode);
    AccountFixture f("logout-" + mode);
    f.sign_in_directly("42", "tok");
    if (mode == "ok") f.scene.answer("user/logout", 200, ok_envelope("null"));
    if (mode == "expired") f.scene.answer("user/logout", 401, refusal(1005, "SESSION_EXPIRED"));
    // The answer is held back for 6 seconds, longer than the 5 allowed below, so a sign-out that
    // waited for it would fail the test.
    if (mode == "slow") f.scene.answer("user/logout", 200, ok_envelope("null"), 6);
    f.worker.session->lock()->account_id = "42";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(f.call("reader_logout"), "null");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(*load_active_account_id(f.state));
    EXPECT_FALSE(f.stored_token("42"));
    auto db = open_connection(f.state);
    // The account's row stays in the cache and is only made inactive.
    auto rows = db->query_row("SELECT COUNT(*) FROM reader_account_cache WHERE account_id = '42' AND is_active = 0",
                              [](const Row& r) { return r.integer(0); });
    EXPECT_EQ(*rows, 1);
    EXPECT_EQ(f.scene.routes(), std::vector<std::string>{"user/logout"});
    // The request still carries the token, so it has to be read before it is deleted from the
    // credential store.
    EXPECT_EQ(f.scene.log().at(0).at("token"), "tok");
    EXPECT_FALSE(f.worker.session->lock()->account_id);
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"reader-sync-changed", "reader-notes-changed"}));
  }
}

TEST(account_logout, without_account_or_token_no_request_is_sent) {
  AccountFixture f("logout-none");
  EXPECT_EQ(f.call("reader_logout"), "null");
  // With nobody signed in, the sign-out still succeeds and announces itself.
  EXPECT_EQ(f.event_names().size(), 2u);
  EXPECT_EQ(f.preference_publications, 1);
  // This writes the account row without storing a token. The sign-out then has nothing to send,
  // but must still make the account inactive.
  ASSERT_TRUE(upsert_account_on_login(f.state, "42", "Ann", {"reader_login"}));
  EXPECT_EQ(f.call("reader_logout"), "null");
  EXPECT_FALSE(*load_active_account_id(f.state));
  EXPECT_TRUE(f.scene.log().empty());
}

TEST(account_logout, a_failed_token_delete_is_reported_without_events) {
  AccountFixture f("logout-fail");
  f.sign_in_directly("42", "tok");
  // Makes the credential store refuse, so the sign-out fails while removing the token.
  f.credentials->refuse_accounts = true;
  const std::string answer = f.call("reader_logout");
  EXPECT_TRUE(answer.starts_with("!")) << answer;
  // The page must not be told of a sign-out that did not complete.
  EXPECT_TRUE(f.event_names().empty());
  EXPECT_TRUE(f.worker.wake->pending());  // the sync loop is woken before anything can fail
}

TEST(account_security, answers_pass_through_and_bodies_are_exact) {
  AccountFixture f("security");
  f.scene.answer("user/login/security", 200, ok_envelope(R"({"loginSecurityMode":"password_only","tokenValiditySeconds":60})"));
  f.scene.answer("user/login/captcha", 200, ok_envelope(R"({"captchaId":"c","image":"data:image/png;base64,AA","expiresIn":5})"));
  const std::string code = ok_envelope(R"({"emailCodeId":"e","maskedEmail":"a***@b.c","expiresIn":300})");
  f.scene.answer("user/login/email-code", 200, code);
  f.scene.answer("user/register/email-code", 200, code);
  EXPECT_EQ(f.call("get_reader_login_security"), R"({"loginSecurityMode":"password_only","tokenValiditySeconds":60})");
  EXPECT_EQ(f.call("get_reader_login_captcha"), R"({"captchaId":"c","image":"data:image/png;base64,AA","expiresIn":5})");
  // The name is trimmed, the ideographic space included, while the password keeps its blanks.
  EXPECT_EQ(f.call("send_reader_login_email_code", R"({"userName":"\u3000 ann\t","password":" pw "})"),
            R"({"emailCodeId":"e","maskedEmail":"a***@b.c","expiresIn":300})");
  // The first code request made the client id; the body carries it.
  const std::string device = f.client_id();
  EXPECT_EQ(f.scene.body_of("user/login/email-code"),
            R"({"clientType":"READER","deviceId":")" + device + R"(","passWord":" pw ","userName":"ann"})");
  // An address of blanks is trimmed to an empty one and still sent; judging it is left to the
  // server.
  EXPECT_EQ(f.call("send_reader_register_email_code", R"({"email":"  "})").front(), '{');
  EXPECT_EQ(f.scene.body_of("user/register/email-code"),
            R"({"clientType":"READER","deviceId":")" + device + R"(","email":""})");
  // None of these requests belongs to a session, so none may carry a token.
  for (auto& entry : f.scene.log()) EXPECT_TRUE(entry.at("token").is_null());
}

TEST(account_security, failures_give_their_keys) {
  AccountFixture f("security-fail");
  // The body is not JSON, so the key has to come from status 429 alone.
  f.scene.answer("user/login/security", 429, "slow down");
  // A success code without any data is an invalid answer, not an empty success.
  f.scene.answer("user/login/captcha", 200, R"({"code":1000,"message":"ok"})");
  f.scene.answer("user/login/email-code", 400, refusal(1002, "AUTH_BAD_CREDENTIALS"));
  EXPECT_EQ(f.call("get_reader_login_security"), "!RATE_LIMITED");
  EXPECT_EQ(f.call("get_reader_login_captcha"), "!SERVER_RESPONSE_INVALID");
  const std::string answer = f.call("send_reader_login_email_code", R"({"userName":"ann","password":"hunter2"})");
  // Comparing the whole answer also shows that the password is not repeated in it.
  EXPECT_EQ(answer, "!AUTH_BAD_CREDENTIALS");
}

// Echoes this device's id, so the device check passes, and lists the permission "new", which a
// refreshed cache has to show.
std::string reader_me(AccountFixture& f) {
  return ok_envelope(R"({"userId":42,"permissions":["reader_login","new"],"deviceId":")" + f.client_id() +
                     R"(","syncEnabled":false})");
}

TEST(account_profile, update_sends_the_input_and_refreshes_the_cache) {
  AccountFixture f("profile");
  f.sign_in_directly("42", "tok");
  f.scene.answer("user/profile", 200, ok_envelope(R"({"id":42,"userName":"ann","nickName":" Neo ","profileBio":"b"})"));
  f.scene.answer("reader/me", 200, reader_me(f));
  auto view = boost::json::parse(f.call("update_reader_profile", R"({"input":{"nickName":" Neo ","profileBio":"b"}})"));
  EXPECT_EQ(view.at("displayName"), " Neo ");
  // A field left out of the input is sent as null. Unlike at registration, the nickname keeps its
  // blanks.
  EXPECT_EQ(f.scene.body_of("user/profile"), R"({"nickName":" Neo ","avatar":null,"profileBio":"b"})");
  // Read back through the local command, to show that the new name and permissions were stored and
  // not merely returned.
  auto local = boost::json::parse(f.call("get_local_reader_account"));
  EXPECT_EQ(local.at("displayName"), " Neo ");
  EXPECT_EQ(local.at("permissions"), (boost::json::array{"reader_login", "new"}));
  // A profile change announces neither a sync nor a notes change.
  EXPECT_TRUE(f.event_names().empty());

  // Only the body sent matters here: an empty input still names all three fields.
  f.call("update_reader_profile", R"({"input":{}})");
  EXPECT_EQ(f.scene.body_of("user/profile"), R"({"nickName":null,"avatar":null,"profileBio":null})");
}

TEST(account_profile, refusals) {
  {
    AccountFixture f("profile-out");
    EXPECT_EQ(f.call("update_reader_profile", R"({"input":{}})"), "!READER_LOGIN_FORBIDDEN");
    EXPECT_TRUE(f.scene.log().empty());
  }
  AccountFixture f("profile-other");
  f.sign_in_directly("42", "tok");
  // 420 begins with 42, so the ids have to be compared whole; a prefix match would accept this
  // answer.
  f.scene.answer("user/profile", 200, ok_envelope(R"({"id":420,"userName":"ann"})"));
  f.scene.answer("reader/me", 200, reader_me(f));
  EXPECT_EQ(f.call("update_reader_profile", R"({"input":{"nickName":"X"}})"), "!ACCOUNT_DEVICE_MISMATCH");
  // The foreign answer must not reach the cache, which keeps the earlier name.
  EXPECT_EQ(boost::json::parse(f.call("get_local_reader_account")).at("displayName"), "Ann");
}

}  // namespace
}  // namespace brelm::test

namespace brelm::test {
namespace {

TEST(account_logout, a_logout_during_a_login_waits_and_signs_out_the_new_account) {
  AccountFixture f("logout-during-login");
  const std::string device = f.client_id();
  // The login answer is held back for 1.5 seconds, which leaves time to start the sign-out while
  // the login is still running.
  f.scene.answer("user/login", 200,
                 ok_envelope(R"({"token":"t2","permissions":["reader_login"],"userInfo":{"id":42,"userName":"ann"}})"),
                 1.5);
  f.scene.answer("reader/me", 200,
                 ok_envelope(R"({"userId":42,"permissions":["reader_login"],"deviceId":")" + device +
                             R"(","syncEnabled":false})"));
  f.scene.answer("reader/devices/register", 200, ok_envelope(R"({"lastClientSeq":0})"));
  f.scene.answer("user/logout", 200, ok_envelope("null"));
  std::string login_answer;
  std::thread login([&] { login_answer = f.call("reader_login", R"({"input":{"userName":"ann","password":"p"}})"); });
  // 400 milliseconds let the login thread get under way, well inside the 1.5 seconds of its
  // delayed answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(f.call("reader_logout"), "null");
  // login_answer is written by the other thread, so it may be read only after the join.
  login.join();
  EXPECT_EQ(login_answer.front(), '{') << login_answer;
  // A sign-out that did not wait would have found no account, sent nothing and left account 42
  // active once the login finished.
  EXPECT_FALSE(*load_active_account_id(f.state));
  EXPECT_FALSE(f.stored_token("42"));
  // The sign-out request comes last, after the whole login sequence, so it ran for the account
  // that had just signed in.
  EXPECT_EQ(f.scene.routes().back(), "user/logout");
}

}  // namespace
}  // namespace brelm::test
