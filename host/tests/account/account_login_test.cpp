// Sign-in and registration end to end through the dispatcher against the scripted account server: what is sent,
// what is stored where, the after-login checks that refuse the session, and what is left behind on failure.
#include <gtest/gtest.h>

#include "account_images.hpp"
#include "account_test_support.hpp"
#include "db/library_database.hpp"
#include "sync/sync_runtime.hpp"

namespace brelm::test {
namespace {

// Token and permissions are spliced in as raw JSON, so permissions must be a complete array. extra
// lands inside userInfo right after the nickname and has to begin with a comma.
std::string login_session(const std::string& token, const std::string& permissions, const std::string& extra = "") {
  return ok_envelope(R"({"token":")" + token + R"(","permissions":)" + permissions +
                     R"(,"userInfo":{"id":42,"userName":"ann","nickName":" Ann ")" + extra + "}}");
}

// Takes the user and the device because the sign-in compares both with its own; a test changes one
// of them to provoke a mismatch.
std::string reader_me(std::int64_t user, const std::string& device) {
  return ok_envelope(R"({"userId":)" + std::to_string(user) + R"(,"permissions":["reader_login","sync"],"deviceId":")" +
                     device + R"(","syncEnabled":false,"canAutoSync":true,"quotaBytes":100,"usedBytes":7})");
}

// In a raw string the escapes reach the JSON parser untouched, which turns them into an
// ideographic space and a tab around the name. The blanks around the password are part of it.
constexpr const char* LOGIN_ARGS =
    R"({"input":{"userName":" \u3000ann\t","password":" pw ","captchaId":"c1","captchaCode":"secret-captcha"}})";

std::string column(AccountFixture& f, const std::string& sql) {
  auto db = open_connection(f.state);
  auto v = db->query_optional(sql, [](const Row& r) { return r.optional_text(0).value_or("NULL"); });
  return v && *v ? **v : std::string("<none>");
}

TEST(account_login, success_stores_the_session_and_announces_the_change) {
  AccountFixture f("login-ok");
  // The id is needed before the server is scripted, because reader/me has to echo the id of this
  // device.
  const std::string device = f.client_id();
  const auto png = f.dir / "a.png";
  write_file(png, small_png(90));
  f.scene.answer("user/login", 200, login_session("tok-1", R"(["reader_login"])", R"(,"avatar":"/avatars/42.png")"));
  f.scene.answer("reader/me", 200, reader_me(42, device));
  f.scene.answer("reader/devices/register", 200, ok_envelope(R"({"lastClientSeq":0})"));
  f.scene.answer_file("avatars/42.png", png, "image/png");
  // Leaves an earlier account in the sync worker's session, so that the reset after the sign-in
  // can be seen.
  f.worker.session->lock()->account_id = "old";
  const auto generation = f.worker.session->lock()->generation;

  const std::string answer = f.call("reader_login", LOGIN_ARGS);
  auto view = boost::json::parse(answer).as_object();
  EXPECT_EQ(view.at("signedIn"), true);
  EXPECT_EQ(view.at("accountId"), "42");
  EXPECT_EQ(view.at("displayName"), " Ann ");  // a nickname is used untrimmed
  EXPECT_EQ(view.at("canAutoSync"), true);
  EXPECT_EQ(view.at("quotaBytes").to_number<std::uint64_t>(), 100u);
  EXPECT_EQ(view.at("offline"), false);
  const std::string avatar(view.at("avatarUrl").as_string());
  // The server's avatar address has been replaced by a file in the account's own folder under the
  // data root.
  EXPECT_TRUE(avatar.starts_with((f.state.data_root / "reader-avatars" / "42").string())) << avatar;
  EXPECT_TRUE(avatar.ends_with(".png"));

  // Members in key order, user name trimmed (an ideographic space too), password untouched, absent codes null.
  EXPECT_EQ(f.scene.body_of("user/login"),
            R"({"captchaCode":"secret-captcha","captchaId":"c1","clientType":"READER","deviceId":")" + device +
                R"(","emailCode":null,"emailCodeId":null,"passWord":" pw ","userName":"ann"})");
  EXPECT_EQ(f.scene.body_of("reader/devices/register"), R"({"deviceId":")" + device + R"(","protocolVersion":1})");
  // The token goes out with the two reader routes alone. The login itself and any other logged
  // request must carry none.
  for (auto& entry : f.scene.log()) {
    const std::string route(entry.at("route").as_string());
    const bool with_token = route == "reader/me" || route == "reader/devices/register";
    EXPECT_EQ(entry.at("token").is_null(), !with_token) << route;
    if (with_token) {
      EXPECT_EQ(entry.at("token"), "tok-1");
    }
  }

  EXPECT_EQ(f.stored_token("42"), "tok-1");
  EXPECT_EQ(column(f, "SELECT account_id FROM reader_account_cache WHERE is_active = 1"), "42");
  EXPECT_EQ(column(f, "SELECT display_name FROM reader_account_cache WHERE account_id = '42'"), " Ann ");
  // The login answer listed only reader_login, so the stored list comes from reader/me.
  EXPECT_EQ(column(f, "SELECT permissions_json FROM reader_account_cache WHERE account_id = '42'"),
            R"(["reader_login","sync"])");
  EXPECT_EQ(column(f, "SELECT avatar_url FROM reader_account_cache WHERE account_id = '42'"), avatar);
  EXPECT_EQ(column(f, "SELECT phase FROM reader_sync_runtime WHERE account_id = '42'"), "IDLE");
  // The token is never written to the library database.
  for (const char* suffix : {"", "-wal"}) {
    auto file = f.state.database_path;
    file += suffix;
    if (std::filesystem::exists(file)) {
      EXPECT_EQ(read_file(file).find("tok-1"), std::string::npos) << suffix;
    }
  }

  // The worker's old account is dropped and the generation moves by exactly one, while the wake
  // signal below is left pending.
  EXPECT_FALSE(f.worker.session->lock()->account_id);
  EXPECT_EQ(f.worker.session->lock()->generation, generation + 1);
  EXPECT_TRUE(f.worker.wake->pending());
  EXPECT_EQ(f.preference_publications, 1);
  EXPECT_EQ(f.event_names(), (std::vector<std::string>{"reader-sync-changed", "reader-notes-changed"}));
  EXPECT_EQ(f.harness->events.events().at(1).second, R"({"noteId":"*"})");
}

TEST(account_login, refused_sessions_store_nothing_and_keep_the_earlier_account) {
  struct Case {
    const char* name;
    std::string login;
    std::string me;  // empty: reader/me is not scripted
    std::string registration;
    const char* error;
    // The exact requests expected, in order. They show at which check the sign-in stopped, as
    // nothing may be sent after it.
    std::vector<std::string> routes;
  };
  const std::string good_reg = ok_envelope(R"({"lastClientSeq":0})");
  // The cases run from the earliest refusal to the latest. Values beginning with "ME:" are
  // placeholders, since the device id is known only once each case has its own fixture.
  const std::vector<Case> cases = {
      {"bad-credentials", refusal(1001, "AUTH_BAD_CREDENTIALS"), "", "", "AUTH_BAD_CREDENTIALS", {"user/login"}},
      {"blank-token", login_session(" \\t", R"(["reader_login"])"), "", "", "READER_LOGIN_FORBIDDEN", {"user/login"}},
      {"upper-permission", login_session("t", R"(["READER_LOGIN"])"), "", "", "READER_LOGIN_FORBIDDEN",
       {"user/login"}},
      {"other-user", login_session("t", R"(["reader_login"])"), "ME:43", "", "ACCOUNT_DEVICE_MISMATCH",
       {"user/login", "reader/me"}},
      {"device-case", login_session("t", R"(["reader_login"])"), "ME:UPPER", "", "ACCOUNT_DEVICE_MISMATCH",
       {"user/login", "reader/me"}},
      {"session-refused", login_session("t", R"(["reader_login"])"), refusal(1004, "X"), "", "SESSION_INVALID",
       {"user/login", "reader/me"}},
      {"registration-no-data", login_session("t", R"(["reader_login"])"), "ME:42", R"({"code":1000,"message":"ok"})",
       "SERVER_RESPONSE_INVALID", {"user/login", "reader/me", "reader/devices/register"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFixture f(std::string("login-") + c.name);
    // An account is already signed in, so each refusal can be checked for leaving it in place.
    f.sign_in_directly("7", "old-token");
    const std::string device = f.client_id();
    // The status follows from the body: an envelope with code 1000 is sent with 200, any other
    // with 401.
    f.scene.answer("user/login", c.login.find("\"code\":1000") == std::string::npos ? 401 : 200, c.login);
    std::string me = c.me;
    if (me == "ME:43") me = reader_me(43, device);
    if (me == "ME:42") me = reader_me(42, device);
    // The same device id in capitals must count as another device, so the comparison has to
    // respect case.
    if (me == "ME:UPPER") {
      std::string upper = device;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      me = reader_me(42, upper);
    }
    // An empty text leaves the route unscripted. Only the refusal with code 1004 is sent as 401.
    if (!me.empty()) f.scene.answer("reader/me", me.find("1004") != std::string::npos ? 401 : 200, me);
    if (!c.registration.empty()) f.scene.answer("reader/devices/register", 200, c.registration);

    const std::string answer = f.call("reader_login", LOGIN_ARGS);
    EXPECT_EQ(answer, std::string("!") + c.error);
    // What the user typed must not come back in an error message.
    EXPECT_EQ(answer.find("secret-captcha"), std::string::npos);
    EXPECT_EQ(f.scene.routes(), c.routes);
    // Nothing of the new account is kept, not even when the last of the three requests failed, so
    // the token may be stored only after all checks have passed.
    EXPECT_FALSE(f.stored_token("42"));
    EXPECT_EQ(f.stored_token("7"), "old-token");
    // Two layers are opened here: the result of the read and the optional id inside it.
    EXPECT_EQ(**load_active_account_id(f.state), "7");
    EXPECT_TRUE(f.event_names().empty());
    EXPECT_EQ(f.preference_publications, 0);
    EXPECT_FALSE(f.worker.wake->pending());
  }
}

TEST(account_login, registration_sends_its_body_and_switches_the_active_account) {
  AccountFixture f("register-ok");
  f.sign_in_directly("7", "old-token");
  const std::string device = f.client_id();
  f.scene.answer("user/register", 200, login_session("tok-r", R"(["reader_login"])"));
  f.scene.answer("reader/me", 200, reader_me(42, device));
  f.scene.answer("reader/devices/register", 200, ok_envelope(R"({"lastClientSeq":3})"));

  const std::string answer = f.call(
      "reader_register",
      R"({"input":{"userName":" ann ","password":" p ","confirmPassword":" q ","nickName":"  Ann  ","email":" a@b.c ","emailCodeId":" id ","emailCode":" 12 "}})");
  EXPECT_EQ(boost::json::parse(answer).at("accountId"), "42");
  // User name, nickname and e-mail are trimmed, while both passwords, the code and its id go out
  // with their blanks. The differing passwords are sent as they are, so comparing them is left to
  // the server.
  EXPECT_EQ(f.scene.body_of("user/register"),
            R"({"clientType":"READER","confirmPassword":" q ","deviceId":")" + device +
                R"(","email":"a@b.c","emailCode":" 12 ","emailCodeId":" id ","nickName":"Ann","passWord":" p ","userName":"ann"})");
  // Account 7 was active before, so this shows the switch.
  EXPECT_EQ(**load_active_account_id(f.state), "42");
  // The earlier account's token stays stored; only the active row moves.
  EXPECT_EQ(f.stored_token("7"), "old-token");
  EXPECT_EQ(f.stored_token("42"), "tok-r");
  EXPECT_EQ(f.event_names().size(), 2u);
}

TEST(account_login, a_missing_input_field_is_refused_before_any_request) {
  AccountFixture f("login-args");
  const std::string answer = f.call("reader_login", R"({"input":{"userName":"ann"}})");
  // Only the start is compared; the rest of the message depends on which field is missing.
  EXPECT_TRUE(answer.starts_with("!invalid args `")) << answer;
  EXPECT_TRUE(f.scene.log().empty());
}

}  // namespace
}  // namespace brelm::test
