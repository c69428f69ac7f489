// The response envelope: raw bodies on real HTTP statuses from the loopback server, decoded to a payload or to
// the error key and retry flag the callers act on; and the reading rules on their own (array form, nesting).
#include <gtest/gtest.h>

#include "core/records/account_records.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api_server.hpp"

namespace brelm {
namespace {

using test::reader_api_server;
using test::respond_path;

// A complete payload; the table's success rows carry it, and its two values are what they are
// checked against.
constexpr std::string_view VALID = R"({"loginSecurityMode":"captcha","tokenValiditySeconds":60})";

// The code is pasted in as raw text so that rows can pass a quoted, fractional or out-of-range
// one. The rest must bring its own leading comma: envelope("1234") gives
// {"code":1234,"message":"m"}.
std::string envelope(std::string_view code, std::string_view rest = R"(,"message":"m")") {
  return "{\"code\":" + std::string(code) + std::string(rest) + "}";
}

// Sends a real request whose path tells the loopback server which status and body to answer with,
// then decodes that answer with a session token.
ReaderApiResult<ReaderLoginSecurityDto> decode_answer(int status, const std::string& body) {
  auto request = build_api_request(reader_api_server().client(), HttpMethod::get, respond_path(status, body));
  EXPECT_TRUE(request);
  return decode_api_response<ReaderLoginSecurityDto>(std::move(*request), "tok");
}

// In a readable envelope the code comes first: 1000 asks for the payload, while 1004 and 1005 have
// fixed keys that beat any errorKey. Other codes give the errorKey, or READER_API_ERROR when it is
// absent or null. The retry flag comes from the HTTP status, so code 1004 is retryable on 502 but
// not on 401.
TEST(reader_api_envelope, answers_decode_to_payloads_or_error_keys) {
  const std::string valid_data = std::string(R"(,"message":"m","data":)") + std::string(VALID);
  const std::string full = envelope("1000", valid_data);
  struct Case {
    int status;
    std::string body;
    std::optional<ReaderApiError> error;  // none: the payload
  };
  // Some rows are easy to misread. An empty errorKey is kept as it is, not replaced by the general
  // key. Code 1000 without data is retryable even on status 200, unlike an unreadable body. A
  // payload of the wrong shape spoils the whole envelope, so LOST is dropped and 429 decides. The
  // code must be a plain 32-bit integer: -2147483648 is read, 2147483648 is not. The array form
  // needs exactly four elements, and a byte order mark or trailing text is refused.
  const Case cases[] = {
      {500, full, std::nullopt},  // a readable envelope wins over the status
      {200, R"({"timestamp":{"a":[1,{"b":null}]},"code":1000,"message":"m","data":)" + std::string(VALID) + "}",
       std::nullopt},
      {200, "[1000,\"m\"," + std::string(VALID) + ",null]", std::nullopt},
      {200, full + " \r\n\t", std::nullopt},
      {200, envelope("1234"), ReaderApiError{"READER_API_ERROR", false}},
      {503, envelope("1234"), ReaderApiError{"READER_API_ERROR", true}},
      {200, envelope("7", R"(,"message":"m","errorKey":null)"), ReaderApiError{"READER_API_ERROR", false}},
      {403, envelope("7", R"(,"message":"m","data":null)"), ReaderApiError{"READER_API_ERROR", false}},
      {200, envelope("-2147483648"), ReaderApiError{"READER_API_ERROR", false}},
      {401, envelope("1004"), ReaderApiError{"SESSION_INVALID", false}},
      {502, envelope("1004"), ReaderApiError{"SESSION_INVALID", true}},
      {200, envelope("1005", R"(,"message":"m","errorKey":"OTHER")"), ReaderApiError{"SESSION_EXPIRED", false}},
      {429, envelope("7", R"(,"message":"m","errorKey":"QUOTA_EXCEEDED")"), ReaderApiError{"QUOTA_EXCEEDED", true}},
      {200, envelope("7", R"(,"message":"m","errorKey":"")"), ReaderApiError{"", false}},
      // code 1000 without a payload
      {200, envelope("1000", R"(,"message":"m","data":null)"), ReaderApiError{"SERVER_RESPONSE_INVALID", true}},
      {200, envelope("1000"), ReaderApiError{"SERVER_RESPONSE_INVALID", true}},
      // the message is optional: absent or null, the envelope still decides
      {200, R"({"code":1000,"data":)" + std::string(VALID) + "}", std::nullopt},
      {200, R"({"code":1000,"message":null,"data":)" + std::string(VALID) + "}", std::nullopt},
      {503, R"({"code":1004})", ReaderApiError{"SESSION_INVALID", true}},
      {200, R"({"code":7,"errorKey":"QUOTA_EXCEEDED"})", ReaderApiError{"QUOTA_EXCEEDED", false}},
      {200, envelope("1000", R"(,"message":null)"), ReaderApiError{"SERVER_RESPONSE_INVALID", true}},
      // no envelope: the status decides
      {401, R"({"message":"m"})", ReaderApiError{"SESSION_INVALID", false}},
      {200, R"({"message":"m"})", ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, envelope("1000", R"(,"message":5)"), ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, envelope("\"1000\"", valid_data), ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, envelope("1000.0", valid_data), ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, envelope("1e3", valid_data), ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, envelope("2147483648"), ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, R"({"code":1000,"code":1000,"message":"m","data":)" + std::string(VALID) + "}",
       ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {429, envelope("7", R"(,"message":"m","data":{"other":1},"errorKey":"LOST")"),
       ReaderApiError{"RATE_LIMITED", true}},
      {200, "", ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, " \n\t ", ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, "\xEF\xBB\xBF" + full, ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, full + "x", ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, "[1000,\"m\"," + std::string(VALID) + "]", ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {200, "[1000,\"m\"," + std::string(VALID) + ",null,1]", ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
      {404, "not found", ReaderApiError{"READER_API_NOT_AVAILABLE", false}},
      {502, "<html>bad gateway</html>", ReaderApiError{"SERVER_UNAVAILABLE", true}},
      {408, "", ReaderApiError{"REQUEST_TIMEOUT", true}},
      {400, "", ReaderApiError{"SERVER_RESPONSE_INVALID", false}},
  };
  for (const auto& c : cases) {
    auto r = decode_answer(c.status, c.body);
    if (!c.error) {
      ASSERT_TRUE(r) << c.status << " " << c.body << " -> " << r.error().error_key;
      EXPECT_EQ(r->login_security_mode, "captcha");
      EXPECT_EQ(r->token_validity_seconds, 60u);
    } else {
      ASSERT_FALSE(r) << c.status << " " << c.body;
      EXPECT_EQ(r.error(), *c.error) << c.status << " " << c.body << " -> " << r.error().error_key;
    }
  }
}

// This form is for requests that answer with nothing but success or failure, so data is not
// decoded into a type.
TEST(reader_api_envelope, the_no_payload_form_succeeds_whatever_data_holds) {
  auto decode_empty = [](int status, const std::string& body) {
    auto request = build_api_request(reader_api_server().client(), HttpMethod::post, respond_path(status, body));
    EXPECT_TRUE(request);
    return decode_empty_api_response(std::move(*request), "tok");
  };
  // The same body, code 1000 with no data, is an error in the payload form above.
  EXPECT_TRUE(decode_empty(200, envelope("1000")));
  EXPECT_TRUE(decode_empty(200, envelope("1000", R"(,"message":"m","data":null)")));
  // The envelope wins over the status here too: code 1000 on a 500 is a success, and an object of
  // unknown shape in data does no harm.
  EXPECT_TRUE(decode_empty(500, envelope("1000", R"(,"message":"m","data":{"any":[1,"x"]})")));
  EXPECT_EQ(decode_empty(200, envelope("1004")).error(), (ReaderApiError{"SESSION_INVALID", false}));
  // An object without a code is no envelope, so status 200 decides and gives the invalid response
  // key without a retry.
  EXPECT_EQ(decode_empty(200, "{}").error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));
}

TEST(reader_api_envelope, a_text_payload_and_a_public_request) {
  auto& server = reader_api_server();
  auto text = build_api_request(server.client(), HttpMethod::get,
                                respond_path(200, R"({"code":1000,"message":"m","data":"package-7"})"));
  // The public form takes no session token, and a payload may be a bare JSON string instead of an
  // object.
  auto r = decode_public_api_response<std::string>(std::move(*text));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "package-7");
  // A number is not converted to text. The mismatch makes the envelope unreadable, hence the false
  // retry flag; a payload that was merely missing would have given true.
  auto number =
      build_api_request(server.client(), HttpMethod::get, respond_path(200, R"({"code":1000,"message":"m","data":7})"));
  EXPECT_EQ(decode_public_api_response<std::string>(std::move(*number)).error(),
            (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));
}

// Builds balanced brackets, so nested_arrays(2) is [[]] and opens two levels.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(reader_api_envelope, reading_rules_without_a_server) {
  // The envelope is the first level: 127 open levels are read, the 128th fails.
  auto at_limit = envelope("1000", R"(,"message":"m","data":)" + nested_arrays(126));
  // The envelope's own object adds one level: 126 arrays make 127 and pass, 127 arrays make 128
  // and fail. The limit holds although no payload type is asked for here.
  auto past_limit = envelope("1000", R"(,"message":"m","data":)" + nested_arrays(127));
  EXPECT_TRUE(parse_envelope(at_limit, PayloadReader{}));
  EXPECT_FALSE(parse_envelope(past_limit, PayloadReader{}));

  // Members may come in any order. Parsing only reports what it read: the negative code, the error
  // key and the payload stand side by side, and which of them wins is settled later by the decode
  // functions.
  auto parsed = parse_api_response<ReaderLoginSecurityDto>(R"({"errorKey":"K","data":)" + std::string(VALID) +
                                                           R"(,"message":"hello","code":-3})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->code, -3);
  EXPECT_EQ(parsed->message, "hello");
  EXPECT_EQ(parsed->error_key, "K");
  ASSERT_TRUE(parsed->data);
  EXPECT_EQ(parsed->data->login_security_mode, "captcha");

  // The array form gives its fields by position, and null in the last two places reads as absent,
  // just as a missing member does in the object form.
  auto no_data = parse_api_response<ReaderLoginSecurityDto>(R"([1000,"m",null,null])");
  ASSERT_TRUE(no_data);
  EXPECT_FALSE(no_data->data);
  EXPECT_FALSE(no_data->error_key);
  // Valid JSON is not enough: the top level must be an object or an array.
  EXPECT_FALSE(parse_api_response<ReaderLoginSecurityDto>(R"("just text")"));
  // Member names are case-sensitive, so Code is an unknown member and the required code is
  // missing.
  EXPECT_FALSE(parse_api_response<ReaderLoginSecurityDto>(R"({"Code":1000,"message":"m"})"));
}

}  // namespace
}  // namespace brelm
