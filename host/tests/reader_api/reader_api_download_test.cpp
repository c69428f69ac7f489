// The ranged download against the loopback server: the Range and session headers, the bytes of a 200 or 206,
// and the error keys of failed downloads with and without an envelope.
#include <gtest/gtest.h>

#include "reader_api/transfer_requests.hpp"
#include "reader_api_server.hpp"

namespace brelm {
namespace {

using test::reader_api_server;
using test::respond_path;

TEST(reader_api_download, a_range_is_asked_for_with_the_session_header) {
  auto& server = reader_api_server();
  auto bytes = download_transfer_range(server.client(), server.base_url() + "range", "tok", 5, 9);
  ASSERT_TRUE(bytes) << bytes.error().error_key;
  EXPECT_EQ(*bytes, "range bytes=5-9 token tok");
  auto whole = download_transfer_range(server.client(), respond_path(200, std::string("\0\1bin", 5)), "t", 0, 4);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, std::string("\0\1bin", 5));
  // A ticket address off the base is refused before anything is sent.
  EXPECT_EQ(download_transfer_range(server.client(), server.base_url(1) + "range", "tok", 0, 1).error(),
            (ReaderApiError{"NETWORK_ERROR", true}));
}

TEST(reader_api_download, failed_downloads_map_by_envelope_then_by_status) {
  struct Case {
    int status;
    std::string body;
    ReaderApiError error;
  };
  const Case cases[] = {
      {416, "", {"TRANSFER_STATE_CONFLICT", false}},
      {404, "missing", {"CLOUD_FILE_NOT_READY", false}},
      {403, "", {"OWNERSHIP_CONFLICT", false}},
      {503, "", {"SERVER_UNAVAILABLE", true}},
      {503, R"({"code":7,"message":"m","errorKey":"BLOB_BUSY"})", {"BLOB_BUSY", true}},
      {404, R"({"code":7,"message":"m","data":{"x":1},"errorKey":"GONE"})", {"GONE", false}},
      {404, R"({"code":7,"message":"m"})", {"READER_API_NOT_AVAILABLE", false}},
      {401, R"({"code":1004,"message":"m"})", {"SESSION_INVALID", false}},
  };
  for (const auto& c : cases) {
    auto r = download_transfer_range(reader_api_server().client(), respond_path(c.status, c.body), "t", 0, 9);
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body << " -> " << r.error().error_key;
  }
}

}  // namespace
}  // namespace brelm
