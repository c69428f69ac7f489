// The client against a real TLS server on 127.0.0.1: the session header and the request as sent, redirects
// taken only under the base origin and path (the token never reaching another origin), the body size cap,
// time-outs and unreachable servers, and refused header values.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/json/json_text.hpp"
#include "reader_api/account_requests.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api_server.hpp"

namespace brelm {
namespace {

using test::reader_api_server;
using test::respond_path;

boost::json::object echo_data(const HttpResponse& answer) {
  auto parsed = parse_json_strict(answer.body);
  EXPECT_TRUE(parsed) << answer.body;
  return parsed->as_object().at("data").as_object();
}

ApiRequest request_for(const ReaderApiClient& client, HttpMethod method, std::string_view path) {
  auto r = build_api_request(client, method, path);
  EXPECT_TRUE(r);
  return *r;
}

// Lines of the server's request log for requests to `path_prefix` on the given port.
std::vector<boost::json::object> hits(int port, std::string_view path_prefix) {
  auto answer = send_api_request(request_for(reader_api_server().client(), HttpMethod::get, "hits"));
  EXPECT_TRUE(answer);
  std::vector<boost::json::object> out;
  std::istringstream lines(answer->body);
  std::string line;
  while (std::getline(lines, line)) {
    auto v = parse_json_strict(line);
    if (!v) continue;
    auto& o = v->as_object();
    if (o.at("port").as_int64() == port && std::string_view(o.at("path").as_string()).starts_with(path_prefix)) {
      out.push_back(o);
    }
  }
  return out;
}

TEST(reader_api_transport, the_session_header_and_body_arrive_as_attached) {
  auto& server = reader_api_server();
  auto request = request_for(server.client(), HttpMethod::post, "/echo?first=1");
  attach_json_body(request, R"({"deviceId":"d-1"})");
  attach_session_token(request, "tok en=+/");
  auto answer = send_api_request(request);
  ASSERT_TRUE(answer) << answer.error().error_key;
  EXPECT_EQ(answer->status, 200);
  auto data = echo_data(*answer);
  EXPECT_EQ(data.at("method").as_string(), "POST");
  EXPECT_EQ(data.at("token").as_string(), "tok en=+/");
  EXPECT_EQ(data.at("contentType").as_string(), "application/json");
  EXPECT_EQ(data.at("userAgent").as_string(), READER_API_USER_AGENT);
  EXPECT_EQ(data.at("body").as_string(), R"({"deviceId":"d-1"})");

  // Without a token no session header is sent at all.
  auto open = send_api_request(request_for(server.client(), HttpMethod::get, "echo?x=1"));
  ASSERT_TRUE(open);
  auto open_data = echo_data(*open);
  EXPECT_TRUE(open_data.at("token").is_null());
  EXPECT_EQ(open_data.at("path").as_string(), "/api/echo?x=1");
  EXPECT_EQ(open_data.at("method").as_string(), "GET");

  // The request log the other tests use to show what never arrived sees these two.
  auto logged = hits(server.port(), "/api/echo?x=1");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].at("token").is_null());
  ASSERT_EQ(hits(server.port(), "/api/echo?first=1").size(), 1u);
  EXPECT_EQ(hits(server.port(), "/api/echo?first=1")[0].at("token").as_string(), "tok en=+/");
}

TEST(reader_api_transport, a_token_that_cannot_stand_in_a_header_is_never_sent) {
  auto& server = reader_api_server();
  auto request = request_for(server.client(), HttpMethod::get, "echo?injected=1");
  auto result = decode_api_response<std::string>(request, "abc\r\nX-Injected: 1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ReaderApiError{"NETWORK_ERROR", true}));
  EXPECT_TRUE(hits(server.port(), "/api/echo?injected=1").empty());
}

TEST(reader_api_transport, redirects_are_followed_ten_times_under_the_base_and_no_more) {
  auto& server = reader_api_server();
  for (int status : {301, 302, 303, 307, 308}) {
    auto request = request_for(server.client(), HttpMethod::get, "redirect?n=10&status=" + std::to_string(status));
    auto ten = decode_api_response<std::string>(request, "t");
    ASSERT_TRUE(ten) << status << " " << ten.error().error_key;
    EXPECT_EQ(*ten, "GET");
  }
  auto eleven = decode_api_response<std::string>(request_for(server.client(), HttpMethod::get, "redirect?n=11"), "t");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), (ReaderApiError{"NETWORK_ERROR", true}));

  // 303 turns a POST into a GET; 307 keeps it.
  auto post303 = request_for(server.client(), HttpMethod::post, "redirect?n=1&status=303");
  attach_json_body(post303, "{}");
  EXPECT_EQ(*decode_api_response<std::string>(post303, "t"), "GET");
  auto post307 = request_for(server.client(), HttpMethod::post, "redirect?n=1&status=307");
  attach_json_body(post307, "{}");
  EXPECT_EQ(*decode_api_response<std::string>(post307, "t"), "POST");
}

TEST(reader_api_transport, redirects_off_the_base_fail_and_the_token_stays_home) {
  auto& server = reader_api_server();
  const std::string other_origin = server.base_url(1) + "echo?leak=1";
  const std::string targets[] = {
      other_origin,                                                              // another origin (port)
      "http://127.0.0.1:" + std::to_string(server.port()) + "/api/echo?leak=1",  // not https
      server.origin() + "/outside?leak=1",                                       // same origin, outside the base path
  };
  for (const auto& target : targets) {
    auto request = request_for(server.client(), HttpMethod::get,
                               respond_path(302, "") + "&location=" + test::query_escape(target));
    auto result = decode_api_response<std::string>(request, "secret-token");
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error(), (ReaderApiError{"NETWORK_ERROR", true})) << target;
  }
  EXPECT_TRUE(hits(server.port(1), "/api/echo?leak=1").empty());
  EXPECT_TRUE(hits(server.port(), "/outside").empty());

  // A redirect without a Location is an answer like any other, judged by its status.
  auto bare =
      decode_api_response<std::string>(request_for(server.client(), HttpMethod::get, respond_path(302, "")), "t");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));
}

TEST(reader_api_transport, bodies_are_read_under_a_cap) {
  auto& server = reader_api_server();
  auto small = request_for(server.client(), HttpMethod::get, "big?bytes=1000");
  small.max_body_bytes = 2000;
  EXPECT_EQ(*decode_api_response<std::string>(small, "t"), "big");

  auto large = request_for(server.client(), HttpMethod::get, "big?bytes=5000");
  large.max_body_bytes = 2000;
  auto raw = send_api_request(large);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->body_complete);
  EXPECT_TRUE(raw->body_too_large);
  EXPECT_LE(raw->body.size(), 2000u);
  // An unread body is judged by its status: a success status gives an invalid answer.
  EXPECT_EQ(decode_api_response<std::string>(large, "t").error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));

  // The default cap takes an ordinary account answer and refuses a huge one.
  auto huge = request_for(server.client(), HttpMethod::get, "big?bytes=" + std::to_string(READER_API_BODY_LIMIT + 10));
  EXPECT_FALSE(decode_api_response<std::string>(huge, "t"));
  auto sync_sized =
      request_for(server.client(), HttpMethod::get, "big?bytes=" + std::to_string(READER_API_BODY_LIMIT + 10));
  sync_sized.max_body_bytes = READER_API_SYNC_BODY_LIMIT;
  EXPECT_TRUE(decode_api_response<std::string>(sync_sized, "t"));
}

TEST(reader_api_transport, time_outs_and_unreachable_servers_map_to_their_keys) {
  auto& server = reader_api_server();
  // The status line came, then the body stalled past the time-out: the status decides.
  auto client = server.client();
  client.request_timeout = std::chrono::milliseconds(700);
  auto stalled = decode_api_response<std::string>(
      request_for(client, HttpMethod::get, respond_path(200, R"({"code":1000,)") + "&stall=3"), "t");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));
  auto stalled_503 = decode_api_response<std::string>(
      request_for(client, HttpMethod::get, respond_path(503, R"({"code":)") + "&stall=3"), "t");
  EXPECT_EQ(stalled_503.error(), (ReaderApiError{"SERVER_UNAVAILABLE", true}));

  // A listener that accepts the connection but never speaks TLS: the connect time-out comes first.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int silent_port = ntohs(addr.sin_port);
  auto silent = build_reader_api_client("https://127.0.0.1:" + std::to_string(silent_port) + "/api/");
  ASSERT_TRUE(silent);
  silent->connect_timeout = std::chrono::milliseconds(500);
  auto timed_out = fetch_reader_me(*silent, "t");
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), (ReaderApiError{"REQUEST_TIMEOUT", true}));
  close(listener);

  // Nothing listens there any more: the connection is refused.
  auto refused = fetch_reader_me(*silent, "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ReaderApiError{"SERVER_UNREACHABLE", true}));
}

TEST(reader_api_transport, a_certificate_that_is_not_trusted_is_refused) {
  auto& server = reader_api_server();
  set_reader_api_test_ca_file(std::nullopt);  // the system store does not know the test certificate
  auto result = fetch_reader_me(server.client(), "t");
  set_reader_api_test_ca_file(server.cert_file());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ReaderApiError{"SERVER_UNREACHABLE", true}));
}

}  // namespace
}  // namespace brelm
