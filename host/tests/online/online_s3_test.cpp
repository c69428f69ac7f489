// The S3 source: the Signature Version 4 examples, signed listings with continuation tokens against a loopback
// stand-in that checks every signature, confinement to the prefix, downloads with Range and If-Match, the error
// map, and the configuration's refusals.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "online/s3_signer.hpp"
#include "online/s3_source.hpp"
#include "online/source_factory.hpp"
#include "s3_stand_in.hpp"

namespace brelm {
namespace {

using test::S3StandIn;

std::unique_ptr<OnlineSource> open_s3(const OnlineImportSourceRecord& record,
                                      const boost::json::value& credential = S3StandIn::credential()) {
  auto opened = open_online_source({}, record, credential);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().detail());
  return opened ? std::move(*opened) : nullptr;
}

std::vector<std::string> names(const OnlineBrowsePage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.records) out.push_back(r.item_kind + ":" + r.display_name);
  return out;
}

TEST(online_s3, signer_reproduces_the_published_examples) {
  const S3Credentials keys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt};
  S3SigningInput object;
  object.host = "examplebucket.s3.amazonaws.com";
  object.encoded_path = "/test.txt";
  object.headers = {{"Range", "bytes=0-9"}};
  object.payload_sha256 = std::string(S3_EMPTY_PAYLOAD_SHA256);
  object.amz_date = "20130524T000000Z";
  object.region = "us-east-1";
  S3SignedRequest signed_object = sign_s3_request(object, keys);
  EXPECT_EQ(signed_object.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(signed_object.signed_headers, "host;range;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(signed_object.headers.back().value,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  S3SigningInput listing = object;
  listing.encoded_path = "/";
  listing.headers.clear();
  listing.query = {{"prefix", "J"}, {"max-keys", "2"}};
  S3SignedRequest signed_listing = sign_s3_request(listing, keys);
  EXPECT_EQ(signed_listing.canonical_query, "max-keys=2&prefix=J");
  EXPECT_EQ(signed_listing.signature, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");

  // Keys keep "/" and dot segments and encode everything outside the unreserved set; query values encode "/".
  EXPECT_EQ(s3_encode_key_path("a b/../c+d/é~"), "a%20b/../c%2Bd/%C3%A9~");
  EXPECT_EQ(s3_uri_encode("a/b=c", false), "a%2Fb%3Dc");
}

TEST(online_s3, signed_listing_follows_continuation_tokens_within_the_prefix) {
  S3StandIn s3;
  s3.set_objects({{"lib/", ""},
                  {"lib/a.epub", "aaaa"},
                  {"lib/B.pdf", "b"},
                  {"lib/picture.jpg", "no format"},
                  {"lib/sub/c.epub", "c"},
                  {"lib/sub2/", ""},
                  {"lib/sub2/d.fb2.zip", "d"},
                  {"library.epub", "a sibling outside the folder"},
                  {"other/z.epub", "z"}},
                 {{"max_keys", 2}});
  auto source = open_s3(s3.record({{"prefix", "//lib/"}}));
  ASSERT_TRUE(source);

  BrowseRequest request;
  auto page = source->browse(request);
  ASSERT_TRUE(page) << page.error().detail();
  EXPECT_EQ(names(*page), (std::vector<std::string>{"directory:sub", "directory:sub2", "file:a.epub", "file:B.pdf"}));
  EXPECT_EQ(page->total, 4u);
  EXPECT_EQ(page->records[0].remote_id, "{\"prefix\":\"lib/sub/\"}");
  EXPECT_EQ(page->records[2].remote_id, "{\"key\":\"lib/a.epub\",\"name\":\"a.epub\",\"size\":4}");
  EXPECT_EQ(page->records[2].size_bytes, 4u);

  auto hits = s3.hits();
  ASSERT_GE(hits.size(), 3u);  // seven keys in answers of two
  for (const auto& hit : hits) {
    EXPECT_TRUE(hit.at("signature_ok").as_bool()) << hit.at("query").as_string();
    EXPECT_EQ(hit.at("path").as_string(), "/books/");
  }
  EXPECT_NE(std::string(hits.back().at("query").as_string()).find("continuation-token="), std::string::npos);

  request.parent_id = page->records[1].remote_id;
  auto sub = source->browse(request);
  ASSERT_TRUE(sub);
  EXPECT_EQ(names(*sub), (std::vector<std::string>{"file:d.fb2.zip"}));

  request.parent_id = "{\"prefix\":\"other/\"}";
  EXPECT_EQ(source->browse(request).error().detail(), "ONLINE_SOURCE_PERMISSION_DENIED");
  request.parent_id = "not json";
  EXPECT_EQ(names(*source->browse(request)).size(), 4u);

  // A prefix search under the source prefix, the query trimmed.
  BrowseRequest search;
  search.query = "  su ";
  EXPECT_EQ(names(*source->search(search)), (std::vector<std::string>{"directory:sub", "directory:sub2"}));

  // Without a trailing "/" the configured prefix also matches siblings that merely begin alike.
  auto loose = open_s3(s3.record({{"prefix", "lib"}}));
  auto loose_page = loose->browse(BrowseRequest{});
  ASSERT_TRUE(loose_page);
  EXPECT_EQ(names(*loose_page), (std::vector<std::string>{"directory:lib", "file:library.epub"}));

  EXPECT_TRUE(source->test_connection());
}

TEST(online_s3, virtual_hosted_addressing_and_session_token_are_signed) {
  S3StandIn s3;
  s3.set_objects({{"a.epub", "x"}});
  boost::json::value credential = S3StandIn::credential();
  credential.as_object()["sessionCredential"] = "session-token";
  auto source = open_s3(s3.record({{"pathStyle", false}}), credential);
  ASSERT_TRUE(source);
  auto page = source->browse(BrowseRequest{});
  ASSERT_TRUE(page) << page.error().detail();
  EXPECT_EQ(names(*page), (std::vector<std::string>{"file:a.epub"}));
  auto hit = s3.hits().at(0);
  EXPECT_EQ(hit.at("host").as_string(), "books.s3.test");
  EXPECT_EQ(hit.at("path").as_string(), "/");
  EXPECT_EQ(hit.at("x-amz-security-token").as_string(), "session-token");
  EXPECT_TRUE(hit.at("signature_ok").as_bool());

}

// The shapes a stored credential takes: the dialog always sends `sessionCredential`, as "" when none was typed.
// Only a session credential with text in it is sent and signed; the stand-in refuses, as a real store does, a
// signature that names a header the request did not carry.
TEST(online_s3, only_a_session_credential_with_text_is_sent_and_signed) {
  S3StandIn s3;
  s3.set_objects({{"a.epub", "x"}});
  struct Case {
    const char* label;
    std::optional<boost::json::value> session;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"the dialog's shape without one", boost::json::value(""), std::nullopt},
      {"only spaces", boost::json::value("  "), std::nullopt},
      {"not text", boost::json::value(7), std::nullopt},
      {"absent", std::nullopt, std::nullopt},
      {"a token", boost::json::value("session-token"), std::string("session-token")},
  };
  for (const auto& c : cases) {
    boost::json::value credential = S3StandIn::credential();
    if (c.session) credential.as_object()["sessionCredential"] = *c.session;
    auto source = open_s3(s3.record(), credential);
    ASSERT_TRUE(source) << c.label;
    auto tested = source->test_connection();
    EXPECT_TRUE(tested) << c.label << ": " << (tested ? "" : tested.error().detail());
    auto hit = s3.hits().back();
    EXPECT_TRUE(hit.at("signature_ok").as_bool()) << c.label;
    if (c.sent) {
      EXPECT_EQ(hit.at("x-amz-security-token").as_string(), *c.sent) << c.label;
    } else {
      EXPECT_FALSE(hit.contains("x-amz-security-token")) << c.label;
    }
  }
}

TEST(online_s3, a_header_without_a_value_is_neither_sent_nor_signed) {
  S3SigningInput input;
  input.host = "books.s3.test";
  input.encoded_path = "/a.epub";
  input.headers = {{"If-Match", ""}, {"Range", " "}, {"x-extra", "kept"}};
  input.payload_sha256 = std::string(S3_EMPTY_PAYLOAD_SHA256);
  input.amz_date = "20261217T000000Z";
  input.region = "us-east-1";
  S3SignedRequest signed_request = sign_s3_request(input, S3Credentials{"AK", "SK", std::string()});
  EXPECT_EQ(signed_request.signed_headers, "host;x-amz-content-sha256;x-amz-date;x-extra");
  for (const auto& h : signed_request.headers) EXPECT_FALSE(h.value.empty()) << h.name;
}

TEST(online_s3, download_with_range_and_if_match) {
  S3StandIn s3;
  s3.set_objects({{"lib/dir/odd name+.epub", {{"body", "0123456789"}, {"etag", "\"v1\""}}}});
  auto source = open_s3(s3.record({{"prefix", "lib/"}}));
  ASSERT_TRUE(source);
  std::string body;
  RemoteContentReader reader{{}, [&](std::string_view chunk) -> LibraryResult<void> {
                               body.append(chunk);
                               return {};
                             }};
  RemoteOpenRequest open;
  open.remote = {{"key", "lib/dir/odd name+.epub"}};
  open.resume_offset = 4;
  open.validator = "\"v1\"";
  auto content = source->open_remote(open, reader);
  ASSERT_TRUE(content) << content.error().detail();
  EXPECT_EQ(body, "456789");
  EXPECT_EQ(content->status, 206);
  EXPECT_EQ(content->entity_tag.value_or(""), "\"v1\"");
  auto hit = s3.hits().back();
  EXPECT_EQ(hit.at("path").as_string(), "/books/lib/dir/odd%20name%2B.epub");
  EXPECT_EQ(hit.at("Range").as_string(), "bytes=4-");
  EXPECT_EQ(hit.at("If-Match").as_string(), "\"v1\"");
  EXPECT_TRUE(hit.at("signature_ok").as_bool());

  // An entity tag alone is sent as If-Match without a Range; a changed object refuses it.
  open.resume_offset.reset();
  open.validator = "\"v0\"";
  EXPECT_EQ(source->open_remote(open, reader).error().detail(), "ONLINE_IMPORT_RESUME_INVALID");
  EXPECT_FALSE(s3.hits().back().contains("Range"));

  const std::pair<boost::json::object, const char*> refused[] = {
      {{{"key", "other/x.epub"}}, "ONLINE_SOURCE_PERMISSION_DENIED"},
      {{{"key", ""}}, "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {{{"prefix", "lib/"}}, "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {{{"key", "lib/missing.epub"}}, "ONLINE_SOURCE_UNREACHABLE"},
  };
  for (const auto& [remote, key] : refused) {
    RemoteOpenRequest r;
    r.remote = remote;
    EXPECT_EQ(source->open_remote(r, reader).error().detail(), key) << boost::json::serialize(remote);
  }
}

TEST(online_s3, error_answers_map_by_code_then_status) {
  const std::tuple<std::optional<std::string_view>, std::optional<std::uint16_t>, const char*> cases[] = {
      {"PreconditionFailed", 400, "ONLINE_IMPORT_RESUME_INVALID"},
      {std::nullopt, 412, "ONLINE_IMPORT_RESUME_INVALID"},
      {"SignatureDoesNotMatch", 403, "ONLINE_SOURCE_PERMISSION_DENIED"},
      {"SignatureDoesNotMatch", 400, "ONLINE_SOURCE_AUTH_FAILED"},
      {"InvalidAccessKeyId", 404, "ONLINE_SOURCE_AUTH_FAILED"},
      {std::nullopt, 401, "ONLINE_SOURCE_AUTH_FAILED"},
      {"SlowDown", 503, "ONLINE_SOURCE_RATE_LIMITED"},
      {"NoSuchKey", 404, "ONLINE_SOURCE_UNREACHABLE"},
      {std::nullopt, std::nullopt, "ONLINE_SOURCE_UNREACHABLE"},
  };
  for (const auto& [code, status, key] : cases) {
    EXPECT_EQ(map_s3_error(code, status), key) << code.value_or("-") << " " << status.value_or(0);
  }
  EXPECT_EQ(parse_s3_error_code("<Error><Code>AccessDenied</Code></Error>").value_or(""), "AccessDenied");

  // A wrong secret is refused by the store's signature check with 403, which the 403 row names first.
  S3StandIn s3;
  boost::json::value wrong = S3StandIn::credential();
  wrong.as_object()["secretAccessKey"] = "not the secret";
  EXPECT_EQ(open_s3(s3.record(), wrong)->test_connection().error().detail(), "ONLINE_SOURCE_PERMISSION_DENIED");
}

TEST(online_s3, configuration_and_credential_refusals) {
  S3StandIn s3;
  const boost::json::value good = S3StandIn::credential();
  struct Case {
    boost::json::object config;
    std::optional<boost::json::value> credential;
    bool insecure;
    const char* key;
  };
  const Case cases[] = {
      {{{"region", " "}}, good, true, "ONLINE_SOURCE_CONFIG_INVALID"},
      {{{"bucket", 5}}, good, true, "ONLINE_SOURCE_CONFIG_INVALID"},
      {{{"endpoint", "not a url"}}, good, true, "ONLINE_SOURCE_CONFIG_INVALID"},
      {{{"endpoint", "http://127.0.0.1:9000"}}, good, true, "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {{}, good, false, "ONLINE_SOURCE_TLS_FAILED"},
      {{}, std::nullopt, true, "ONLINE_SOURCE_CREDENTIALS_MISSING"},
      {{}, boost::json::value(boost::json::object{{"accessKeyId", "a"}}), true, "ONLINE_SOURCE_CREDENTIALS_MISSING"},
      {{{"endpoint", ""}, {"region", "us-east-1/x"}}, good, true, "ONLINE_SOURCE_CONFIG_INVALID"},
      {{{"pathStyle", "true"}, {"bucket", "bad/bucket"}}, good, true, "ONLINE_SOURCE_CONFIG_INVALID"},
  };
  for (const auto& c : cases) {
    OnlineImportSourceRecord record = s3.record(c.config);
    record.allow_insecure_http = c.insecure;
    auto built = build_s3_client(record, c.credential);
    ASSERT_FALSE(built) << record.config_json;
    EXPECT_EQ(built.error().detail(), c.key) << record.config_json;
  }
  // A name that resolves to a private address is refused when the request is made, before anything is sent.
  auto inner = build_s3_client(s3.record({{"endpoint", "http://inner.test:" + std::to_string(s3.port())}}), good);
  ASSERT_TRUE(inner);
  EXPECT_EQ((*inner)->test_connection().error().detail(), "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN");
  EXPECT_TRUE(s3.hits().empty());
}

// Every gathered entry counts towards the bound; a folder past it lists its first 10,000 keys and says it was cut.
TEST(online_s3, a_folder_past_the_entry_limit_lists_its_first_keys_and_says_so) {
  S3StandIn s3;
  boost::json::object objects;
  for (int i = 0; i < 9'999; ++i) objects["k" + std::to_string(100000 + i) + ".jpg"] = "";
  objects["a-first.epub"] = "";
  s3.set_objects(objects);
  auto source = open_s3(s3.record());
  auto page = source->browse(BrowseRequest{});
  ASSERT_TRUE(page) << page.error().detail();
  EXPECT_EQ(page->total, 1u);  // one has a book format, yet all were gathered
  EXPECT_FALSE(page->truncated);
  objects["z-one-more.epub"] = "";
  s3.set_objects(objects);
  auto cut = source->browse(BrowseRequest{});
  ASSERT_TRUE(cut) << cut.error().detail();
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(names(*cut), (std::vector<std::string>{"file:a-first.epub"}));
  // The search box reaches the rest by their names.
  BrowseRequest search;
  search.query = "z-";
  auto found = source->search(search);
  ASSERT_TRUE(found) << found.error().detail();
  EXPECT_EQ(names(*found), (std::vector<std::string>{"file:z-one-more.epub"}));
}

// The search runs inside the open folder, through its subfolders, by any part of a name: a folder past the listing's
// bound still finds the keys the listing left out.
TEST(online_s3, a_search_from_inside_a_folder_finds_what_its_listing_left_out) {
  S3StandIn s3;
  boost::json::object objects;
  for (int i = 1; i <= 10'001; ++i) {
    std::string number = std::to_string(i);
    objects["ManyPlus/key-" + std::string(5 - number.size(), '0') + number + ".epub"] = "";
  }
  objects["ManyPlus/Deeper/old-key-10001.pdf"] = "";
  objects["ManyPlus/Deeper/unrelated.epub"] = "";
  objects["Other/key-10001.epub"] = "outside the open folder";
  s3.set_objects(objects);
  auto source = open_s3(s3.record());
  ASSERT_TRUE(source);
  BrowseRequest inside;
  inside.parent_id = "{\"prefix\":\"ManyPlus/\"}";
  auto listed = source->browse(inside);
  ASSERT_TRUE(listed) << listed.error().detail();
  EXPECT_TRUE(listed->truncated);

  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"key-10001", {"file:key-10001.epub", "file:old-key-10001.pdf"}},
      {" KEY-10001.E ", {"file:key-10001.epub"}},  // trimmed, case aside
      {"eepe", {"directory:Deeper"}},
      {"deeper/un", {"file:unrelated.epub"}},  // a path below the open folder
      {"ManyPlus/key-10001", {}},              // the open folder is not part of the names below it
      {"no such book", {}},
  };
  for (const auto& c : cases) {
    BrowseRequest search = inside;
    search.query = c.query;
    auto found = source->search(search);
    ASSERT_TRUE(found) << c.query << ": " << found.error().detail();
    EXPECT_EQ(names(*found), c.found) << c.query;
    EXPECT_FALSE(found->truncated) << c.query;
  }
  // The found folder opens as the listing's own does.
  BrowseRequest search = inside;
  search.query = "eepe";
  inside.parent_id = source->search(search)->records.at(0).remote_id;
  EXPECT_EQ(names(*source->browse(inside)), (std::vector<std::string>{"file:old-key-10001.pdf", "file:unrelated.epub"}));

  // From the source's root the whole path is reachable, and a folder outside the source is refused.
  BrowseRequest from_root;
  from_root.query = "ManyPlus/key-10001";
  EXPECT_EQ(names(*source->search(from_root)), (std::vector<std::string>{"file:key-10001.epub"}));
  auto confined = open_s3(s3.record({{"prefix", "ManyPlus/"}}));
  from_root.parent_id = "{\"prefix\":\"Other/\"}";
  from_root.query = "key";
  EXPECT_EQ(confined->search(from_root).error().detail(), "ONLINE_SOURCE_PERMISSION_DENIED");
}

// Interoperability with an S3 implementation we did not write: the npm "s3rver" fake, started on 127.0.0.1. It
// parses the signature header and checks the access key (it does not recompute Version 4 signatures, which the
// stand-in above does); its continuation tokens are Base64 text, so their "+", "/" and "=" must survive our query
// encoding and signing.
TEST(online_s3, interoperates_with_s3rver) {
  const std::filesystem::path module =
      std::filesystem::path(BRELM_TEST_SOURCE_DIR) / ".." / ".." / ".." / "tests" / "e2e" / "node_modules" / "s3rver";
  ASSERT_TRUE(std::filesystem::exists(module)) << "s3rver is not installed: run scripts/install-deps";
  test::TempDir dir("s3rver");
  boost::json::object objects;
  // More keys than one answer carries (1000), so the listing goes on with the store's own tokens.
  for (int i = 0; i < 1005; ++i) objects["shelf/book" + std::to_string(10000 + i) + ".epub"] = "b";
  objects["shelf/nested/inner.pdf"] = "0123456789";
  objects["elsewhere/x.epub"] = "x";
  test::write_file(dir / "objects.json", boost::json::serialize(objects));
  test::PythonPeer peer("s3rver_peer.py",
                        {(dir / "data").string(), (dir / "port").string(), (dir / "objects.json").string()},
                        dir / "port", 1, std::chrono::seconds(90));  // a thousand PUTs come first
  SourceNetworkSeam seam;
  seam.hosts = {{"s3.test", {"127.0.0.1"}}};
  set_source_network_seam(seam);

  OnlineImportSourceRecord record;
  record.source_kind = "S3";
  record.allow_insecure_http = true;
  record.config_json = boost::json::serialize(boost::json::object{
      {"region", "us-east-1"}, {"bucket", "books"}, {"prefix", "shelf/"}, {"pathStyle", true},
      {"endpoint", "http://s3.test:" + std::to_string(peer.ports().at(0))}});
  const boost::json::value credential = boost::json::object{{"accessKeyId", "S3RVER"}, {"secretAccessKey", "S3RVER"}};
  auto source = open_s3(record, credential);
  ASSERT_TRUE(source);
  auto tested = source->test_connection();
  ASSERT_TRUE(tested) << tested.error().detail();

  BrowseRequest request;
  request.page_size = 10'000;
  auto page = source->browse(request);
  ASSERT_TRUE(page) << page.error().detail();
  ASSERT_EQ(page->total, 1006u);
  EXPECT_EQ(page->records.front().display_name, "nested");
  EXPECT_EQ(page->records.back().display_name, "book11004.epub");

  std::string body;
  RemoteOpenRequest open;
  open.remote = {{"key", "shelf/nested/inner.pdf"}};
  open.resume_offset = 6;
  auto content = source->open_remote(open, {{}, [&](std::string_view chunk) -> LibraryResult<void> {
                                              body.append(chunk);
                                              return {};
                                            }});
  ASSERT_TRUE(content) << content.error().detail();
  EXPECT_EQ(body, "6789");

  auto foreign = open_s3(record, boost::json::object{{"accessKeyId", "NOBODY"}, {"secretAccessKey", "x"}});
  // InvalidAccessKeyId comes with status 403, and the 403 row is tested first.
  EXPECT_EQ(foreign->test_connection().error().detail(), "ONLINE_SOURCE_PERMISSION_DENIED");
  set_source_network_seam(std::nullopt);
}

}  // namespace
}  // namespace brelm
