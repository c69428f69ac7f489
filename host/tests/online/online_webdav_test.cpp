// The WebDAV source against the loopback server: listing (filtering, order, paging, the folder itself, entries
// outside the base, duplicates), folder choice and the base-folder rule, Basic credentials, size and entry caps,
// malformed answers, and resumable downloads.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "online/source_errors.hpp"
#include "online/webdav_source.hpp"
#include "online_server.hpp"

namespace brelm {
namespace {

using test::OnlineServer;
using test::route;

std::string response_xml(const std::string& href, bool collection, const std::string& extra = "",
                         const std::string& status = "HTTP/1.1 200 OK") {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" +
         (collection ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>") + extra +
         "</d:prop><d:status>" + status + "</d:status></d:propstat></d:response>";
}

std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

std::unique_ptr<WebDavSource> source(const OnlineServer& server, const std::string& path = "/dav",
                                     std::optional<boost::json::value> credential = std::nullopt) {
  OnlineImportSourceRecord record;
  record.source_kind = "WEBDAV";
  record.config_json = boost::json::serialize(boost::json::object{{"endpoint", server.origin() + path}});
  record.allow_insecure_http = true;
  auto built = build_webdav_source(record, credential);
  if (!built) throw std::runtime_error(built.error().detail());
  return std::move(*built);
}

BrowseRequest page(std::uint32_t num = 1, std::uint32_t size = 50) {
  BrowseRequest r;
  r.page_num = num;
  r.page_size = size;
  return r;
}

TEST(online_webdav, lists_a_folder_sorted_filtered_and_kept_to_the_base) {
  OnlineServer server;
  const std::string o = server.origin();
  std::string body = multistatus(
      response_xml("/dav/", true) + response_xml("/dav/Zeta/", true) + response_xml("/dav/b.epub", false) +
      response_xml("/dav/notes.docx", false) + response_xml("/dav/alpha/", true) +
      response_xml("/dav/%E4%B9%A6.epub?x=1#f", false, "<d:getcontentlength>+12</d:getcontentlength>") +
      response_xml("/dav/b.epub", false) + response_xml("/dav2/other.epub", false) +
      response_xml("/dav/../secret.epub", false) + response_xml(server.origin("files.test") + "/dav/x.epub", false) +
      response_xml("/dav/gone.epub", false, "", "HTTP/1.1 404 Not Found") +
      response_xml("/dav/named", false, "<d:displayname> Title.pdf</d:displayname><d:getcontentlength>-1</d:getcontentlength>") +
      response_xml("/dav/blank.txt", false, "<d:displayname>   </d:displayname>"));
  server.set_routes({{"PROPFIND /dav/", route(207, body, {{"Content-Type", "application/xml"}})},
                     {"__login", test::login_for("Basic", "u", "p")}});
  auto dav = source(server, "/dav", boost::json::object{{"username", "u"}, {"password", "p"}});
  auto listed = dav->browse(page());
  ASSERT_TRUE(listed) << listed.error().detail();
  std::vector<std::string> names;
  for (const auto& e : listed->records) names.push_back(e.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zeta", " Title.pdf", "b.epub", "blank.txt", "书.epub"}));
  EXPECT_EQ(listed->total, 6u);
  const auto& book = listed->records.back();
  EXPECT_EQ(book.format.value_or(""), "EPUB");
  EXPECT_EQ(book.size_bytes.value_or(0), 12u);
  EXPECT_EQ(book.remote_id, "{\"href\":\"" + o + "/dav/%E4%B9%A6.epub?x=1#f\",\"name\":\"书.epub\",\"size\":12}");
  EXPECT_FALSE(listed->records[2].size_bytes);
  EXPECT_EQ(listed->records[2].format.value_or(""), "PDF");

  // Over plain http the first request goes bare; Basic answers the server's challenge.
  auto hits = server.hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_FALSE(hits[0].contains("Authorization"));
  EXPECT_EQ(hits[1].at("Depth").as_string(), "1");
  EXPECT_EQ(hits[1].at("body").as_string(), std::string(PROPFIND_BODY));
  EXPECT_EQ(hits[1].at("Authorization").as_string(), "Basic dTpw");
  EXPECT_EQ(PROPFIND_BODY.size(), 161u);

  auto second = dav->browse(page(2, 4));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->records.size(), 2u);
  EXPECT_EQ(second->records[0].display_name, "blank.txt");
}

TEST(online_webdav, folder_choice_and_the_base_folder_rule) {
  OnlineServer server;
  const std::string sub = multistatus(response_xml("/dav/sub/", true) + response_xml("/dav/sub/a.txt", false));
  server.set_routes({{"PROPFIND /dav/sub/", route(207, sub)},
                     {"PROPFIND /dav/", route(207, multistatus(response_xml("/dav/sub/", true)))},
                     {"PROPFIND /dav/out", route(302, "", {{"Location", "/elsewhere/"}})},
                     {"PROPFIND /elsewhere/", route(207, multistatus(""))}});
  auto dav = source(server);
  EXPECT_EQ(std::string(dav->base().buffer()), server.origin() + "/dav/");

  auto by_path = page();
  by_path.parent_id = "sub/";
  auto listed = dav->browse(by_path);
  ASSERT_TRUE(listed) << listed.error().detail();
  ASSERT_EQ(listed->records.size(), 1u);
  EXPECT_EQ(listed->records[0].display_name, "a.txt");

  auto no_href = page();
  no_href.parent_id = "{\"name\":\"x\"}";
  ASSERT_TRUE(dav->browse(no_href));
  EXPECT_EQ(server.hits().back().at("path").as_string(), "/dav/");

  for (const char* parent : {"{\"href\":\"../elsewhere/\"}", "/dav2/", "/dav/%2e%2e/x/", "/dav/a%2Fb/",
                             "http://files.test/dav/"}) {
    auto outside = page();
    outside.parent_id = parent;
    auto refused = dav->browse(outside);
    ASSERT_FALSE(refused) << parent;
    EXPECT_EQ(refused.error().detail(), "ONLINE_SOURCE_PERMISSION_DENIED") << parent;
  }
  auto redirected = page();
  redirected.parent_id = "out";
  EXPECT_EQ(dav->browse(redirected).error().detail(), "ONLINE_SOURCE_PERMISSION_DENIED");

  // A root that moved as a whole names its new address (without its query) for the user to save.
  server.set_routes({{"PROPFIND /dav/", route(301, "", {{"Location", "/library/books/?token=x"}})},
                     {"PROPFIND /library/books/?token=x", route(207, multistatus(""))}});
  EXPECT_EQ(dav->browse(page()).error().detail(), "ONLINE_SOURCE_WEBDAV_MOVED: " + server.origin() + "/library/books/");
  EXPECT_EQ(dav->test_connection().error().detail(), "ONLINE_SOURCE_WEBDAV_MOVED: " + server.origin() + "/library/books/");
  EXPECT_EQ(dav->search(page()).error().detail(), "ONLINE_SOURCE_SEARCH_UNSUPPORTED");

  auto base = boost::urls::parse_uri("https://h.example/dav/").value();
  EXPECT_TRUE(is_within_source_base(base, boost::urls::parse_uri("https://h.example/dav").value()));
  EXPECT_TRUE(is_within_source_base(base, boost::urls::parse_uri("https://h.example:443/dav/x/y").value()));
  EXPECT_FALSE(is_within_source_base(base, boost::urls::parse_uri("https://h.example/dav2/").value()));
  EXPECT_FALSE(is_within_source_base(base, boost::urls::parse_uri("https://h.example/dav/a%5Cb").value()));
}

TEST(online_webdav, scheme_raise_for_https_sources_on_the_default_port) {
  std::vector<OnlineRemoteItem> entries;
  for (const char* href : {"http://h.example/dav/a.epub", "http://h.example:80/dav/b.epub",
                           "http://u@h.example/dav/c.epub"}) {
    OnlineRemoteItem item;
    item.item_kind = "file";
    item.format = "EPUB";
    item.remote_id = webdav_remote_ref(href, "n", std::nullopt);
    entries.push_back(item);
  }
  auto base = boost::urls::parse_uri("https://h.example/dav/").value();
  auto resolved = resolve_href(entries, base, base);
  ASSERT_TRUE(resolved);
  ASSERT_EQ(resolved->size(), 1u);
  EXPECT_EQ((*resolved)[0].remote_id, "{\"href\":\"https://h.example/dav/a.epub\",\"name\":\"n\",\"size\":null}");
}

TEST(online_webdav, size_and_entry_caps) {
  OnlineServer server;
  const std::string head = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
  const std::string tail = "</d:multistatus>";
  const std::size_t filler = SOURCE_DOCUMENT_MAX_BYTES - head.size() - tail.size();
  auto sized = [&](std::size_t count, bool no_length) {
    boost::json::object r{{"status", 207},
                          {"repeat", boost::json::object{{"head", head}, {"unit", " "}, {"count", count}, {"tail", tail}}}};
    if (no_length) r["no_length"] = true;
    return r;
  };
  server.set_routes({{"PROPFIND /exact/", sized(filler, false)},
                     {"PROPFIND /exact-stream/", sized(filler, true)},
                     {"PROPFIND /over/", sized(filler + 1, false)},
                     {"PROPFIND /over-stream/", sized(filler + 1, true)}});
  for (const char* path : {"/exact", "/exact-stream"}) {
    auto listed = source(server, path)->browse(page());
    EXPECT_TRUE(listed) << path << " " << listed.error().detail();
  }
  for (const char* path : {"/over", "/over-stream"}) {
    auto refused = source(server, path)->browse(page());
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().detail(), "ONLINE_SOURCE_WEBDAV_RESPONSE_TOO_LARGE") << path;
  }

}

// The entry bound counts the entries the listing holds: the folder's own entry, which every server sends first, and
// entries that are dropped do not count.
TEST(online_webdav, the_entry_limit_counts_the_listed_entries) {
  OnlineServer server;
  auto folder_of = [](int files) {
    std::string body = response_xml("/dav/", true) + response_xml("/dav/", true) + "<d:response/>";
    for (int i = 0; i < files; ++i) body += response_xml("/dav/f" + std::to_string(i) + ".epub", false);
    return multistatus(body + response_xml("/dav/f0.epub", false) + response_xml("/elsewhere/x.epub", false));
  };
  const struct {
    int files;
    bool listed;
  } cases[] = {{9'999, true}, {10'000, true}, {10'001, false}};
  for (const auto& c : cases) {
    server.set_routes({{"PROPFIND /dav/", route(207, folder_of(c.files), {{"Content-Type", "application/xml"}})}});
    auto listed = source(server)->browse(page(1, 10'000));
    if (c.listed) {
      ASSERT_TRUE(listed) << c.files << ": " << listed.error().detail();
      EXPECT_EQ(listed->total, static_cast<std::uint64_t>(c.files));
    } else {
      ASSERT_FALSE(listed) << c.files;
      EXPECT_EQ(listed.error().detail(), "ONLINE_SOURCE_WEBDAV_ENTRY_LIMIT_EXCEEDED");
    }
  }
}

TEST(online_webdav, malformed_answers_are_content_mismatches) {
  const std::string cases[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]><d:multistatus xmlns:d=\"DAV:\"/>",
      std::string("\xFF\xFE<\0d\0/\0>\0", 10),
      "<d:propfind xmlns:d=\"DAV:\"/>",
      "<multistatus/>",
      "<d:multistatus xmlns:d=\"DAV:\"><d:response>",
  };
  for (const auto& body : cases) {
    auto parsed = parse_multistatus(body);
    ASSERT_FALSE(parsed) << body;
    EXPECT_EQ(parsed.error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
  }
  auto mixed = parse_multistatus(multistatus(
      "<d:response><d:href>/d/x/</d:href>"
      "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
      "<d:propstat><d:prop><d:getcontentlength>5</d:getcontentlength></d:prop><d:status>HTTP/1.1 404 NF</d:status></d:propstat>"
      "</d:response><d:response><d:href>  </d:href></d:response><d:response><d:href>/d/%FF.txt</d:href>"
      "<d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"));
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0].item_kind, "directory");
  EXPECT_FALSE((*mixed)[0].size_bytes);
  EXPECT_EQ((*mixed)[1].display_name, "\xEF\xBF\xBD.txt");
}

TEST(online_webdav, opens_files_with_resume_headers) {
  OnlineServer server;
  server.set_routes({{"GET /dav/a.epub", route(206, "rest", {{"ETag", "\"v1\""}})},
                     {"GET /dav/b.epub", route(200, "whole", {{"ETag", "\"caf\xc3\xa9\""}})}});
  auto dav = source(server);
  RemoteOpenRequest request;
  request.remote = boost::json::object{{"href", server.origin() + "/dav/a.epub"}};
  request.resume_offset = 1048576;
  request.validator = "\"v1\"";
  std::string body;
  int opened = 0;
  RemoteContentReader reader{[&](const RemoteContent& content) -> LibraryResult<void> {
                               ++opened;
                               EXPECT_EQ(content.status, 206);
                               return {};
                             },
                             [&](std::string_view chunk) -> LibraryResult<void> {
                               body.append(chunk);
                               return {};
                             }};
  auto content = dav->open_remote(request, reader);
  ASSERT_TRUE(content) << content.error().detail();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(body, "rest");
  EXPECT_EQ(content->content_length.value_or(0), 4u);
  EXPECT_EQ(content->entity_tag.value_or(""), "\"v1\"");
  auto hit = server.hits().back();
  EXPECT_EQ(hit.at("Range").as_string(), "bytes=1048576-");
  EXPECT_EQ(hit.at("If-Range").as_string(), "\"v1\"");

  RemoteOpenRequest fresh;
  fresh.remote = boost::json::object{{"href", "b.epub"}};
  fresh.resume_offset = 0;
  auto whole = dav->open_remote(fresh, {});
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->entity_tag);  // a byte above 126 in the ETag
  EXPECT_FALSE(server.hits().back().contains("Range"));

  RemoteOpenRequest bad = request;
  bad.validator = "\"v\n1\"";
  EXPECT_EQ(dav->open_remote(bad, {}).error().detail(), "ONLINE_IMPORT_RESUME_INVALID");
  RemoteOpenRequest outside;
  outside.remote = boost::json::object{{"href", "/etc/passwd"}};
  EXPECT_EQ(dav->open_remote(outside, {}).error().detail(), "ONLINE_SOURCE_PERMISSION_DENIED");
  RemoteOpenRequest missing;
  EXPECT_EQ(dav->open_remote(missing, {}).error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
}

TEST(online_webdav, building_from_the_stored_row) {
  OnlineImportSourceRecord record;
  record.source_kind = "WEBDAV";
  record.config_json = "{\"endpoint\":\"https://dav.example.com\"}";
  auto built = build_webdav_source(record, boost::json::object{{"username", "u"}});
  ASSERT_TRUE(built);
  EXPECT_EQ(std::string((*built)->base().buffer()), "https://dav.example.com/");
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "ONLINE_SOURCE_CONFIG_INVALID"},
      {"{\"endpoint\":3}", "ONLINE_SOURCE_CONFIG_INVALID"},
      {"{\"endpoint\":\"/relative\"}", "ONLINE_SOURCE_CONFIG_INVALID"},
      {"{\"endpoint\":\"http://dav.example.com/\"}", "ONLINE_SOURCE_TLS_FAILED"},
      {"{\"endpoint\":\"https://nas.local/\"}", "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
  };
  for (const auto& [config, key] : cases) {
    record.config_json = config;
    auto refused = build_webdav_source(record, std::nullopt);
    ASSERT_FALSE(refused) << config;
    EXPECT_EQ(refused.error().detail(), key) << config;
  }
}

}  // namespace
}  // namespace brelm
