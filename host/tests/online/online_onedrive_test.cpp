// OneDrive: the Graph URL builder and next-link rule, listings over several pages against a loopback Graph
// stand-in, search and download, the token refresh of an opening (rotation stored as a new revision, a refused
// refresh marking the source), the device-code poll (pending, slow_down, success; decline; takeover), and the
// start of a device authorization (the cached client id, the device-code answer, the cancel).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <thread>

#include "online/credential_revisions.hpp"
#include "import_fixture.hpp"
#include "online/onedrive_auth.hpp"
#include "online/onedrive_device_start.hpp"
#include "online/onedrive_endpoints.hpp"
#include "online/source_factory.hpp"
#include "online_server.hpp"
#include "reader_api/reader_api_server.hpp"
#include "source_library.hpp"

namespace brelm {
namespace {

using test::OnlineServer;
using test::route;

// Runs the OneDrive code against a loopback HTTPS server that plays Graph, the identity service
// and the file host, told apart by host name. A test first builds GraphStandIn, whose constructor
// points the network seam at that server, then scripts routes, calls the code under test, and
// judges it by the result, the requests the server recorded, the source row, the credential store
// or the emitted events. The seam has to be installed before a source is opened or a request made,
// or the calls would go elsewhere. Device-code polls block or run on threads of their own, so
// those tests also wait for a poll to end before the objects it writes to go away.
constexpr const char* LIST_QUERY = "?%24select=id%2Cname%2Csize%2Cfolder%2CparentReference&%24top=200";

// The TLS stand-in serving graph.test, login.test and files.test, installed as the Graph base and identity origin.
struct GraphStandIn {
  // The member initialiser runs before the constructor body, so the server already has its port
  // when origin() is asked for addresses.
  OnlineServer server{true};
  GraphStandIn() {
    // Works on a copy of the installed seam and changes two fields, so its other settings stay as
    // they were.
    auto seam = *source_network_seam();
    // The base ends with a slash, and the next-link rule depends on it: "/v1.0/x" lies under the
    // base, "/v1.0" alone does not.
    seam.graph_base = server.origin("graph.test") + "/v1.0/";
    seam.identity_origin = server.origin("login.test");
    set_source_network_seam(seam);
  }
  // Makes a route key, which has a host but no scheme or port: "me/drive/root" becomes
  // "graph.test/v1.0/me/drive/root".
  std::string graph(const std::string& rest) const { return "graph.test/v1.0/" + rest; }
  std::vector<boost::json::object> hits_to(const std::string& host) const {
    std::vector<boost::json::object> out;
    // Keeps the order in which the server lists its hits, so an index in a test counts the
    // requests to that one host.
    for (auto& hit : server.hits()) {
      if (hit.at("host").as_string() == host) out.push_back(hit);
    }
    return out;
  }
};

// Without a next link the property is left out altogether rather than written as null, which is
// what ends a listing.
std::string value_page(boost::json::array items, std::optional<std::string> next = std::nullopt) {
  boost::json::object page{{"value", std::move(items)}};
  if (next) page["@odata.nextLink"] = *next;
  return boost::json::serialize(page);
}

// A begun device authorization polls on a thread of its own that ends by emitting the task change into the test's
// library; waits until `count` polls have ended, so none outlives the library (and its recorder) it writes to.
bool wait_for_poll_ends(test::ImportLibrary& lib, std::size_t count) {
  // Counts by event name and ignores the payload. The count runs over the whole life of the
  // library, so a caller with several polls passes a growing number, not one per poll.
  auto ended = [&] {
    std::size_t n = 0;
    for (const auto& [name, payload] : lib.events.events()) n += name == ONLINE_IMPORT_TASK_CHANGED_EVENT;
    return n >= count;
  };
  // Gives up after 200 rounds of 50 ms, about 10 seconds. The condition is evaluated once more for
  // the return value, so an event that arrives during the last sleep still counts.
  for (int i = 0; i < 200 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ended();
}

// Puts the kind before the name, so one comparison checks kind, name and order together.
std::vector<std::string> names(const OnlineBrowsePage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.records) out.push_back(r.item_kind + ":" + r.display_name);
  return out;
}

TEST(online_onedrive, graph_urls_and_next_links) {
  GraphStandIn graph;
  const std::string base = graph.server.origin("graph.test") + "/v1.0";
  // A slash inside a segment becomes %2F and so cannot split the path, and the segments "." and
  // ".." are dropped. Quotes, parentheses and the equals sign of the search call stay literal,
  // while a percent sign and a backslash become %25 and %5C.
  auto url = graph_url({"drives", "a/b", "items", "c d", ".", "..", "search(q='it''s')", "100%\\"});
  ASSERT_TRUE(url) << url.error().detail() << " " << graph_base_url();
  EXPECT_EQ(std::string(url->buffer()), base + "/drives/a%2Fb/items/c%20d/search(q='it''s')/100%25%5C");

  const std::string base_text = base + "/";
  // Boost's parser returns a view into the text it was given, so base_text must be a named string
  // that lives as long as graph_base.
  auto graph_base = boost::urls::parse_absolute_uri(base_text);
  // Apart from the first link, each row breaks one part of the rule: host, scheme, port, version
  // path, and the slash after the version.
  const std::pair<std::string, bool> links[] = {
      {base + "/me/drive/root/children?$skiptoken=x", true},
      {"https://other.test:" + std::to_string(graph.server.port()) + "/v1.0/x", false},
      {"http://graph.test:" + std::to_string(graph.server.port()) + "/v1.0/x", false},
      {"https://graph.test:1/v1.0/x", false},
      {graph.server.origin("graph.test") + "/v2.0/x", false},
      {graph.server.origin("graph.test") + "/v1.0", false},
  };
  for (const auto& [link, kept] : links) {
    EXPECT_EQ(static_cast<bool>(check_graph_next_link(*boost::urls::parse_absolute_uri(link), *graph_base)), kept)
        << link;
  }

  // The text is an error code, then a colon and a description. A specific code wins over its
  // description, so expired_token stays expired although Conditional Access is mentioned. The
  // general codes invalid_grant and access_denied are told apart by words in the description, in
  // whatever case they are written. A text without a known code gives the general failure.
  const std::pair<const char*, const char*> token_errors[] = {
      {"authorization_declined: the user said no", "ONEDRIVE_AUTHORIZATION_DECLINED"},
      {"invalid_grant: AADSTS50076 Interaction_Required due to MFA", "ONEDRIVE_INTERACTION_REQUIRED"},
      {"expired_token: blocked by Conditional Access", "ONEDRIVE_DEVICE_CODE_EXPIRED"},
      {"access_denied: CONDITIONAL access policy", "ONEDRIVE_CONDITIONAL_ACCESS_BLOCKED"},
      {"bad_verification_code: ", "ONEDRIVE_BAD_VERIFICATION_CODE"},
      {"ONLINE_SOURCE_UNREACHABLE", "ONLINE_SOURCE_AUTH_FAILED"},
  };
  for (const auto& [text, key] : token_errors) EXPECT_EQ(map_device_token_error(text), key) << text;
}

TEST(online_onedrive, listing_follows_pages_and_maps_items) {
  GraphStandIn graph;
  const std::string next = graph.server.origin("graph.test") + "/v1.0/me/drive/root/children?$skiptoken=2";
  // The entry without an id and the one that is no object are dropped. A folder is known by the
  // presence of its "folder" key, as null in f2 and the number 1 in b4 both make directories.
  boost::json::array first = {
      {{"id", "f1"}, {"name", "zeta"}, {"folder", boost::json::object{}}, {"size", 10}},
      {{"id", "b1"}, {"name", "Alpha.epub"}, {"size", 5}, {"parentReference", {{"driveId", "d1"}}}},
      {{"name", "no id.epub"}},
      "not an object",
      {{"id", "f2"}, {"folder", nullptr}},
      {{"id", "b2"}, {"size", 3}},  // a file without a name has no format and is dropped
  };
  boost::json::array second = {{{"id", "b3"}, {"name", "beta.pdf"}, {"size", -1}},
                               {{"id", "b4"}, {"name", ""}, {"folder", 1}}};
  // The second route key holds just the skip token: a next link is requested as Graph gave it,
  // without the select and top parameters being added again.
  graph.server.set_routes({{graph.graph(std::string("me/drive/root/children") + LIST_QUERY),
                            route(200, value_page(first, next))},
                           {graph.graph("me/drive/root/children?$skiptoken=2"), route(200, value_page(second))}});
  OneDriveSource source("access-1");
  auto page = source.browse(BrowseRequest{});
  ASSERT_TRUE(page) << page.error().detail();
  // Sorting happens after both pages are joined: directories come first, then files, each group by
  // name. The two folders without a usable name, f2 and b4, account for the first two rows.
  EXPECT_EQ(names(*page), (std::vector<std::string>{"directory:", "directory:Remote item", "directory:zeta",
                                                    "file:Alpha.epub", "file:beta.pdf"}));
  EXPECT_EQ(page->records[2].size_bytes, 10u);
  // The remote id is JSON text compared as a string, so its alphabetical key order is part of what
  // is expected. The download test hands the same form back, parsed, as the remote to open.
  EXPECT_EQ(page->records[3].remote_id,
            "{\"directory\":false,\"driveId\":\"d1\",\"itemId\":\"b1\",\"name\":\"Alpha.epub\",\"size\":5}");
  // A parent reference that is absent gives a null drive id, and the size of -1 is not passed on
  // but becomes null.
  EXPECT_EQ(page->records[4].remote_id,
            "{\"directory\":false,\"driveId\":null,\"itemId\":\"b3\",\"name\":\"beta.pdf\",\"size\":null}");
  for (const auto& hit : graph.hits_to("graph.test")) EXPECT_EQ(hit.at("Authorization").as_string(), "Bearer access-1");

  // A folder with a drive id is listed on its drive; one without on the user's drive; a parent that names no
  // item lists the root.
  graph.server.set_routes(
      {{graph.graph(std::string("drives/d%201/items/i1/children") + LIST_QUERY), route(200, value_page({}))},
       {graph.graph(std::string("me/drive/items/i2/children") + LIST_QUERY), route(200, value_page({}))},
       {graph.graph(std::string("me/drive/root/children") + LIST_QUERY), route(200, "{}")}});
  // The last two parents both fall back to the root, one because it is no JSON and one because its
  // item id is a number. The root's answer "{}" has no "value" array and still counts as a
  // successful listing.
  for (const char* parent : {"{\"itemId\":\"i1\",\"driveId\":\"d 1\"}", "{\"itemId\":\"i2\",\"driveId\":null}",
                             "not json", "{\"itemId\":3}"}) {
    BrowseRequest request;
    request.parent_id = parent;
    EXPECT_TRUE(source.browse(request)) << parent;
  }

  // The first two links are absolute but lie outside the base, by host or by version, and count as
  // blocked redirects. The relative one cannot be read as an absolute address and counts as
  // malformed content.
  const std::pair<std::string, const char*> bad_links[] = {
      {"https://files.test:" + std::to_string(graph.server.port()) + "/v1.0/x", "ONLINE_SOURCE_REDIRECT_BLOCKED"},
      {graph.server.origin("graph.test") + "/beta/x", "ONLINE_SOURCE_REDIRECT_BLOCKED"},
      {"/v1.0/relative", "ONLINE_SOURCE_CONTENT_MISMATCH"},
  };
  for (const auto& [link, key] : bad_links) {
    graph.server.set_routes({{graph.graph(std::string("me/drive/root/children") + LIST_QUERY),
                              route(200, value_page(first, link))}});
    // The first page holds usable items, yet the whole listing fails instead of returning a part
    // of it.
    EXPECT_EQ(source.browse(BrowseRequest{}).error().detail(), key) << link;
  }
}

TEST(online_onedrive, search_keeps_graph_order_and_download_leaves_the_token_behind) {
  GraphStandIn graph;
  // The names are deliberately out of alphabetical order, as a listing would sort them and a
  // search must not.
  boost::json::array found = {{{"id", "2"}, {"name", "z.epub"}}, {{"id", "1"}, {"name", "a.epub"}}};
  // The content request is answered with a redirect to another host, so the download has to make a
  // second request there.
  graph.server.set_routes(
      {{graph.graph(std::string("me/drive/root/search(q='it''s')") + LIST_QUERY), route(200, value_page(found))},
       {graph.graph("drives/d1/items/b1/content"),
        route(302, "", {{"Location", graph.server.origin("files.test") + "/blob/b1"}})},
       {"files.test/blob/b1", route(206, "tail", {{"ETag", "\"e2\""}})}});
  OneDriveSource source("access-1");
  BrowseRequest request;
  // The blanks around the query are trimmed and the apostrophe is doubled for the quoted search
  // argument, which gives the it''s of the route.
  request.query = "  it's ";
  auto page = source.search(request);
  ASSERT_TRUE(page) << page.error().detail();
  EXPECT_EQ(names(*page), (std::vector<std::string>{"file:z.epub", "file:a.epub"}));

  std::string body;
  RemoteOpenRequest open;
  open.remote = boost::json::parse("{\"directory\":false,\"driveId\":\"d1\",\"itemId\":\"b1\"}").as_object();
  // Resuming at 6 must show up as "bytes=6-" at the file host, together with the validator of the
  // earlier part in If-Range.
  open.resume_offset = 6;
  open.validator = "\"e1\"";
  auto content = source.open_remote(open, {{}, [&](std::string_view c) -> LibraryResult<void> {
                                             body.append(c);
                                             return {};
                                           }});
  ASSERT_TRUE(content) << content.error().detail();
  EXPECT_EQ(body, "tail");
  // The tag handed back is the one from this answer, not the validator that was sent.
  EXPECT_EQ(content->entity_tag.value_or(""), "\"e2\"");
  auto files = graph.hits_to("files.test");
  ASSERT_EQ(files.size(), 1u);
  // The bearer token is meant for Graph alone; the range headers follow the redirect, the token
  // does not.
  EXPECT_FALSE(files[0].contains("Authorization"));
  EXPECT_EQ(files[0].at("Range").as_string(), "bytes=6-");
  EXPECT_EQ(files[0].at("If-Range").as_string(), "\"e1\"");

  open.remote = boost::json::parse("{\"itemId\":\"\"}").as_object();
  EXPECT_EQ(source.open_remote(open, {}).error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
  open.remote = boost::json::parse("{\"itemId\":\"b1\"}").as_object();
  // The item id is usable again and the offset is still 6, so the line break in the validator is
  // the one reason left to refuse. Sent on, it would end the header line early.
  open.validator = std::string("bad\r\nvalue");
  EXPECT_EQ(source.open_remote(open, {}).error().detail(), "ONLINE_IMPORT_RESUME_INVALID");
}

// This route key names the method as well, since the token request is a form POST.
constexpr const char* TOKEN_PATH = "POST login.test/common/oauth2/v2.0/token";

// A library with one OneDrive source and its credential store. authorize() puts a refresh token in
// place, and open() then loads the source with its credential and hands both to the factory, so a
// test sees the same row and store that the opening changes.
struct OneDriveLibrary : test::SourceLibrary {
  test::FlakyCredentialStore store;
  // The base class is constructed before this initialiser runs, so the library can already take
  // the source.
  std::string id = add_source("ONEDRIVE");

  // Gives the source `token` as its current refresh token.
  std::string authorize(const std::string& token) {
    const std::string ref = new_source_credential_ref(id);
    // The revision is begun under its new reference before the secret is committed under the same
    // one. The reference is returned so that a test can tell whether a later opening replaced it.
    EXPECT_TRUE(begin_credential_revision(db_path(), id, ref));
    EXPECT_TRUE(commit_source_credential(db_path(), store, id, ref, boost::json::object{{"refreshToken", token}}));
    return ref;
  }
  LibraryResult<std::unique_ptr<OnlineSource>> open() {
    auto credential = load_source_with_credential(db_path(), store, id);
    EXPECT_TRUE(credential);
    // The store goes along in the context because an opening may have to write a rotated token
    // back.
    return open_online_source(db_path(), row(id), credential ? *credential : std::nullopt,
                              SourceOpenContext{&store, {}});
  }
};

TEST(online_onedrive, opening_refreshes_the_token_and_stores_a_rotated_one) {
  GraphStandIn graph;
  OneDriveLibrary lib;
  ASSERT_TRUE(store_onedrive_client_id(lib.db_path(), "client-1"));
  const std::string first_ref = lib.authorize("r1");
  graph.server.set_routes(
      {{TOKEN_PATH, route(200, "{\"access_token\":\"access-1\",\"token_type\":\"Bearer\",\"refresh_token\":\"r2\"}")},
       {graph.graph("me/drive/root?%24select=id"), route(200, "{\"id\":\"root\"}")}});
  auto opened = lib.open();
  ASSERT_TRUE(opened) << opened.error().detail();
  ASSERT_TRUE((*opened)->test_connection());

  auto token_hits = graph.hits_to("login.test");
  // One token request serves both the opening and the connection test: the access token fetched at
  // opening is reused.
  ASSERT_EQ(token_hits.size(), 1u);
  EXPECT_EQ(token_hits[0].at("body").as_string(),
            "grant_type=refresh_token&client_id=client-1&refresh_token=r1&scope=offline_access+Files.Read");
  EXPECT_EQ(token_hits[0].at("Content-Type").as_string(), "application/x-www-form-urlencoded");
  EXPECT_EQ(graph.hits_to("graph.test").at(0).at("Authorization").as_string(), "Bearer access-1");

  // The rotated token is the new current revision; the old one is gone from the credential store.
  auto row = lib.row(lib.id);
  EXPECT_NE(row.current_credential_ref, first_ref);
  EXPECT_EQ(row.auth_state, "READY");
  EXPECT_FALSE(lib.store.has(first_ref));
  auto stored = load_source_with_credential(lib.db_path(), lib.store, lib.id);
  EXPECT_EQ(stored->value().at("refreshToken").as_string(), "r2");

  // An answer that repeats the token, or carries none, stores nothing.
  for (const char* answer : {"{\"access_token\":\"a\",\"refresh_token\":\"r2\"}", "{\"access_token\":\"a\"}"}) {
    // Replacing the routes leaves the token endpoint alone, which is enough, as opening does not
    // ask Graph for anything.
    graph.server.set_routes({{TOKEN_PATH, route(200, answer)}});
    ASSERT_TRUE(lib.open()) << answer;
    EXPECT_EQ(lib.row(lib.id).current_credential_ref, row.current_credential_ref) << answer;
  }
}

TEST(online_onedrive, a_refused_refresh_marks_the_source_for_reauthorization) {
  GraphStandIn graph;
  OneDriveLibrary lib;
  lib.authorize("r1");

  // No cached client id: refused before any request, auth state untouched.
  EXPECT_EQ(lib.open().error().detail(), "ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE");
  EXPECT_EQ(lib.row(lib.id).auth_state, "READY");
  ASSERT_TRUE(store_onedrive_client_id(lib.db_path(), "client-1"));
  // The number 5 in place of a token string counts as no credential. It is passed in directly, so
  // the usable token in the store plays no part.
  EXPECT_EQ(open_online_source(lib.db_path(), lib.row(lib.id), boost::json::object{{"refreshToken", 5}}, {&lib.store})
                .error()
                .detail(),
            "ONLINE_SOURCE_CREDENTIALS_MISSING");
  // Covers both refusals above: the absent client id and the unusable token are noticed before
  // anything is sent.
  EXPECT_TRUE(graph.hits_to("login.test").empty());

  // The description does not ask for interaction, yet a plain invalid_grant on a refresh means
  // that the user has to sign in again.
  graph.server.set_routes(
      {{TOKEN_PATH, route(400, "{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70000 revoked\"}")}});
  EXPECT_EQ(lib.open().error().detail(), "ONEDRIVE_INTERACTION_REQUIRED");
  EXPECT_EQ(lib.row(lib.id).auth_state, "REAUTH_REQUIRED");

  // An identity endpoint that cannot be reached is the same refusal.
  lib.execute("UPDATE online_import_source SET auth_state = 'READY'");
  auto seam = *source_network_seam();
  seam.identity_origin = "https://login.test:1";
  set_source_network_seam(seam);
  EXPECT_EQ(lib.open().error().detail(), "ONEDRIVE_INTERACTION_REQUIRED");
  // The row was set back to READY just before, so this state comes from the failed connection and
  // is not left over from the refused refresh.
  EXPECT_EQ(lib.row(lib.id).auth_state, "REAUTH_REQUIRED");
}

// Takes the place of a device-code request, so a test can start polling directly and choose the
// interval, which sets how long the poll waits.
DeviceAuthorizationAnswer device_answer(std::chrono::seconds interval) {
  DeviceAuthorizationAnswer answer;
  answer.device_code = "dev-code";
  answer.user_code = "ABCD";
  answer.verification_uri = "https://login.test/device";
  answer.interval = interval;
  return answer;
}

// Records events under a lock, as a poll may emit from another thread. The emitter captures this
// object, which therefore has to outlive the poll. The tests read the list without the lock, but
// after the poll has returned or its thread is joined.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  SourceEventEmitter emitter() {
    return [this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(name), payload);
    };
  }
};

TEST(online_onedrive, device_code_poll_waits_through_pending_and_slow_down) {
  GraphStandIn graph;
  OneDriveLibrary lib;
  // The server gives these answers one after the other, one per poll, so the third request is the
  // one that succeeds.
  boost::json::array steps = {
      route(400, "{\"error\":\"authorization_pending\",\"error_description\":\"waiting\"}"),
      route(400, "{\"error\":\"slow_down\",\"error_description\":\"too fast\"}"),
      route(200, "{\"access_token\":\"a\",\"refresh_token\":\"device-refresh\"}")};
  graph.server.set_routes({{TOKEN_PATH, boost::json::object{{"sequence", steps}}}});
  auto handle = std::make_shared<DeviceAuthorizationHandle>();
  register_device_authorization(lib.id, handle);
  Events events;
  const auto started = std::chrono::steady_clock::now();
  poll_onedrive_device_code(lib.db_path(), lib.store, lib.id, "client-1", device_answer(std::chrono::seconds(0)),
                            handle, events.emitter());
  // With an interval of 0 the first two polls follow each other at once, so nearly all of the
  // elapsed time is the wait before the third.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::seconds(5));  // slow_down added five seconds to the interval
  EXPECT_LT(elapsed, std::chrono::seconds(15));

  auto hits = graph.hits_to("login.test");
  ASSERT_EQ(hits.size(), 3u);
  // The colons of the grant type are percent-encoded in the form body. Unlike the refresh, this
  // request carries no scope.
  EXPECT_EQ(hits[0].at("body").as_string(),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=client-1"
            "&device_code=dev-code");
  // The order is fixed: the outcome of the authorization first, then the task change.
  // wait_for_poll_ends relies on the second one marking the end.
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(events.seen[0].first, "online-import-onedrive-authorization");
  EXPECT_EQ(events.seen[0].second, "{\"sourceId\":\"" + lib.id + "\",\"status\":\"COMPLETED\"}");
  EXPECT_EQ(events.seen[1], (std::pair<std::string, std::string>{"online-import-task-changed", "null"}));
  EXPECT_EQ(lib.row(lib.id).auth_state, "READY");
  // authorize() was not called in this test, so the stored token can only come from the poll.
  EXPECT_EQ(load_source_with_credential(lib.db_path(), lib.store, lib.id)->value().at("refreshToken").as_string(),
            "device-refresh");
  EXPECT_EQ(registered_device_authorization(lib.id), nullptr);
}

TEST(online_onedrive, device_code_poll_declined_or_taken_over) {
  GraphStandIn graph;
  OneDriveLibrary lib;
  graph.server.set_routes({{TOKEN_PATH, route(400, "{\"error\":\"authorization_declined\"}")}});
  auto handle = std::make_shared<DeviceAuthorizationHandle>();
  Events declined;
  poll_onedrive_device_code(lib.db_path(), lib.store, lib.id, "client-1", device_answer(std::chrono::seconds(1)),
                            handle, declined.emitter());
  ASSERT_FALSE(declined.seen.empty());
  EXPECT_EQ(declined.seen[0].second, "{\"errorKey\":\"ONEDRIVE_AUTHORIZATION_DECLINED\",\"sourceId\":\"" + lib.id +
                                         "\",\"status\":\"FAILED\"}");
  EXPECT_EQ(lib.row(lib.id).auth_state, "REAUTH_REQUIRED");

  // A second begin for the source cancels the first poll, which ends long before its 30 s interval would (the bound
  // leaves room for a loaded two-core machine; what is checked is that the cancel was seen, not how fast).
  graph.server.set_routes({{TOKEN_PATH, route(400, "{\"error\":\"authorization_pending\"}")}});
  auto first = std::make_shared<DeviceAuthorizationHandle>();
  // The first handle must be in the registry, as that is where the second registration finds it to
  // cancel it.
  register_device_authorization(lib.id, first);
  Events taken_over;
  // The poll blocks, so it needs a thread. Nothing before the join may leave the test early, since
  // destroying a thread that is still joinable terminates the program.
  std::thread poll([&] {
    poll_onedrive_device_code(lib.db_path(), lib.store, lib.id, "client-1", device_answer(std::chrono::seconds(30)),
                              first, taken_over.emitter());
  });
  // Gives the poll time to start and settle into its wait, so that the cancel has to wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto second = std::make_shared<DeviceAuthorizationHandle>();
  const auto cancelled_at = std::chrono::steady_clock::now();
  register_device_authorization(lib.id, second);
  poll.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
  ASSERT_FALSE(taken_over.seen.empty());
  EXPECT_NE(taken_over.seen[0].second.find("ONLINE_IMPORT_CANCELED"), std::string::npos);
  // The ending poll takes out its own handle only; the newer registration for the same source
  // stays.
  EXPECT_EQ(registered_device_authorization(lib.id), second);
  cancel_device_authorization("no-such-source");  // nothing to cancel, no error
  unregister_device_authorization(lib.id, second);
}

TEST(online_onedrive, a_device_authorization_starts_from_the_cached_client_id_and_can_be_cancelled) {
  GraphStandIn graph;
  test::ImportLibrary lib;
  const std::string onedrive = lib.add_source("ONEDRIVE");
  const std::string dav = lib.add_source("WEBDAV", R"({"endpoint":"https://dav.test/"})");
  // No reader-account server answers here, so the public configuration cannot be fetched.
  const std::string offline = "https://127.0.0.1:1/api/";
  // The three refusals cover a source of another kind, an unknown id, and a proper source for
  // which no client id can be had, either from the server or from the cache.
  EXPECT_EQ(begin_onedrive_device_authorization(lib.env(), dav, offline).error().detail(),
            "ONLINE_SOURCE_TARGET_UNSUPPORTED");
  EXPECT_EQ(begin_onedrive_device_authorization(lib.env(), "missing", offline).error().detail(),
            "ONLINE_SOURCE_NOT_FOUND");
  EXPECT_EQ(begin_onedrive_device_authorization(lib.env(), onedrive, offline).error().detail(),
            "ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE");

  ASSERT_TRUE(store_onedrive_client_id(lib.db_path(), "client-1"));
  graph.server.set_routes({{"POST login.test/common/oauth2/v2.0/devicecode", route(400, R"({"error":"invalid"})")}});
  EXPECT_EQ(begin_onedrive_device_authorization(lib.env(), onedrive, offline).error().detail(),
            "ONLINE_SOURCE_AUTH_FAILED");

  // The token endpoint keeps answering that the authorization is pending, so the poll runs on
  // until the test cancels it.
  graph.server.set_routes(
      {{"POST login.test/common/oauth2/v2.0/devicecode",
        route(200, R"({"device_code":"dev-1","user_code":"ABCD-1234","verification_uri":"https://login.test/device",)"
                   R"("expires_in":900})")},
       {TOKEN_PATH, route(400, R"({"error":"authorization_pending"})")}});
  auto begun = begin_onedrive_device_authorization(lib.env(), onedrive, offline);
  ASSERT_TRUE(begun) << begun.error().detail();
  // The device-code answer names no interval, and the result shows 5, the default of the device
  // flow.
  EXPECT_EQ(device_authorization_json(*begun),
            R"({"verificationUri":"https://login.test/device","userCode":"ABCD-1234","expiresIn":900,"interval":5})");
  bool asked_for_files_read = false;
  // The hits also hold the failed attempt above and perhaps polls, so the body is searched for
  // among them rather than expected at a position.
  for (const auto& hit : graph.hits_to("login.test")) {
    asked_for_files_read = asked_for_files_read ||
                           hit.at("body").as_string() == "client_id=client-1&scope=offline_access+Files.Read";
  }
  EXPECT_TRUE(asked_for_files_read);

  cancel_device_authorization(onedrive);
  auto cancelled = [&] {
    for (const auto& [name, payload] : lib.events.events()) {
      if (name == "online-import-onedrive-authorization" && payload.find("ONLINE_IMPORT_CANCELED") != std::string::npos)
        return true;
    }
    return false;
  };
  // The cancel is reported from the poll's own thread, so the test waits for it, at most 100
  // rounds of 50 ms.
  for (int i = 0; i < 100 && !cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(cancelled());
  EXPECT_TRUE(wait_for_poll_ends(lib, 1));
}

TEST(online_onedrive, the_configuration_answer_counts_only_when_it_reads_as_its_record) {
  GraphStandIn graph;
  test::ImportLibrary lib;
  const std::string onedrive = lib.add_source("ONEDRIVE");
  auto& server = test::reader_api_server();
  server.control("reset");
  ASSERT_TRUE(store_onedrive_client_id(lib.db_path(), "client-1"));
  graph.server.set_routes(
      {{"POST login.test/common/oauth2/v2.0/devicecode",
        route(200, R"({"device_code":"dev-1","user_code":"ABCD-1234","verification_uri":"https://login.test/device",)"
                   R"("expires_in":900})")},
       {TOKEN_PATH, route(400, R"({"error":"authorization_pending"})")}});
  const std::string scopes = R"("scopes":["offline_access","Files.Read"])";
  // One configuration answer and the client id that the device-code request should then carry.
  struct Case {
    std::string data;
    const char* client_used;  // none: refused
  };
  // The first three answers do not read as a configuration and fall back to the cached id. The
  // upper-case id is accepted and sent in lower case. The last one reads as a record but names
  // another authority, and is refused without a fallback. The rows expecting the cached id come
  // first, so they do not depend on whether the fourth row's id is kept.
  const Case cases[] = {
      {R"({"clientId":"0f8fad5b-d9cb-469f-a165-70867728950e","authority":"common"})", "client-1"},  // no scopes
      {R"({"clientId":42,"authority":"common",)" + scopes + "}", "client-1"},                        // wrong type
      {"null", "client-1"},
      {R"({"clientId":"0F8FAD5B-D9CB-469F-A165-70867728950E","authority":"common",)" + scopes + "}",
       "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {R"({"clientId":"0f8fad5b-d9cb-469f-a165-70867728950e","authority":"consumers",)" + scopes + "}", nullptr},
  };
  // Counts the authorizations that began, since the refused row starts no poll to wait for.
  std::size_t polls = 0;
  for (const Case& c : cases) {
    const std::string body = R"({"code":1000,"message":"ok","data":)" + c.data + "}";
    server.control("fault", boost::json::serialize(boost::json::object{
                                {"route", "reader/public/onedrive-config"},
                                {"fault", boost::json::object{{"status", 200}, {"body", body}}}}));
    auto begun = begin_onedrive_device_authorization(lib.env(), onedrive, server.base_url());
    // Cancelled before the result is looked at, so a failed assertion leaves no poll running on;
    // after a refusal there is simply nothing to cancel.
    cancel_device_authorization(onedrive);
    if (!c.client_used) {
      ASSERT_FALSE(begun) << c.data;
      EXPECT_EQ(begun.error().detail(), "ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE") << c.data;
      continue;
    }
    ASSERT_TRUE(begun) << c.data << ": " << begun.error().detail();
    ASSERT_TRUE(wait_for_poll_ends(lib, ++polls)) << c.data;
    std::string last_client;
    for (const auto& hit : graph.hits_to("login.test")) {
      const std::string sent(hit.at("body").as_string());
      const std::string suffix = "&scope=offline_access+Files.Read";
      // The hits pile up over the cases, so the last match belongs to this one. Token polls begin
      // with grant_type and do not match. "client_id=" has 10 characters and the suffix 32, so a
      // body of 50 leaves the 8 of "client-1".
      if (sent.rfind("client_id=", 0) == 0 && sent.ends_with(suffix))
        last_client = sent.substr(10, sent.size() - 10 - suffix.size());
    }
    EXPECT_EQ(last_client, c.client_used) << c.data;
  }
}

}  // namespace
}  // namespace brelm
