// The client's builders and mappings without a server: base URL normalisation and refusals, path containment,
// avatar resolution, and the status and transport error tables.
#include "reader_api/reader_api_client.hpp"

#include <gtest/gtest.h>

#include "reader_api/account_payloads.hpp"

namespace brelm {
namespace {

ReaderApiClient default_client() {
  auto c = build_reader_api_client("https://reader.example.com/api/");
  EXPECT_TRUE(c);
  return *c;
}

// Brings the message into a std::string, so it can be compared with the string_view constants and
// printed on failure.
std::string error_text(const LibraryError& e) { return library_error_message(e); }

// None, one or several trailing slashes all become exactly one. Request paths are resolved under
// this base, so its last segment has to end in a slash to be kept.
TEST(reader_api_client, base_url_is_normalised_and_refused_when_unusable) {
  for (const char* text :
       {"https://reader.example.com/api", "https://reader.example.com/api/", "https://reader.example.com/api///"}) {
    auto c = build_reader_api_client(text);
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(c->base_url, "https://reader.example.com/api/") << text;
  }
  // The scheme is recognised in either case but stays in the result as it was written.
  EXPECT_EQ(build_reader_api_client("HTTPS://reader.example.com/api")->base_url, "HTTPS://reader.example.com/api/");
  struct Case {
    const char* base;
    std::string_view text;
  };
  // The two messages part by what can be read from the text. A plain http address and an https
  // address with no host both get the HTTPS message, while text without a scheme, or empty text,
  // is reported as an invalid URL.
  for (const Case& c : {Case{"http://reader.example.com/api/", READER_API_HTTPS_REQUIRED},
                        Case{"https:///api/", READER_API_HTTPS_REQUIRED},
                        Case{"reader.example.com/api", READER_API_URL_INVALID}, Case{"", READER_API_URL_INVALID}}) {
    auto r = build_reader_api_client(c.base);
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(error_text(r.error()), c.text) << c.base;
  }
  // The built-in address must already be in normal form, since it has to come through the builder
  // unchanged.
  auto built_in = build_reader_api_client(DEFAULT_READER_API_BASE_URL);
  ASSERT_TRUE(built_in);
  EXPECT_EQ(built_in->base_url, DEFAULT_READER_API_BASE_URL);
}

TEST(reader_api_client, request_paths_stay_under_the_base) {
  auto client = default_client();
  struct Case {
    const char* path;
    const char* url;  // nullptr: refused as outside the base
  };
  // Dot segments are resolved before the containment check, so reader/../user/info stays inside
  // the base while reader/../../x leaves it. One leading slash is taken as relative to the base,
  // but two name another host. An absolute address must match scheme, host and port, where :443
  // equals the https default and host case is ignored, although the spelling is kept. The apix row
  // shows that the base path is matched up to its slash, not as a bare prefix.
  const Case cases[] = {
      {"reader/me", "https://reader.example.com/api/reader/me"},
      {"/reader/me", "https://reader.example.com/api/reader/me"},
      {"", "https://reader.example.com/api/"},
      {"reader/sync/pull?cursor=42", "https://reader.example.com/api/reader/sync/pull?cursor=42"},
      {"reader/./me", "https://reader.example.com/api/reader/me"},
      {"reader/../user/info", "https://reader.example.com/api/user/info"},
      {"https://reader.example.com:443/api/reader/me", "https://reader.example.com:443/api/reader/me"},
      {"https://READER.example.com/api/x", "https://READER.example.com/api/x"},
      {"//reader/me", nullptr},
      {"//evil.example.com/api/reader/me", nullptr},
      {"../reader/me", nullptr},
      {"reader/../../x", nullptr},
      {"https://evil.example.com/api/reader/me", nullptr},
      {"https://reader.example.com:8443/api/reader/me", nullptr},
      {"http://reader.example.com/api/reader/me", nullptr},
      {"https://reader.example.com/apix/reader/me", nullptr},
      {"https://reader.example.com/", nullptr},
  };
  for (const auto& c : cases) {
    auto r = build_api_request(client, HttpMethod::get, c.path);
    if (c.url) {
      ASSERT_TRUE(r) << c.path << ": " << error_text(r.error());
      EXPECT_EQ(r->url, c.url) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path << " gave " << r->url;
      EXPECT_EQ(error_text(r.error()), READER_API_PATH_OUTSIDE) << c.path;
    }
  }
  // The body limit follows the path: anything under reader/sync/ gets the sync limit, whatever the
  // method, the query or a leading slash.
  EXPECT_EQ(build_api_request(client, HttpMethod::get, "reader/sync/pull?cursor=1")->max_body_bytes,
            READER_API_SYNC_BODY_LIMIT);
  EXPECT_EQ(build_api_request(client, HttpMethod::post, "/reader/sync/bootstrap")->max_body_bytes,
            READER_API_SYNC_BODY_LIMIT);
  EXPECT_EQ(build_api_request(client, HttpMethod::get, "reader/me")->max_body_bytes, READER_API_BODY_LIMIT);
  // The match ends at a segment boundary, so a path that merely begins with the same letters keeps
  // the ordinary limit.
  EXPECT_EQ(build_api_request(client, HttpMethod::get, "reader/syncx")->max_body_bytes, READER_API_BODY_LIMIT);

  // A percent sign without two hex digits is a malformed path, reported with its own message and
  // not as one outside the base.
  auto bad = build_api_request(client, HttpMethod::get, "reader/%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(error_text(bad.error()), READER_API_PATH_INVALID);
}

// Avatars come from account data rather than from code, so an unusable one gives no address
// instead of an error.
TEST(reader_api_client, avatar_addresses_resolve_under_the_base_or_to_none) {
  auto client = default_client();
  struct Case {
    const char* avatar;
    const char* url;  // nullptr: none
  };
  // Whitespace is trimmed first, Unicode spaces included. Unlike request paths, all leading
  // slashes are then dropped, so //cdn.example.com/a.png becomes a path under the base and never
  // names another host. Absolute addresses still have to lie under the base. Text that is empty
  // after trimming gives none, where an empty request path would give the base itself.
  const Case cases[] = {
      {"  /avatars/7.png\t", "https://reader.example.com/api/avatars/7.png"},
      {"avatars/7.png", "https://reader.example.com/api/avatars/7.png"},
      {"///avatars/7.png", "https://reader.example.com/api/avatars/7.png"},
      {"//cdn.example.com/a.png", "https://reader.example.com/api/cdn.example.com/a.png"},
      {"https://reader.example.com/api/files/a.png", "https://reader.example.com/api/files/a.png"},
      {"\xE3\x80\x80/a.png\xE3\x80\x80", "https://reader.example.com/api/a.png"},  // ideographic spaces
      {"https://cdn.example.com/api/a.png", nullptr},
      {"http://reader.example.com/api/a.png", nullptr},
      {"https://reader.example.com/a.png", nullptr},
      {"data:image/png;base64,AAAA", nullptr},
      {"../../a.png", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    auto r = resolve_avatar_url(client, c.avatar);
    if (c.url) {
      ASSERT_TRUE(r) << c.avatar;
      EXPECT_EQ(*r, c.url) << c.avatar;
    } else {
      EXPECT_FALSE(r) << c.avatar << " gave " << *r;
    }
  }

  // The session and profile helpers rewrite the avatar in place, so callers afterwards see either
  // a full address or nothing.
  ReaderLoginSession session;
  session.user_info.avatar = "/a.png";
  resolve_session_avatar(client, session);
  EXPECT_EQ(session.user_info.avatar, "https://reader.example.com/api/a.png");
  ReaderUserProfile profile;
  // An address off the base is cleared rather than left as it was, so it cannot be fetched later
  // by mistake.
  profile.avatar = "https://elsewhere.example.com/a.png";
  resolve_profile_avatar(client, profile);
  EXPECT_FALSE(profile.avatar);
  resolve_profile_avatar(client, profile);  // an absent avatar stays absent
  EXPECT_FALSE(profile.avatar);
}

TEST(reader_api_client, statuses_map_to_keys_with_their_retry_flag) {
  struct Case {
    std::uint16_t status;
    const char* key;
    bool retryable;
  };
  // The rows around the 5xx range fix its edges: 500 and 599 are retryable, 499 and 600 are not.
  // Statuses without an entry of their own, even 200 and 302, mean that the answer could not be
  // used, and repeating the request is not advised.
  const Case cases[] = {
      {401, "SESSION_INVALID", false},          {403, "REQUEST_BLOCKED", false},
      {404, "READER_API_NOT_AVAILABLE", false}, {408, "REQUEST_TIMEOUT", true},
      {413, "UPLOAD_TOO_LARGE", false},         {429, "RATE_LIMITED", true},
      {500, "SERVER_UNAVAILABLE", true},        {502, "SERVER_UNAVAILABLE", true},
      {599, "SERVER_UNAVAILABLE", true},        {600, "SERVER_RESPONSE_INVALID", false},
      {499, "SERVER_RESPONSE_INVALID", false},  {400, "SERVER_RESPONSE_INVALID", false},
      {200, "SERVER_RESPONSE_INVALID", false},  {302, "SERVER_RESPONSE_INVALID", false},
      {0, "SERVER_RESPONSE_INVALID", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_api_error(c.status), (ReaderApiError{c.key, c.retryable})) << c.status;
  }
  // Failures below HTTP are all retryable here. Timeout and connect have their own keys; refused
  // and other share the one that network_api_error gives.
  EXPECT_EQ(map_transport_error({HttpFailureKind::timeout, ""}), (ReaderApiError{"REQUEST_TIMEOUT", true}));
  EXPECT_EQ(map_transport_error({HttpFailureKind::connect, ""}), (ReaderApiError{"SERVER_UNREACHABLE", true}));
  EXPECT_EQ(map_transport_error({HttpFailureKind::refused, ""}), (ReaderApiError{"NETWORK_ERROR", true}));
  EXPECT_EQ(map_transport_error({HttpFailureKind::other, ""}), (ReaderApiError{"NETWORK_ERROR", true}));
  EXPECT_EQ(network_api_error(), (ReaderApiError{"NETWORK_ERROR", true}));
}

// Tabs, bytes from 0x80 up and the empty value are allowed. Other control bytes are refused, since
// a line break inside a value would start a new header.
TEST(reader_api_client, header_values_with_line_breaks_or_controls_are_refused) {
  EXPECT_TRUE(is_valid_header_value("abc\tdef 0123 \x80\xff"));
  EXPECT_TRUE(is_valid_header_value(""));
  // The NUL case needs its explicit length: built from the bare literal, the view would end at the
  // NUL and hold only "a", which is valid.
  for (std::string_view bad : {std::string_view("a\r\nX-Evil: 1"), std::string_view("a\nb"),
                               std::string_view("a\0b", 3), std::string_view("a\x7f"), std::string_view("\x1b")}) {
    EXPECT_FALSE(is_valid_header_value(bad)) << bad;
  }
}

}  // namespace
}  // namespace brelm
