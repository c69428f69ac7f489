// The account request functions against the loopback server: the payload of each, the resolved avatar of the
// profile, the logout's no-payload answer, and a session the server refuses.
#include <gtest/gtest.h>

#include "reader_api/account_requests.hpp"
#include "reader_api_server.hpp"

namespace brelm {
namespace {

using test::reader_api_server;

TEST(reader_api_account_requests, each_request_gives_its_payload_with_the_session) {
  auto& server = reader_api_server();
  auto me = fetch_reader_me(server.client(), "good-token");
  ASSERT_TRUE(me) << me.error().error_key;
  EXPECT_EQ(me->user_id, 5);
  EXPECT_EQ(me->device_id, "dev-1");
  EXPECT_TRUE(me->sync_enabled);

  auto profile = fetch_user_info(server.client(), "good-token");
  ASSERT_TRUE(profile) << profile.error().error_key;
  EXPECT_EQ(profile->avatar, server.base_url() + "avatars/5.png");

  EXPECT_TRUE(logout_session(server.client(), "good-token"));
}

TEST(reader_api_account_requests, a_refused_session_gives_session_invalid) {
  auto& server = reader_api_server();
  EXPECT_EQ(fetch_reader_me(server.client(), "stale").error(), (ReaderApiError{"SESSION_INVALID", false}));
  EXPECT_EQ(fetch_user_info(server.client(), "stale").error(), (ReaderApiError{"SESSION_INVALID", false}));
  EXPECT_EQ(logout_session(server.client(), "stale").error(), (ReaderApiError{"SESSION_INVALID", false}));
}

}  // namespace
}  // namespace brelm
