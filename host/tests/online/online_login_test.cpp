// Signing in to WebDAV and OPDS sources: WWW-Authenticate lines of several challenges, the Digest answer, and the
// number of requests a listing costs against a Basic server and against Digest servers of both common kinds, with
// what the source remembers in memory and in its stored configuration.
#include <gtest/gtest.h>

#include "import_fixture.hpp"
#include "online/import_start.hpp"
#include "online/source_lifecycle.hpp"
#include "online/source_login.hpp"
#include "online/source_store.hpp"
#include "online_server.hpp"

namespace brelm {
namespace {

using test::ImportLibrary;
using test::OnlineServer;
namespace json = boost::json;

TEST(online_login, www_authenticate_lines_of_several_challenges) {
  struct Case {
    const char* line;
    std::vector<std::string> schemes;
    const char* digest_nonce;  // of the challenge this client answers; "" for none
  } cases[] = {
      {"Digest realm=\"books\", nonce=\"n1\", qop=\"auth,auth-int\", algorithm=MD5, Basic realm=\"books\"",
       {"Digest", "Basic"}, "n1"},
      {"Basic realm=\"a, b=c\", Digest nonce=n2, realm=\"r\"", {"Basic", "Digest"}, "n2"},
      {"Negotiate abc==, Digest realm=\"r\", nonce=\"n3\"", {"Negotiate", "Digest"}, "n3"},
      {"Digest realm=\"r\", nonce=\"only-int\", qop=\"auth-int\"", {"Digest"}, ""},
      {"Digest realm=\"r\", nonce=\"x\", algorithm=SHA-512-256, Digest realm=\"r\", nonce=\"sha\", algorithm=SHA-256",
       {"Digest", "Digest"}, "sha"},
      {"Bearer", {"Bearer"}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto challenges = parse_www_authenticate(c.line);
    std::vector<std::string> schemes;
    for (const auto& challenge : challenges) schemes.push_back(challenge.scheme);
    EXPECT_EQ(schemes, c.schemes);
    auto digest = digest_challenge_of(challenges);
    EXPECT_EQ(digest ? digest->nonce : "", c.digest_nonce);
  }
  auto quoted = parse_www_authenticate("Basic realm=\"say \\\"hi\\\", please\"");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].param("REALM").value_or(""), "say \"hi\", please");
  auto first = digest_challenge_of(parse_www_authenticate(cases[0].line));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->qop_auth);
  EXPECT_EQ(first->realm, "books");
}

// The worked example of RFC 7616, in both of its algorithms.
TEST(online_login, digest_answer_of_the_rfc_example) {
  DigestChallenge challenge;
  challenge.realm = "http-auth@example.org";
  challenge.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  challenge.opaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
  challenge.qop_auth = true;
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  for (const auto& [algorithm, response] :
       {std::pair{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        std::pair{"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
    challenge.algorithm = algorithm;
    const std::string answer =
        digest_authorization(challenge, "Mufasa", "Circle of Life", "GET", "/dir/index.html", 1, cnonce);
    EXPECT_NE(answer.find("response=\"" + std::string(response) + "\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("nc=00000001"), std::string::npos);
    EXPECT_NE(answer.find("opaque=\"" + *challenge.opaque + "\""), std::string::npos);
  }
}

const std::string LISTING =
    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/</d:href><d:propstat><d:prop>"
    "<d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
    "</d:response><d:response><d:href>/dav/b.epub</d:href><d:propstat><d:prop><d:resourcetype/>"
    "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";

struct LoginFixture {
  OnlineServer server;
  ImportLibrary lib;

  std::string save_source(const std::string& name) {
    SaveOnlineImportSourceInput input;
    input.source_kind = "WEBDAV";
    input.display_name = name;
    input.config = json::object{{"endpoint", server.origin() + "/dav/"}};
    input.credential = json::object{{"username", "reader"}, {"password", "s3cret"}};
    input.allow_insecure_http = true;
    auto saved = save_online_import_source(lib.env(), input);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().detail());
    return saved ? saved->source_id : std::string();
  }

  void serve(json::object login) {
    server.set_routes({{"PROPFIND /dav/", test::route(207, LISTING, {{"Content-Type", "application/xml"}})},
                       {"__login", json::object{{"*", std::move(login)}}}});
  }

  // The requests one listing of the source made, and its outcome's key ("" for a listing).
  std::pair<std::vector<json::object>, std::string> list(const std::string& source_id) {
    const std::size_t before = server.hits().size();
    BrowseRequest request;
    request.source_id = source_id;
    auto page = browse_online_import_source(lib.env(), request);
    auto hits = server.hits();
    hits.erase(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(before));
    return {hits, page ? "" : page.error().detail()};
  }

  std::string stored_config(const std::string& source_id) {
    auto row = get_online_import_source(lib.db_path(), source_id);
    return row ? row->config_json : std::string();
  }
};

std::string authorization(const json::object& hit) {
  return hit.contains("Authorization") ? std::string(hit.at("Authorization").as_string()) : std::string();
}

json::object login(const std::string& scheme) {
  return test::login_for(scheme, "reader", "s3cret").at("*").as_object();
}

TEST(online_login, a_listing_is_one_request_once_the_source_knows_its_login) {
  LoginFixture f;
  {
    // Basic over plain http: the first request goes bare and learns the scheme from the challenge; from then on
    // Basic goes with the first request, never refused first.
    const std::string id = f.save_source("basic");
    f.serve(login("Basic"));
    for (int round = 0; round < 2; ++round) {
      auto [hits, key] = f.list(id);
      EXPECT_EQ(key, "");
      ASSERT_EQ(hits.size(), round == 0 ? 2u : 1u) << "listing " << round;
      if (round == 0) EXPECT_EQ(authorization(hits[0]), "");
      EXPECT_EQ(authorization(hits.back()), "Basic cmVhZGVyOnMzY3JldA==");
    }
    EXPECT_EQ(f.stored_config(id).find("DIGEST"), std::string::npos);
  }
  struct Kind {
    const char* what;
    const char* other_scheme;       // how the server answers a Basic login
    std::size_t first_requests;     // of the first listing
  } kinds[] = {{"answers Basic with its challenge", "challenge", 2}, {"answers Basic with 400", "", 2}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const std::string id = f.save_source(kind.what);
    json::object digest = login("Digest");
    if (*kind.other_scheme) digest["other_scheme"] = kind.other_scheme;
    f.serve(digest);
    auto [first, key] = f.list(id);
    EXPECT_EQ(key, "");
    ASSERT_EQ(first.size(), kind.first_requests);
    // Over plain http the first request goes bare, so the password never goes out as Basic.
    EXPECT_EQ(authorization(first.front()), "");
    EXPECT_EQ(authorization(first.back()).rfind("Digest ", 0), 0u);
    // Later listings answer the kept challenge at once, and the source's row remembers Digest.
    for (int round = 0; round < 2; ++round) {
      auto [hits, again] = f.list(id);
      EXPECT_EQ(again, "");
      ASSERT_EQ(hits.size(), 1u) << "listing " << round;
      EXPECT_EQ(authorization(hits[0]).rfind("Digest ", 0), 0u);
    }
    EXPECT_NE(f.stored_config(id).find("\"login\":\"DIGEST\""), std::string::npos) << f.stored_config(id);
    // A new nonce: the kept answer is refused once and the new challenge answered.
    digest["nonce"] = "renewed";
    f.serve(digest);
    auto [renewed, renewed_key] = f.list(id);
    EXPECT_EQ(renewed_key, "");
    EXPECT_EQ(renewed.size(), 2u);
  }
}

TEST(online_login, a_source_stored_as_digest_asks_bare_first_and_a_wrong_password_is_refused) {
  LoginFixture f;
  f.serve(login("Digest"));
  // A row that a previous run marked as Digest, met for the first time in this process.
  const std::string id = f.save_source("stored");
  f.lib.execute("UPDATE online_import_source SET config_json = json_set(config_json, '$.login', 'DIGEST')");
  auto [hits, key] = f.list("00000000-0000-4000-8000-00000000d1ff");
  EXPECT_EQ(key, "ONLINE_SOURCE_NOT_FOUND");
  std::tie(hits, key) = f.list(id);
  EXPECT_EQ(key, "");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(authorization(hits[0]), "");  // asked bare: the password never goes out as Basic
  EXPECT_EQ(authorization(hits[1]).rfind("Digest ", 0), 0u);

  json::object wrong = login("Digest");
  wrong["password"] = "changed";
  f.serve(wrong);
  std::tie(hits, key) = f.list(id);
  EXPECT_EQ(key, "ONLINE_SOURCE_AUTH_FAILED");
  EXPECT_LE(hits.size(), 2u);

  // The address now leads to a server that asks for Basic: answered, and Basic from then on.
  f.serve(login("Basic"));
  std::tie(hits, key) = f.list(id);
  EXPECT_EQ(key, "");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(authorization(hits[1]), "Basic cmVhZGVyOnMzY3JldA==");
  std::tie(hits, key) = f.list(id);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(authorization(hits[0]), "Basic cmVhZGVyOnMzY3JldA==");
}

}  // namespace
}  // namespace brelm
