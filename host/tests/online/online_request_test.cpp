// The guarded source request against the loopback server: redirects taken by hand (five pass, a sixth is
// refused), credentials only on the credential origin, refused targets never contacted, status keys, proxies of
// the environment ignored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "online/source_errors.hpp"
#include "online/source_request.hpp"
#include "platform/clock.hpp"
#include "online_server.hpp"

namespace brelm {
namespace {

using test::OnlineServer;
using test::route;

SourceRequest basic_request(const OnlineServer& server, const std::string& path) {
  SourceRequest request;
  request.url = server.origin() + path;
  request.credential_origin = server.origin() + "/";
  request.auth = SourceAuth::basic("reader", "s3cret");
  request.allow_insecure_http = true;
  return request;
}

std::string body_of(SourceRequest& request, LibraryResult<SourceResponseHead>& outcome) {
  std::string body;
  request.on_body_chunk = [&body](std::string_view chunk) -> LibraryResult<void> {
    body.append(chunk);
    return {};
  };
  outcome = online_source_request(request);
  return body;
}

TEST(online_request, five_redirects_pass_and_a_sixth_is_refused) {
  OnlineServer server;
  boost::json::object routes;
  for (int i = 0; i < 6; ++i) {
    routes["/r" + std::to_string(i)] = route(i % 2 ? 307 : 302, "", {{"Location", "/r" + std::to_string(i + 1)}});
  }
  routes["/r5"] = route(200, "done");
  routes["/r6"] = route(200, "done");
  server.set_routes(routes);
  auto request = basic_request(server, "/r0");
  LibraryResult<SourceResponseHead> outcome = source_error("unset");
  EXPECT_EQ(body_of(request, outcome), "done");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->final_url, server.origin() + "/r5");

  routes["/r5"] = route(301, "", {{"Location", "/r6"}});
  server.set_routes(routes);
  auto again = basic_request(server, "/r0");
  auto refused = online_source_request(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "ONLINE_SOURCE_REDIRECT_BLOCKED");
  auto hits = server.hits();
  EXPECT_EQ(hits.back().at("path").as_string(), "/r5");  // /r6 was never asked for
}

TEST(online_request, credentials_stay_on_the_credential_origin) {
  OnlineServer server;
  const std::string files = server.origin("files.test");
  // files.test asks for a login too: it must not get the one of dav.test.
  boost::json::object login = test::login_for("Basic", "reader", "s3cret", "dav.test");
  login["files.test"] = test::login_for("Basic", "reader", "s3cret").at("*");
  server.set_routes({{"dav.test/start", route(302, "", {{"Location", files + "/hop"}})},
                     {"files.test/hop", route(302, "", {{"Location", server.origin() + "/back?x=1"}})},
                     {"dav.test/back?x=1", route(200, "ok")},
                     {"__login", login}});
  auto refused = online_source_request(basic_request(server, "/start"));
  ASSERT_FALSE(refused);
  auto hits = server.hits();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_FALSE(hits[0].contains("Authorization"));  // plain http: nothing before the challenge
  EXPECT_EQ(hits[1].at("Authorization").as_string(), "Basic cmVhZGVyOnMzY3JldA==");
  EXPECT_EQ(hits[2].at("host").as_string(), "files.test");
  EXPECT_FALSE(hits[2].contains("Authorization"));
  // The other origin's challenge goes unanswered, and the request says that it was sent to another server that
  // asks for a login, not that the source's own password is wrong.
  EXPECT_EQ(refused.error().detail(), "ONLINE_SOURCE_REDIRECT_LOGIN_REQUIRED");

  login.erase("files.test");
  server.set_routes({{"dav.test/start", route(302, "", {{"Location", files + "/hop"}})},
                     {"files.test/hop", route(302, "", {{"Location", server.origin() + "/back?x=1"}})},
                     {"dav.test/back?x=1", route(200, "ok")},
                     {"__login", login}});
  auto request = basic_request(server, "/start");
  auto outcome = online_source_request(request);
  ASSERT_TRUE(outcome) << outcome.error().detail();
  hits = server.hits();
  ASSERT_EQ(hits.size(), 8u);  // each hop of the source's own origin asks bare first: the login remembers nothing
  EXPECT_FALSE(hits[5].contains("Authorization"));
  EXPECT_EQ(hits[5].at("host").as_string(), "files.test");
  EXPECT_EQ(hits[7].at("path").as_string(), "/back?x=1");
  EXPECT_FALSE(hits[6].contains("Authorization"));
  EXPECT_TRUE(hits[7].contains("Authorization"));

  // Another port of the same host is another origin: its challenge goes unanswered.
  auto other_port = basic_request(server, "/back?x=1");
  other_port.credential_origin = "http://dav.test:1/";
  EXPECT_EQ(online_source_request(other_port).error().detail(), "ONLINE_SOURCE_AUTH_FAILED");
  EXPECT_FALSE(server.hits().back().contains("Authorization"));
}

TEST(online_request, method_and_body_are_kept_across_redirects) {
  OnlineServer server;
  server.set_routes({{"PROPFIND /a", route(303, "", {{"Location", "b"}})}, {"PROPFIND /b", route(207, "ms")}});
  auto request = basic_request(server, "/a");
  request.method = "PROPFIND";
  request.body = "<x/>";
  request.headers = {{"Depth", "1"}};
  ASSERT_TRUE(online_source_request(request));
  auto hits = server.hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].at("method").as_string(), "PROPFIND");
  EXPECT_EQ(hits[1].at("body").as_string(), "<x/>");
  EXPECT_EQ(hits[1].at("Depth").as_string(), "1");
}

TEST(online_request, refused_redirects_and_addresses) {
  OnlineServer server;
  server.set_routes({
      {"/no-location", route(304)},
      {"/userinfo", route(302, "", {{"Location", "http://u:p@files.test/x"}})},
      {"/fragment", route(302, "", {{"Location", "/x#top"}})},
      {"/private-literal", route(302, "", {{"Location", "http://10.0.0.5/x"}})},
      {"/private-name", route(302, "", {{"Location", server.origin("mixed.test") + "/x"}})},
      {"/bad-location", route(302, "", {{"Location", "/\x7f"}})},
      {"/x", route(200, "reached")},
  });
  const std::pair<const char*, const char*> cases[] = {
      {"/no-location", "ONLINE_SOURCE_REDIRECT_BLOCKED"},
      {"/userinfo", "ONLINE_SOURCE_URL_USERINFO_FORBIDDEN"},
      {"/fragment", "ONLINE_SOURCE_URL_FRAGMENT_FORBIDDEN"},
      {"/private-literal", "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"/private-name", "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"/bad-location", "ONLINE_SOURCE_REDIRECT_BLOCKED"},
  };
  for (const auto& [path, key] : cases) {
    auto outcome = online_source_request(basic_request(server, path));
    ASSERT_FALSE(outcome) << path;
    EXPECT_EQ(outcome.error().detail(), key) << path;
  }
  for (const auto& hit : server.hits()) EXPECT_NE(hit.at("path").as_string(), "/x");

  // A name with one private address among its answers is never contacted at all.
  auto mixed = basic_request(server, "/x");
  mixed.url = server.origin("mixed.test") + "/x";
  const auto before = server.hits().size();
  EXPECT_EQ(online_source_request(mixed).error().detail(), "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN");
  auto unknown = basic_request(server, "/x");
  unknown.url = "http://nowhere.test:" + std::to_string(server.port()) + "/x";
  EXPECT_EQ(online_source_request(unknown).error().detail(), "ONLINE_SOURCE_UNREACHABLE");
  EXPECT_EQ(server.hits().size(), before);

  // Plain http needs the source's permission, on the first URL as on a downgrade.
  auto insecure = basic_request(server, "/x");
  insecure.allow_insecure_http = false;
  EXPECT_EQ(online_source_request(insecure).error().detail(), "ONLINE_SOURCE_TLS_FAILED");
}

// A file server that names its files in their own script sends the Location as raw UTF-8: followed with those
// bytes percent-encoded, as a browser does.
TEST(online_request, a_location_of_raw_utf8_is_followed_percent_encoded) {
  OnlineServer server;
  // The server writes header values byte for byte from Latin-1 text: these are the UTF-8 bytes of "书".
  server.set_routes({{"/utf8", route(302, "", {{"Location", "/\u00e4\u00b9\u00a6.epub?v=\u00e4\u00b9\u00a6"}})},
                     {"/%E4%B9%A6.epub?v=%E4%B9%A6", route(200, "reached")}});
  auto request = basic_request(server, "/utf8");
  LibraryResult<SourceResponseHead> outcome = source_error(ONLINE_SOURCE_UNREACHABLE);
  EXPECT_EQ(body_of(request, outcome), "reached");
  ASSERT_TRUE(outcome) << outcome.error().detail();
}

// A busy server that says for how long (at most 30 s) is asked once more after that time, by itself; once only.
// A longer wait, in seconds or as a date, is not waited for: the answer names the time the server asks for.
TEST(online_request, a_short_retry_after_is_waited_for_once) {
  OnlineServer server;
  const boost::json::object soon{{"Retry-After", "1"}};
  server.set_routes({{"/busy", boost::json::object{{"sequence", boost::json::array{route(503, "", soon), route(200, "ok")}}}},
                     {"/limited", boost::json::object{{"sequence", boost::json::array{route(429, "", soon), route(429, "", soon),
                                                                                  route(200, "ok")}}}},
                     {"/long", route(503, "", {{"Retry-After", "3600"}})},
                     {"/dated", route(429, "", {{"Retry-After", "Fri, 31 Dec 2100 23:59:59 GMT"}})},
                     {"/past", route(503, "", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}})},
                     {"/garbled", route(503, "", {{"Retry-After", "in an hour"}})}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(online_source_request(basic_request(server, "/busy")));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(online_source_request(basic_request(server, "/limited")).error().detail(), "ONLINE_SOURCE_RATE_LIMITED");
  const std::string later = online_source_request(basic_request(server, "/long")).error().detail();
  ASSERT_EQ(later.rfind("ONLINE_SOURCE_RETRY_LATER: ", 0), 0u) << later;
  auto when = parse_rfc3339(later.substr(later.find(": ") + 2));
  ASSERT_TRUE(when) << later;
  EXPECT_NEAR(std::chrono::duration<double>(*when - now()).count(), 3600, 5);
  EXPECT_EQ(online_source_request(basic_request(server, "/dated")).error().detail(),
            "ONLINE_SOURCE_RETRY_LATER: 2100-12-31T23:59:59+00:00");
  // A date already past is asked once more at once; a wait that names no time is a plain failure.
  EXPECT_EQ(online_source_request(basic_request(server, "/past")).error().detail(), "ONLINE_SOURCE_SERVER_FAILED");
  EXPECT_EQ(online_source_request(basic_request(server, "/garbled")).error().detail(), "ONLINE_SOURCE_SERVER_FAILED");
  std::map<std::string, int> asked;
  for (const auto& hit : server.hits()) {
    if (!hit.contains("Authorization")) ++asked[std::string(hit.at("path").as_string())];
  }
  EXPECT_EQ(asked, (std::map<std::string, int>{{"/busy", 2}, {"/limited", 2}, {"/long", 1}, {"/dated", 1},
                                               {"/past", 2}, {"/garbled", 1}}));
}

TEST(online_request, statuses_map_to_keys_without_reading_the_body) {
  OnlineServer server;
  server.set_routes({{"/teapot", route(418, "x")}, {"/busy", route(503)}, {"/slow", route(429)},
                     {"/gone", route(404)}, {"/auth", route(401)}});
  const std::pair<const char*, const char*> cases[] = {{"/teapot", "ONLINE_SOURCE_CONTENT_MISMATCH"},
                                                       {"/busy", "ONLINE_SOURCE_SERVER_FAILED"},
                                                       {"/slow", "ONLINE_SOURCE_RATE_LIMITED"},
                                                       {"/gone", "ONLINE_SOURCE_NOT_FOUND"},
                                                       {"/auth", "ONLINE_SOURCE_AUTH_FAILED"}};
  for (const auto& [path, key] : cases) {
    auto request = basic_request(server, path);
    bool body_seen = false;
    request.on_body_chunk = [&body_seen](std::string_view) -> LibraryResult<void> {
      body_seen = true;
      return {};
    };
    auto outcome = online_source_request(request);
    ASSERT_FALSE(outcome) << path;
    EXPECT_EQ(outcome.error().detail(), key) << path;
    EXPECT_FALSE(body_seen) << path;
  }
}

TEST(online_request, https_to_http_needs_the_permission_and_drops_credentials) {
  OnlineServer tls(true);
  OnlineServer plain;
  tls.set_routes({{"/down", route(302, "", {{"Location", plain.origin("files.test") + "/x"}})},
                  {"/ok", route(200, "secure")},
                  {"__login", test::login_for("Basic", "reader", "s3cret")}});
  plain.set_routes({{"/x", route(200, "plain")}});

  auto secure = basic_request(tls, "/ok");
  secure.allow_insecure_http = false;
  ASSERT_TRUE(online_source_request(secure)) << "TLS with the test CA";
  EXPECT_EQ(tls.hits().back().at("Authorization").as_string(), "Basic cmVhZGVyOnMzY3JldA==");

  auto refused = basic_request(tls, "/down");
  refused.allow_insecure_http = false;
  EXPECT_EQ(online_source_request(refused).error().detail(), "ONLINE_SOURCE_REDIRECT_BLOCKED");
  EXPECT_TRUE(plain.hits().empty());

  auto allowed = basic_request(tls, "/down");
  ASSERT_TRUE(online_source_request(allowed));
  ASSERT_EQ(plain.hits().size(), 1u);
  EXPECT_FALSE(plain.hits()[0].contains("Authorization"));
}

// A server that asks for Digest (a library server's default over plain HTTP) gets Digest once it has said so; one
// that asks for Basic gets Basic. A wrong login, and a 400 that a server gives a sign-in it does not
// take, read as a refused login; a 400 to a request without credentials stays a content mismatch.
TEST(online_request, the_login_answers_the_scheme_the_server_asks_for) {
  OnlineServer server;
  for (const std::string scheme : {"Digest", "Basic"}) {
    server.set_routes({{"/book", route(200, "content")}, {"__login", test::login_for(scheme, "reader", "s3cret")}});
    auto request = basic_request(server, "/book");
    LibraryResult<SourceResponseHead> outcome = source_error("unset");
    EXPECT_EQ(body_of(request, outcome), "content") << scheme;
    ASSERT_TRUE(outcome) << scheme << ": " << outcome.error().detail();
    const auto hits = server.hits();
    const std::string sent(hits.back().at("Authorization").as_string());
    EXPECT_EQ(sent.substr(0, sent.find(' ')), scheme);
    EXPECT_EQ(sent.find("s3cret"), std::string::npos);

    auto wrong = basic_request(server, "/book");
    wrong.auth = SourceAuth::basic("reader", "wrong");
    EXPECT_EQ(online_source_request(wrong).error().detail(), "ONLINE_SOURCE_AUTH_FAILED") << scheme;
  }
  // Over https Basic goes at once, and a 400 to it reads as a refused login; over plain http nothing was sent.
  OnlineServer tls(true);
  tls.set_routes({{"/bad", route(400, "Unsupported authentication method")}});
  EXPECT_EQ(online_source_request(basic_request(tls, "/bad")).error().detail(), "ONLINE_SOURCE_AUTH_FAILED");
  EXPECT_EQ(tls.hits().at(0).at("Authorization").as_string(), "Basic cmVhZGVyOnMzY3JldA==");
  // A Digest server that answers that Basic with 400 is asked bare, and its challenge answered.
  tls.set_routes({{"/book", route(200, "content")}, {"__login", test::login_for("Digest", "reader", "s3cret")}});
  auto over_tls = basic_request(tls, "/book");
  over_tls.allow_insecure_http = false;
  EXPECT_TRUE(online_source_request(over_tls));
  const auto tls_hits = tls.hits();
  ASSERT_EQ(tls_hits.size(), 5u);  // after the two of "/bad": its Basic, then the bare request that a 400 asks for
  EXPECT_EQ(std::string(tls_hits[2].at("Authorization").as_string()).substr(0, 6), "Basic ");
  EXPECT_FALSE(tls_hits[3].contains("Authorization"));
  EXPECT_EQ(std::string(tls_hits[4].at("Authorization").as_string()).substr(0, 7), "Digest ");
  server.set_routes({{"/bad", route(400, "Unsupported authentication method")}});
  EXPECT_EQ(online_source_request(basic_request(server, "/bad")).error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
  EXPECT_FALSE(server.hits().back().contains("Authorization"));
}

TEST(online_request, proxies_from_the_environment_are_ignored) {
  OnlineServer server;
  server.set_routes({{"/x", route(200, "direct")}});
  ::setenv("http_proxy", "http://203.0.113.1:9", 1);
  ::setenv("ALL_PROXY", "http://203.0.113.1:9", 1);
  auto request = basic_request(server, "/x");
  LibraryResult<SourceResponseHead> outcome = source_error("unset");
  std::string body = body_of(request, outcome);
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(outcome) << outcome.error().detail();
  EXPECT_EQ(body, "direct");
}

}  // namespace
}  // namespace brelm
