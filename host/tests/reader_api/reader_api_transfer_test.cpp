// The transfer and blob endpoints against the loopback server: part uploads (form, hash header, their own longer
// time-out), completion and abort, restore and the comic package request, private blobs on their two paths, blob
// content under its cap, and the ranged download with open ranges, streamed bodies and its error keys.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/crypto.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/transfer_requests.hpp"
#include "reader_api_server.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
using test::reader_api_server;
using test::respond_path;

constexpr std::string_view TRANSFER_TOKEN = "good-token";

// Fixture for the transfer tests. They share one server, so SetUp resets it first: several tests
// count logged requests or expect an empty log, and left-over faults or blobs would upset them.
class reader_api_transfer : public ::testing::Test {
 protected:
  void SetUp() override { server().control("reset"); }
  test::ReaderApiServer& server() { return reader_api_server(); }

  std::vector<json::object> requests_to(std::string_view route) { return server().requests_to(route); }
  // A fault is tied to one route and set as JSON. The tests below use it to delay an answer, to
  // stall a body halfway, or to send an oversized one.
  void fault(std::string_view route, std::string_view fault_json) { server().fault(route, fault_json); }
  // A blob of the model, downloadable as the file of `cloud_id`.
  void seed_file(const std::string& cloud_id, const std::string& bytes) {
    std::string hex;
    static constexpr char DIGITS[] = "0123456789abcdef";
    // The loop variable must be unsigned: 0xff gives the indexes 15 and 15, so "ff", while a
    // signed char would shift to a negative index.
    for (unsigned char c : bytes) {
      hex += DIGITS[c >> 4];
      hex += DIGITS[c & 15];
    }
    // Hex carries arbitrary bytes, NULs included, inside a JSON string. `cloud_id` is spliced in
    // unescaped, so it must hold no quote or backslash.
    server().control("blob", R"({"key":"f-)" + cloud_id + R"(","hex":")" + hex + R"(","cloudPublicationId":")" +
                                 cloud_id + R"("})");
  }
  // The address of a download ticket for the file of `cloud_id`.
  std::string ticket_url(const std::string& cloud_id) {
    auto request = build_api_request(server().client(), HttpMethod::post, "reader/publications/" + cloud_id + "/download");
    auto ticket = decode_api_response<DownloadTicketResponse>(std::move(*request), TRANSFER_TOKEN);
    EXPECT_TRUE(ticket);
    // A failed ticket is recorded by the EXPECT and yields an empty address, so the calling test
    // runs on.
    return ticket ? ticket->url : "";
  }
};

// Opens an upload session from the caller's raw JSON and returns its id. A session without an id
// gives "" with no failure noted here; the calls that use it then fail, since an empty id is
// refused as a path segment.
std::string upload_id_for(const ReaderApiClient& client, std::string_view body) {
  auto request = build_api_request(client, HttpMethod::post, "reader/uploads");
  attach_json_body(*request, std::string(body));
  auto session = decode_api_response<UploadSessionResponse>(std::move(*request), TRANSFER_TOKEN);
  EXPECT_TRUE(session);
  return session && session->upload_id ? *session->upload_id : "";
}

TEST_F(reader_api_transfer, parts_carry_their_hash_and_complete_into_the_file) {
  auto client = server().client();
  // The announced 6 bytes are the 4 of "abcd" in part 1 plus the 2 binary ones in part 2.
  const std::string id = upload_id_for(client, R"({"cloudPublicationId":"c1","sizeBytes":6})");
  ASSERT_TRUE(upload_transfer_part(client, TRANSFER_TOKEN, id, 1, "abcd", sha256_hex("abcd")));
  // The explicit length is needed because the data starts with a NUL; built from the bare literal,
  // the string would be empty.
  ASSERT_TRUE(
      upload_transfer_part(client, TRANSFER_TOKEN, id, 2, std::string("\0\1", 2), sha256_hex(std::string("\0\1", 2))));
  // The server checks the header against the bytes it got.
  EXPECT_EQ(upload_transfer_part(client, TRANSFER_TOKEN, id, 3, "zz", sha256_hex("yy")).error().error_key,
            "UPLOAD_PART_HASH_MISMATCH");

  auto parts = requests_to("reader/uploads/" + id + "/parts/1");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].at("headers").at("X-Content-SHA256").as_string(), sha256_hex("abcd"));
  const std::string form(parts[0].at("body").as_string());
  // The empty line ends the part's headers, and the last CRLF belongs to the form's delimiter, so
  // the file content is exactly "abcd".
  EXPECT_NE(form.find(R"(Content-Disposition: form-data; name="file"; filename="reader-upload-part")"
                      "\r\nContent-Type: application/octet-stream\r\n\r\nabcd\r\n"),
            std::string::npos);
  // The publication was named when the session was opened; the part form does not repeat it.
  EXPECT_EQ(form.find("cloudPublicationId"), std::string::npos);

  auto done = complete_upload_session(client, TRANSFER_TOKEN, id);
  ASSERT_TRUE(done) << done.error().error_key;
  EXPECT_EQ(done->state, "READY");
  // 6 and not 8: the two bytes of the refused part 3 did not enter the file. The hash covers the
  // accepted parts joined in order.
  EXPECT_EQ(done->size_bytes, 6u);
  EXPECT_EQ(done->sha256, sha256_hex(std::string("abcd\0\1", 6)));

  const std::string other = upload_id_for(client, R"({"sizeBytes":1})");
  EXPECT_TRUE(abort_upload_session(client, TRANSFER_TOKEN, other));
  // The session was created by a POST to the route without an id, so the first request logged
  // under the id is the abort itself.
  EXPECT_EQ(requests_to("reader/uploads/" + other).at(0).at("method").as_string(), "DELETE");
  EXPECT_EQ(complete_upload_session(client, TRANSFER_TOKEN, "missing").error(),
            (ReaderApiError{"UPLOAD_NOT_FOUND", false}));
}

TEST_F(reader_api_transfer, a_part_upload_outlasts_the_normal_time_out) {
  auto client = server().client();
  client.request_timeout = std::chrono::milliseconds{1'000};
  client.part_upload_timeout = std::chrono::milliseconds{10'000};
  const std::string id = upload_id_for(client, R"({"sizeBytes":4})");
  // The 2 s delay lies between the two limits set above, 1 s and 10 s. The part gets through only
  // if it runs under `part_upload_timeout`; the same delay on the completion below must hit
  // `request_timeout`.
  fault("reader/uploads/" + id + "/parts/1", R"({"delay":2})");
  auto part = upload_transfer_part(client, TRANSFER_TOKEN, id, 1, "abcd", sha256_hex("abcd"));
  EXPECT_TRUE(part) << part.error().error_key;
  fault("reader/uploads/" + id + "/complete", R"({"delay":2})");
  EXPECT_EQ(complete_upload_session(client, TRANSFER_TOKEN, id).error(), (ReaderApiError{"REQUEST_TIMEOUT", true}));
}

TEST_F(reader_api_transfer, an_id_from_the_server_stays_one_path_segment) {
  auto client = server().client();
  // Put into a path as they are, these would climb out of the route, add a segment, start a query,
  // or leave a segment empty. The percent sign is refused too, so an encoded slash does not slip
  // through.
  for (std::string_view id : {"../publications/x/restore", "a%2F..%2Fx", "..", ".", "", "a/b", "a?b", "a b"}) {
    EXPECT_EQ(complete_upload_session(client, TRANSFER_TOKEN, id).error(), (ReaderApiError{"NETWORK_ERROR", true}))
        << id;
    EXPECT_EQ(request_publication_restore(client, TRANSFER_TOKEN, id).error(), (ReaderApiError{"NETWORK_ERROR", true}))
        << id;
  }
  // Nothing was logged, so the ids were refused before sending and the error key does not come
  // from a server answer.
  EXPECT_TRUE(json::parse(server().control("requests")).as_array().empty());
  EXPECT_EQ(path_segment("Up-1.2_x~"), std::optional<std::string>("Up-1.2_x~"));
}

TEST_F(reader_api_transfer, restore_and_the_comic_package_request) {
  auto client = server().client();
  // Order matters here: restoring a publication that is not deleted is an error, so the same call
  // succeeds only after the DELETE below.
  EXPECT_EQ(request_publication_restore(client, TRANSFER_TOKEN, "c7").error(),
            (ReaderApiError{"PUBLICATION_NOT_DELETED", false}));
  auto del = build_api_request(client, HttpMethod::delete_, "reader/publications/c7");
  ASSERT_TRUE(decode_empty_api_response(std::move(*del), TRANSFER_TOKEN));
  EXPECT_TRUE(request_publication_restore(client, TRANSFER_TOKEN, "c7"));

  // The manifest is JSON text inside a JSON string. The escaped quotes are undone once on the way,
  // so the read below returns {"v":1} as plain text.
  ASSERT_TRUE(send_comic_package_request(client, TRANSFER_TOKEN, "reader/publications/c7/comic",
                                         R"({"generation":"g3","manifestJson":"{\"v\":1}"})"));
  ASSERT_TRUE(send_comic_package_request(client, TRANSFER_TOKEN, "reader/publications/c7/comic/g3/complete", "{}"));
  auto read = build_api_request(client, HttpMethod::get, "reader/publications/c7/comic");
  auto description = decode_api_response<std::string>(std::move(*read), TRANSFER_TOKEN);
  ASSERT_TRUE(description);
  EXPECT_EQ(*description, R"({"v":1})");
  // The generation is a number here instead of a string such as "g3", and that alone makes the
  // package invalid.
  EXPECT_EQ(send_comic_package_request(client, TRANSFER_TOKEN, "reader/publications/c7/comic",
                                       R"({"generation":3,"manifestJson":"{}"})")
                .error()
                .error_key,
            "COMIC_PACKAGE_INVALID");
  EXPECT_EQ(send_comic_package_request(client, TRANSFER_TOKEN, "../../elsewhere", "{}").error(),
            (ReaderApiError{"NETWORK_ERROR", true}));
}

TEST_F(reader_api_transfer, private_blobs_go_to_the_path_of_their_exact_type) {
  auto client = server().client();
  struct Case {
    std::string blob_type;
    std::optional<std::string> cloud_id;
    std::string route;
    std::string server_type;
  };
  // The match is case-sensitive: "cover" is not "COVER" and goes to the attachment path, like any
  // type that is not exactly "COVER" in this table.
  const Case cases[] = {
      {"COVER", std::string("c1"), "reader/blobs/covers", "COVER"},
      {"cover", std::nullopt, "reader/blobs/annotation-attachments", "ANNOTATION_ATTACHMENT"},
      {"ANNOTATION_ATTACHMENT", std::string("c2"), "reader/blobs/annotation-attachments", "ANNOTATION_ATTACHMENT"},
  };
  for (const auto& c : cases) {
    // The last two cases share a route. Without a reset in each round, the count of one request at
    // the end would be 2 for the third case.
    server().control("reset");
    auto blob =
        upload_private_blob(client, TRANSFER_TOKEN, c.blob_type, "jpeg-bytes", "cover.jpg", "image/jpeg", c.cloud_id);
    ASSERT_TRUE(blob) << c.blob_type << " " << blob.error().error_key;
    EXPECT_EQ(blob->blob_type, c.server_type) << c.blob_type;
    EXPECT_EQ(blob->sha256, sha256_hex("jpeg-bytes"));
    auto stored = json::parse(server().control("blobs")).at(std::to_string(blob->blob_id));
    const auto& parts = stored.at("parts").as_array();
    // The file is always the first part; a publication id adds a second, so the form has 2 parts
    // with an id and 1 without.
    ASSERT_EQ(parts.size(), c.cloud_id ? 2u : 1u) << c.blob_type;
    EXPECT_EQ(parts[0].at("name").as_string(), "file");
    EXPECT_EQ(parts[0].at("filename").as_string(), "cover.jpg");
    EXPECT_EQ(parts[0].at("contentType").as_string(), "image/jpeg");
    if (c.cloud_id) {
      EXPECT_EQ(stored.at("texts").at("cloudPublicationId").as_string(), *c.cloud_id);
    }
    EXPECT_EQ(requests_to(c.route).size(), 1u) << c.blob_type;
  }
  // A content type that is no MIME type ends the call before anything is sent, for covers too.
  server().control("reset");
  // In order: empty, no slash, no subtype, a semicolon with no parameter, a space inside the
  // subtype, and a quoted value that is not closed.
  for (std::string_view bad : {"", "image", "image/", "image/jpeg;", "image/j peg", "image/jpeg; q=\"open"}) {
    EXPECT_EQ(upload_private_blob(client, TRANSFER_TOKEN, "COVER", "x", "cover.jpg", bad, std::nullopt).error(),
              (ReaderApiError{"ANNOTATION_ATTACHMENT_INVALID", false}))
        << bad;
  }
  EXPECT_TRUE(json::parse(server().control("requests")).as_array().empty());
  // A space is accepted inside a quoted parameter value, unlike the bare one in "image/j peg".
  EXPECT_TRUE(
      upload_private_blob(client, TRANSFER_TOKEN, "COVER", "x", "c.jpg", "image/jpeg; charset=\"a b\"", std::nullopt));
}

TEST_F(reader_api_transfer, blob_content_is_read_under_its_cap) {
  auto client = server().client();
  // The bytes are not valid UTF-8 and contain a NUL, so any text handling on the way would change
  // them. The length 4 keeps the literal from ending at that NUL.
  auto blob = upload_private_blob(client, TRANSFER_TOKEN, "NOTE", std::string("\xff\xd8\0\1", 4), "annotation.jpg",
                                  "image/jpeg", std::nullopt);
  ASSERT_TRUE(blob);
  auto bytes = fetch_blob_content(client, TRANSFER_TOKEN, blob->blob_id);
  ASSERT_TRUE(bytes) << bytes.error().error_key;
  EXPECT_EQ(*bytes, std::string("\xff\xd8\0\1", 4));
  EXPECT_EQ(fetch_blob_content(client, TRANSFER_TOKEN, 999).error(), (ReaderApiError{"BLOB_NOT_FOUND", false}));
  // The cap of 3 is one below the blob's 4 bytes, so the call fails instead of returning a cut-off
  // body.
  EXPECT_EQ(fetch_blob_content(client, TRANSFER_TOKEN, blob->blob_id, 3).error(),
            (ReaderApiError{std::string(BLOB_CONTENT_TOO_LARGE), false}));
}

TEST_F(reader_api_transfer, a_body_over_its_cap_is_stopped_while_it_arrives) {
  // Half of the body, then silence: a cap checked only after the whole read would wait out the time-out instead.
  auto client = server().client();
  client.request_timeout = std::chrono::milliseconds{8'000};
  // 12582912 bytes are 12 MiB, so 6 MiB arrive before the silence. That half must itself exceed
  // the cap on the JSON answer; if the cap is raised, this size must grow with it.
  fault("reader/blobs/covers", R"({"status":200,"bigBody":12582912,"stall":20})");
  auto envelope = upload_private_blob(client, TRANSFER_TOKEN, "COVER", "x", "cover.jpg", "image/jpeg", std::nullopt);
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));

  // 600,000 hex digits make 300,000 bytes. Half of them, 150,000, arrive before the stall, which
  // is already over the cap of 100,000 passed below.
  server().control("blob", R"({"key":"7","hex":")" + std::string(600'000, 'a') + R"("})");
  fault("reader/blobs/7/content", R"({"stall":20})");
  EXPECT_EQ(fetch_blob_content(client, TRANSFER_TOKEN, 7, 100'000).error(),
            (ReaderApiError{std::string(BLOB_CONTENT_TOO_LARGE), false}));
}

TEST_F(reader_api_transfer, a_download_resumes_with_an_open_range) {
  std::string file(1048576 + 10, '\0');
  // 7 is odd, so the bytes run through all 256 values before repeating: 0, 7, 14 and so on. A
  // shift by anything but a multiple of 256 shows in the comparison.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  seed_file("c9", file);
  auto client = server().client();
  const std::string url = ticket_url("c9");

  std::string whole;
  // The sink gets the body in chunks and may be called many times, so it appends. Returning true
  // asks for more; false ends the download with an error, as shown further down.
  auto head = download_transfer_range(client, TRANSFER_TOKEN, url, 0, [&](std::string_view chunk) {
    whole.append(chunk);
    return true;
  });
  ASSERT_TRUE(head) << head.error().error_key;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(whole, file);

  std::string tail;
  // The file is 1048576 + 10 bytes long, so this offset leaves the last 10, answered with 206
  // instead of 200.
  head = download_transfer_range(client, TRANSFER_TOKEN, url, 1048576, [&](std::string_view chunk) {
    tail.append(chunk);
    return true;
  });
  ASSERT_TRUE(head) << head.error().error_key;
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(tail, file.substr(1048576));
  // Read the log before the downloads below, which would add entries for the same address. The
  // first entry is the download from offset 0, which sends no Range header.
  auto sent = requests_to(url);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].at("headers").as_object().contains("Range"));
  EXPECT_EQ(sent[1].at("headers").at("Range").as_string(), "bytes=1048576-");
  EXPECT_TRUE(sent[1].at("hasToken").as_bool());

  // A sink that stops, and a ticket address off the base, both end as a network failure.
  EXPECT_EQ(download_transfer_range(client, TRANSFER_TOKEN, url, 0, [](std::string_view) { return false; }).error(),
            (ReaderApiError{"NETWORK_ERROR", true}));
  EXPECT_EQ(download_transfer_range(client, TRANSFER_TOKEN, server().base_url(1) + "reader/files/x", 0,
                                    [](std::string_view) { return true; })
                .error(),
            (ReaderApiError{"NETWORK_ERROR", true}));
  // The last byte sits at size - 1, so a range starting at size has nothing to return. A caller
  // that already holds the whole file gets this error, not an empty success.
  EXPECT_EQ(
      download_transfer_range(client, TRANSFER_TOKEN, url, file.size(), [](std::string_view) { return true; }).error(),
      (ReaderApiError{"TRANSFER_STATE_CONFLICT", false}));
}

TEST_F(reader_api_transfer, a_stalled_download_is_a_network_error_not_a_time_out) {
  seed_file("c3", std::string(4096, 'z'));
  auto client = server().client();
  client.request_timeout = std::chrono::milliseconds{1'000};
  const std::string url = ticket_url("c3");
  // The stall of 6 s outlasts the 1 s limit, so the client gives up first. Ordinary calls report
  // REQUEST_TIMEOUT when no answer comes in time; a download does not.
  fault(url, R"({"stall":6})");
  std::string got;
  auto r = download_transfer_range(client, TRANSFER_TOKEN, url, 0, [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ReaderApiError{"NETWORK_ERROR", true}));
  // Half of 4096. The sink keeps these bytes although the call failed, so an error does not mean
  // that nothing was delivered.
  EXPECT_EQ(got.size(), 2048u);  // what arrived was streamed before the stall was cut off
}

TEST_F(reader_api_transfer, failed_downloads_map_by_envelope_then_by_status) {
  struct Case {
    int status;
    std::string body;
    ReaderApiError error;
  };
  // An errorKey in the envelope wins: 503 gives BLOB_BUSY with one and SERVER_UNAVAILABLE without.
  // A 404 splits further: a body that is no envelope means CLOUD_FILE_NOT_READY, while an envelope
  // without a key means READER_API_NOT_AVAILABLE.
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
    auto r = download_transfer_range(reader_api_server().client(), TRANSFER_TOKEN, respond_path(c.status, c.body), 0,
                                     [](std::string_view) { return true; });
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body << " -> " << r.error().error_key;
  }
  // 200 or 206 succeed whatever the offset; the range check is the caller's.
  std::string body;
  // Offset 5 is asked for, yet the answer is 200 with the body from its start. A caller that
  // resumes must look at `status` before appending, or it would write the beginning of the file at
  // the offset.
  auto ok = download_transfer_range(reader_api_server().client(), TRANSFER_TOKEN, respond_path(200, "all"), 5,
                                    [&](std::string_view chunk) {
                                      body.append(chunk);
                                      return true;
                                    });
  ASSERT_TRUE(ok);
  EXPECT_EQ(body, "all");
}

}  // namespace
}  // namespace brelm
