// The online-import commands' work against a real library and the loopback server: starting imports (both
// roads and their refusals), testing and browsing a source within its limit, file-name conflicts and their
// decisions, a deleted publication's history restored with its cloud-history recovery, and the recovery's retry
// and abandon.
#include <gtest/gtest.h>

#include "formats/file_name_key.hpp"
#include "formats/remote_file_name.hpp"
#include "import_fixture.hpp"
#include "online/import_recovery.hpp"
#include "online/import_staging.hpp"
#include "online/import_start.hpp"
#include "online/import_task_store.hpp"
#include "online/online_import_service.hpp"
#include "online/task_decisions.hpp"
#include "online_server.hpp"

namespace brelm {
namespace {

using test::ImportLibrary;
using test::OnlineServer;
namespace json = boost::json;
namespace fs = std::filesystem;

// Runs the command functions for starting, browsing, deciding and recovering imports against a
// real library and a server the tests script. A typical test sets the server's routes, starts an
// import through CommandFixture, waits for the background runs to go idle and then reads the task
// row, the publication table or the server's recorded requests. That wait has to come before the
// checks, since starting or retrying an import can answer before the work is done. key_of reduces
// a result to its error key, with an empty string for success, so refusals can be compared as
// text.
template <class T>
std::string key_of(const LibraryResult<T>& r) {
  return r ? "" : r.error().detail();
}

// The server is declared before the library, so it is destroyed after it: the library's destructor
// waits for running imports, and they can still get answers while it does.
struct CommandFixture {
  OnlineServer server;
  ImportLibrary lib;
  std::string dav;

  CommandFixture() {
    dav = lib.add_source("WEBDAV", json::serialize(json::object{{"endpoint", server.origin() + "/dav/"}}));
    // The server is reached over plain http, which a source must allow. The update touches the
    // sources present now; one added later by a test needs it again.
    lib.execute("UPDATE online_import_source SET allow_insecure_http = 1");
  }

  // Serves every named book below /dav/.
  void serve(const std::vector<std::pair<std::string, fs::path>>& files) {
    json::object routes;
    for (const auto& [name, file] : files) routes["GET /dav/" + name] = json::object{{"body_file", file.string()}};
    server.set_routes(routes);
  }

  fs::path book(const std::string& file, const std::string& title, std::size_t filler = 0) {
    const fs::path path = lib.dir.path() / file;
    test::write_epub(path, title, filler);
    return path;
  }

  StartOnlineImportInput dav_input(const std::string& name) {
    StartOnlineImportInput in;
    in.source_id = dav;
    // A start accepts the kind with spaces and in lower case, and still matches it to the WEBDAV
    // source.
    in.source_kind = " webdav ";
    in.remote_id = json::serialize(json::object{{"href", "/dav/" + name}, {"name", name}});
    return in;
  }

  OnlineImportTaskRecord start_and_wait(const StartOnlineImportInput& in) {
    auto started = start_online_import(lib.env(), in);
    EXPECT_TRUE(started) << key_of(started);
    EXPECT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
    return started ? lib.task(started->task_id) : OnlineImportTaskRecord{};
  }

  std::int64_t publications() { return lib.count("SELECT COUNT(*) FROM publication"); }
};

TEST(online_import_commands, start_checks_the_request_before_writing_a_task) {
  CommandFixture f;
  auto in = f.dav_input("a.epub");
  // The rows bend a valid request. Case matters for the target kind and the format, though not for
  // the source kind. A folder is recognised by its directory flag and an S3 prefix by the key
  // alone, as its value is null here; either is refused as an unsupported target.
  struct Case {
    const char* what;
    std::function<void(StartOnlineImportInput&)> change;
    const char* key;
  } cases[] = {
      {"target kind in another case", [](auto& i) { i.target_kind = "Ebook"; }, "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {"kind of another source", [](auto& i) { i.source_kind = "OPDS"; }, "ONLINE_SOURCE_NOT_FOUND"},
      {"no source id", [](auto& i) { i.source_id.reset(); }, "ONLINE_SOURCE_NOT_FOUND"},
      {"no remote id", [](auto& i) { i.remote_id.reset(); }, "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {"remote id not JSON", [](auto& i) { i.remote_id = "{"; }, "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {"a folder", [](auto& i) { i.remote_id = R"({"directory":true,"href":"/dav/x/","name":"x"})"; },
       "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {"an S3 prefix", [](auto& i) { i.remote_id = R"({"name":"a.epub","prefix":null})"; },
       "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {"an array", [](auto& i) { i.remote_id = "[]"; }, "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {"a format in lower case", [](auto& i) { i.remote_id = R"({"format":"epub","name":"book"})"; },
       "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {"a link ending in a slash", [](auto& i) { i.source_kind = "url"; i.url = "https://files.test/dir/"; },
       "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {"a link that is no URL", [](auto& i) { i.source_kind = "URL"; i.url = "not a link"; },
       "ONLINE_SOURCE_CONFIG_INVALID"},
      {"a link with a password", [](auto& i) { i.source_kind = "URL"; i.url = "https://u:p@files.test/a.epub"; },
       "ONLINE_SOURCE_URL_USERINFO_FORBIDDEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto changed = in;
    c.change(changed);
    EXPECT_EQ(key_of(start_online_import(f.lib.env(), changed)), c.key);
  }
  // Zero rows shows that the refusals came before the insert, not that a task was written and then
  // failed.
  EXPECT_EQ(f.lib.count("SELECT COUNT(*) FROM online_import_task"), 0);

  // A source being deleted takes no task.
  f.lib.execute("UPDATE online_import_source SET state = 'DELETING'");
  // The same unchanged request, against a source in DELETING, is answered as if the source did not
  // exist.
  EXPECT_EQ(key_of(start_online_import(f.lib.env(), in)), "ONLINE_SOURCE_NOT_FOUND");
}

TEST(online_import_commands, a_direct_link_keeps_its_query_only_in_the_credential_store) {
  CommandFixture f;
  const auto file = f.book("linked.epub", "Linked");
  // The route includes the query, so the download succeeds only if the secret part reaches the
  // server.
  f.server.set_routes({{"GET /get/%E4%B9%A6.epub?sig=secret", json::object{{"body_file", file.string()}}}});
  StartOnlineImportInput in;
  in.source_kind = "url";
  in.url = f.server.origin("files.test") + "/get/%E4%B9%A6.epub?sig=secret";
  in.allow_insecure_http = true;
  auto started = start_online_import(f.lib.env(), in);
  ASSERT_TRUE(started) << key_of(started);
  EXPECT_EQ(started->source_kind, "URL");
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  const auto task = f.lib.task(started->task_id);
  EXPECT_EQ(task.state, "COMPLETED") << f.lib.error_key_of(task.id).value_or("");
  // The stored address has lost its query, and the name is the URL's last path segment, still
  // percent-encoded.
  EXPECT_EQ(json::serialize(task.remote_ref),
            R"({"allowInsecureHttp":true,"name":"%E4%B9%A6.epub","url":")" + f.server.origin("files.test") +
                R"(/get/%E4%B9%A6.epub"})");
  EXPECT_EQ(f.lib.count("SELECT COUNT(*) FROM online_import_task WHERE remote_ref_json LIKE '%secret%'"), 0);
  // The request carried the query; the finished task's secret is gone again.
  bool asked = false;
  for (const auto& hit : f.server.hits()) asked = asked || hit.at("path").as_string().ends_with("?sig=secret");
  EXPECT_TRUE(asked);
  EXPECT_FALSE(task.task_credential_ref);
  EXPECT_EQ(f.publications(), 1);
}

// A signed link whose transfer broke: the dialog's listing of the tasks keeps the stored address, and the retry
// asks the address the user gave, query and all, for the rest of the file.
TEST(online_import_commands, a_signed_link_is_retried_at_its_own_address) {
  // The first run gets 100,000 bytes and then a 503, which leaves the task retryable with its
  // partial file; the second run has to finish it.
  CommandFixture f;
  const auto file = f.book("signed.epub", "Signed", 200'000);
  const json::object tag{{"ETag", "\"s1\""}};
  // The ETag is the same in both runs, which tells the client that the bytes it holds belong to
  // the file it goes on fetching.
  json::object cut{{"body_file", file.string()}, {"headers", tag}, {"cut_after", 100'000}};
  const std::string route = "GET /get/signed.epub?sig=secret";
  f.server.set_routes({{route, json::object{{"sequence", json::array{cut, json::object{{"status", 503}}}}}}});
  StartOnlineImportInput in;
  in.source_kind = "url";
  in.url = f.server.origin("files.test") + "/get/signed.epub?sig=secret";
  in.allow_insecure_http = true;
  auto started = start_online_import(f.lib.env(), in);
  ASSERT_TRUE(started) << key_of(started);
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  ASSERT_TRUE(f.lib.task(started->task_id).retryable);
  // Listing must leave the secret in place: without it the retry would have just the stored
  // address, which has no query.
  for (int poll = 0; poll < 2; ++poll) ASSERT_TRUE(list_online_import_tasks(f.lib.env()));
  EXPECT_TRUE(f.lib.task(started->task_id).task_credential_ref);

  // The server now honours ranges, so the transfer can go on from the middle.
  f.server.set_routes({{route, json::object{{"body_file", file.string()}, {"headers", tag}, {"ranged", true}}}});
  ASSERT_TRUE(retry_online_import_task(f.lib.env(), started->task_id));
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  const auto task = f.lib.task(started->task_id);
  EXPECT_EQ(task.state, "COMPLETED") << f.lib.error_key_of(task.id).value_or("");
  const auto hits = f.server.hits();
  ASSERT_FALSE(hits.empty());
  // No recorded request may lack the query, whether it began the transfer or continued it.
  for (const auto& hit : hits) EXPECT_EQ(hit.at("path").as_string(), "/get/signed.epub?sig=secret");
  // The 100,000 bytes received before the cut are bytes 0 to 99,999, so the rest begins at 100000.
  EXPECT_EQ(hits.back().at("Range").as_string(), "bytes=100000-");
  EXPECT_FALSE(task.task_credential_ref);
  EXPECT_EQ(f.publications(), 1);
}

TEST(online_import_commands, test_and_browse_answer_the_source_key_within_the_limit) {
  CommandFixture f;
  // Two responses: the folder itself and one file. The folder's own entry is left out of the page,
  // so one record is expected, and its name comes from the href because no displayname is given.
  const std::string listing =
      "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/</d:href><d:propstat><d:prop>"
      "<d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
      "</d:response><d:response><d:href>/dav/b.epub</d:href><d:propstat><d:prop><d:resourcetype/>"
      "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
  f.server.set_routes({{"PROPFIND /dav/", test::route(207, listing, {{"Content-Type", "application/xml"}})}});
  EXPECT_TRUE(test_online_import_source(f.lib.env(), f.dav));
  BrowseRequest request;
  request.source_id = f.dav;
  auto page = browse_online_import_source(f.lib.env(), request);
  ASSERT_TRUE(page) << key_of(page);
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->records[0].display_name, "b.epub");

  f.server.set_routes({{"PROPFIND /dav/", test::route(401)}});
  EXPECT_EQ(key_of(test_online_import_source(f.lib.env(), f.dav)), "ONLINE_SOURCE_AUTH_FAILED");
  EXPECT_EQ(key_of(test_online_import_source(f.lib.env(), "00000000-0000-4000-8000-000000000000")),
            "ONLINE_SOURCE_NOT_FOUND");

  // The first row has two faults; getting the page key rather than the not-found key shows that
  // ranges are checked before the source is looked up.
  struct Case {
    const char* what;
    std::function<void(BrowseRequest&)> change;
    const char* key;
  } cases[] = {
      {"page 0 before the lookup", [](auto& r) { r.page_num = 0; r.source_id = "missing"; },
       "ONLINE_SOURCE_CONFIG_INVALID"},
      {"page size 10001", [](auto& r) { r.page_size = 10'001; }, "ONLINE_SOURCE_CONFIG_INVALID"},
      {"query of 201 characters", [](auto& r) {
         r.query.emplace();
         for (int i = 0; i < 201; ++i) *r.query += "书";
       },
       "ONLINE_SOURCE_CONFIG_INVALID"},
      {"search on WebDAV", [](auto& r) { r.query = "dune"; }, "ONLINE_SOURCE_SEARCH_UNSUPPORTED"},
      {"missing source", [](auto& r) { r.source_id = "missing"; }, "ONLINE_SOURCE_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = request;
    c.change(r);
    EXPECT_EQ(key_of(browse_online_import_source(f.lib.env(), r)), c.key);
  }

  // A listing slower than the limit ends with the time-out when the limit passes, not when the server answers.
  f.server.set_routes({{"PROPFIND /dav/", json::object{{"status", 207}, {"body", listing}, {"delay", 5}}}});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(key_of(browse_online_import_source(f.lib.env(), request, std::chrono::milliseconds(500))),
            "ONLINE_SOURCE_TIMEOUT");
  // Three seconds lies between the 500 ms limit and the server's 5 s, so staying below it shows
  // that the limit ended the call, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

// A catalogue whose pages each come late is cut by the listing's limit: the pages read are listed and said to be
// cut, as a catalogue longer than a listing may read is; a first page later than the limit is still the time-out.
TEST(online_import_commands, a_catalogue_chain_cut_by_the_limit_keeps_the_pages_read) {
  CommandFixture f;
  const std::string opds =
      f.lib.add_source("OPDS", json::serialize(json::object{{"endpoint", f.server.origin() + "/p0"}}));
  f.lib.execute("UPDATE online_import_source SET allow_insecure_http = 1");
  json::object routes;
  // Twenty pages at 0.3 s each would take 6 s; the limit of 1.5 s leaves time for five at most. A
  // page holds one entry, so the number of records is the number of pages read.
  for (int i = 0; i < 20; ++i) {
    const std::string page = "p" + std::to_string(i);
    const std::string entry = "<entry><title>" + page + ".epub</title><link rel=\"acquisition\" href=\"/f/" + page +
                              "\"/></entry>";
    const std::string next = "<link rel=\"next\" href=\"/p" + std::to_string(i + 1) + "\"/>";
    routes["/" + page] = json::object{
        {"status", 200},
        {"body", "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">" + next + entry + "</feed>"},
        {"headers", json::object{{"Content-Type", "application/atom+xml"}}},
        {"delay", 0.3}};
  }
  f.server.set_routes(routes);
  BrowseRequest request;
  request.source_id = opds;
  const auto began = std::chrono::steady_clock::now();
  auto page = browse_online_import_source(f.lib.env(), request, std::chrono::milliseconds(1500));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  ASSERT_TRUE(page) << key_of(page);
  EXPECT_TRUE(page->truncated);
  // At least two records shows that a next link was followed, and fewer than twenty that the chain
  // was cut; the exact number depends on timing.
  ASSERT_GE(page->records.size(), 2u);
  EXPECT_LT(page->records.size(), 20u);
  EXPECT_EQ(page->records[0].display_name, "p0.epub");

  // With the first page slower than the limit there is nothing to keep, so the answer is an error,
  // not a cut listing.
  routes["/p0"].as_object()["delay"] = 5;
  f.server.set_routes(routes);
  EXPECT_EQ(key_of(browse_online_import_source(f.lib.env(), request, std::chrono::milliseconds(500))),
            "ONLINE_SOURCE_TIMEOUT");
}

// A search through a template that ignores the query takes the catalogue's own link and keeps it as the source's
// template, so the next search asks the catalogue's link straight away.
TEST(online_import_commands, a_search_keeps_the_catalogues_link_in_place_of_a_template_that_ignores_the_query) {
  CommandFixture f;
  const std::string books = "<entry><title>Dune.epub</title><link rel=\"acquisition\" href=\"/f/dune\"/></entry>";
  auto atom = [](const std::string& inner) {
    return "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">" + inner + "</feed>";
  };
  const std::string own = f.server.origin() + "/find?q={searchTerms}";
  // The two templates differ in what they return: /all gives the same book for either word, while
  // /find gives the book for Dune and an empty feed for the other word it knows. That difference
  // is what shows a template ignoring its query.
  f.server.set_routes({{"/root", test::route(200, atom("<link rel=\"search\" type=\"application/atom+xml\" href=\"" +
                                                        own + "\"/>" + books))},
                       {"/all?q=qzxvkj7wq", test::route(200, atom(books))},
                       {"/all?q=nomatch", test::route(200, atom(books))},
                       {"/find?q=Dune", test::route(200, atom(books))},
                       {"/find?q=qzxvkj7wq", test::route(200, atom(""))}});
  const std::string opds = f.lib.add_source(
      "OPDS", json::serialize(json::object{{"endpoint", f.server.origin() + "/root"},
                                           {"searchUrl", f.server.origin() + "/all?q={searchTerms}"}}));
  f.lib.execute("UPDATE online_import_source SET allow_insecure_http = 1");
  BrowseRequest request;
  request.source_id = opds;
  request.query = "nomatch";
  auto page = browse_online_import_source(f.lib.env(), request);
  ASSERT_TRUE(page) << key_of(page);
  // The /all feed does contain a book, but it does not match "nomatch" and must not be reported as
  // a hit.
  EXPECT_EQ(page->total, 0u);
  // SQLite evaluates the comparison to 1 or 0, so count answers 1 when the saved template is the
  // catalogue's own link.
  EXPECT_EQ(f.lib.count("SELECT json_extract(config_json, '$.searchUrl') = '" + own +
                        "' FROM online_import_source WHERE id = '" + opds + "'"),
            1);
  const auto before = f.server.hits().size();
  ASSERT_TRUE(browse_online_import_source(f.lib.env(), request));
  for (auto i = before; i < f.server.hits().size(); ++i) {
    // rfind from position 0 can match at the start only, so npos means that the path does not
    // begin with /all.
    EXPECT_EQ(std::string(f.server.hits()[i].at("path").as_string()).rfind("/all", 0), std::string::npos);
  }
}

// A remote listing names its files as it likes; the name a task keeps and the book's file name are local file
// names: the last component, no NUL or other control character, a fallback for nothing or "." or "..".
TEST(online_import_commands, remote_file_names_are_cleaned_as_local_file_names) {
  // Both kinds of slash separate components. The explicit length 8 keeps the embedded NUL, which a
  // plain C string would end at. A trailing slash is dropped before the last component is taken,
  // so "folder/" gives "folder", while " / " leaves nothing but spaces and gets the fallback.
  const std::pair<std::string, std::string> names[] = {
      {"../../../../tmp/x.epub", "x.epub"},
      {"..\\..\\windows\\x.epub", "x.epub"},
      {std::string("a\0b.epub", 8), "ab.epub"},
      {"line\nbreak.epub\x7f", "linebreak.epub"},
      {"folder/", "folder"},
      {"..", "remote-book"},
      {" / ", "remote-book"},
      {"", "remote-book"},
      {"Plain Name (2).epub", "Plain Name (2).epub"},
  };
  for (const auto& [given, cleaned] : names) EXPECT_EQ(remote_source_file_name(given, "remote-book"), cleaned) << given;

  CommandFixture f;
  f.serve({{"x.epub", f.book("x.epub", "Traversal")}});
  auto in = f.dav_input("x.epub");
  // The 17 bytes count the NUL: "../../t" is 7, the NUL 1, "mp/x.epub" 9.
  const std::string hostile("../../t\0mp/x.epub", 17);
  in.remote_id = json::serialize(json::object{{"href", "/dav/x.epub"}, {"name", hostile}});
  auto done = f.start_and_wait(in);
  EXPECT_EQ(done.state, "COMPLETED") << f.lib.error_key_of(done.id).value_or("");
  // The name is cleaned before it is stored with the task, not just when the book is filed.
  EXPECT_EQ(done.remote_ref.as_object().at("name").as_string(), "x.epub");
  EXPECT_EQ(f.lib.count("SELECT COUNT(*) FROM publication WHERE source_file_name = 'x.epub'"), 1);
}

TEST(online_import_commands, a_file_name_conflict_waits_for_the_users_decision) {
  CommandFixture f;
  const auto first = f.book("first.epub", "Shared Name");
  // A different title and filler make this another file by content, so serving it as same.epub
  // clashes by name.
  const auto other = f.book("other.epub", "Other Content", 100);
  f.serve({{"same.epub", first}});
  ASSERT_EQ(f.start_and_wait(f.dav_input("same.epub")).state, "COMPLETED");

  f.serve({{"same.epub", other}});
  auto waiting = f.start_and_wait(f.dav_input("same.epub"));
  ASSERT_EQ(waiting.state, "WAITING_CONFLICT") << f.lib.error_key_of(waiting.id).value_or("");
  ASSERT_TRUE(waiting.decision_context && waiting.decision_context->is_object());
  // The context describes the copy already in the library, hence the first book's title and not
  // that of the file just downloaded.
  const auto& ctx = waiting.decision_context->get_object();
  EXPECT_EQ(ctx.at("title").as_string(), "Shared Name");
  EXPECT_EQ(ctx.at("format").as_string(), "EPUB");
  EXPECT_TRUE(ctx.contains("author") && ctx.contains("publicationId"));
  EXPECT_TRUE(fs::exists(task_staging_folder(f.lib.state, waiting.id)));  // kept for the resumed import
  // The task keeps saying which file it is, beside the decision it waits for.
  EXPECT_EQ(ctx.at("remoteDisplayName").as_string(), "same.epub");
  auto listed = list_task_dtos(f.lib.state.database_path);
  ASSERT_TRUE(listed);
  ASSERT_GE(listed->size(), 2u);
  for (const auto& dto : *listed) EXPECT_EQ(dto.remote_display_name.value_or(""), "same.epub") << dto.state;
  // The waiting task comes first in the list. Its file name has a field of its own, so the summary
  // leaves it out.
  EXPECT_TRUE(listed->front().decision_summary && !listed->front().decision_summary->contains("remoteDisplayName"));
  EXPECT_EQ(listed->front().decision_summary->at("title").as_string(), "Shared Name");

  // Neither "skip" nor a history decision fits a task waiting on a file name. Both are refused
  // without ending the wait, as the EXISTING below still works.
  EXPECT_EQ(key_of(resolve_online_import_conflict(f.lib.env(), waiting.id, "skip")), "ONLINE_IMPORT_STATE_INVALID");
  EXPECT_EQ(key_of(resolve_online_import_history(f.lib.env(), waiting.id, "SKIP")), "ONLINE_IMPORT_STATE_INVALID");
  // EXISTING keeps the library's copy: the task ends as SKIPPED in this call, with no run to wait
  // for, and its staged file is removed.
  ASSERT_TRUE(resolve_online_import_conflict(f.lib.env(), waiting.id, "EXISTING"));
  EXPECT_EQ(f.lib.task(waiting.id).state, "SKIPPED");
  EXPECT_FALSE(fs::exists(task_staging_folder(f.lib.state, waiting.id)));
  EXPECT_EQ(key_of(resolve_online_import_conflict(f.lib.env(), waiting.id, "EXISTING")),
            "ONLINE_IMPORT_STATE_INVALID");
  EXPECT_EQ(f.publications(), 1);

  // The same book, with the new file: imported over the library's copy.
  auto again = f.start_and_wait(f.dav_input("same.epub"));
  ASSERT_EQ(again.state, "WAITING_CONFLICT");
  // SAME_CURRENT starts a run that imports the new file, so here the wait is needed before looking
  // at the state.
  ASSERT_TRUE(resolve_online_import_conflict(f.lib.env(), again.id, "SAME_CURRENT"));
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  EXPECT_EQ(f.lib.task(again.id).state, "COMPLETED") << f.lib.error_key_of(again.id).value_or("");
  EXPECT_EQ(f.publications(), 1);
  EXPECT_EQ(f.lib.count("SELECT COUNT(*) FROM publication WHERE title = 'Other Content'"), 1);
  EXPECT_EQ(key_of(resolve_online_import_conflict(f.lib.env(), "no-such-task", "EXISTING")),
            "ONLINE_SOURCE_NOT_FOUND");
}

// Records the cloud restore calls and scripts their answers. The recovery may call in from another
// thread while the test reads, hence the mutex over both lists.
struct FakeRestore {
  std::mutex mutex;
  std::vector<std::string> answers;  // keys to fail with, in turn; "" succeeds
  std::vector<std::string> calls;
};

TEST(online_import_commands, a_restored_history_brings_its_cloud_history_back_through_the_recovery) {
  CommandFixture f;
  auto fake = std::make_shared<FakeRestore>();
  fake->answers = {"ACCOUNT_SWITCHED", ""};
  // The hook holds its own shared reference to the fake, so the fake outlives a recovery that runs
  // late.
  set_cloud_history_restore([fake](const AppState&, std::string_view account, std::string_view cloud,
                                   std::string_view local) -> LibraryResult<void> {
    std::lock_guard lock(fake->mutex);
    fake->calls.push_back(std::string(account) + "/" + std::string(cloud) + "/" + std::string(local));
    std::string answer = fake->answers.empty() ? "" : fake->answers.front();
    // Answers are used up in order; once the list is empty, a restore succeeds.
    if (!fake->answers.empty()) fake->answers.erase(fake->answers.begin());
    if (!answer.empty()) return LibraryError::other(answer);
    return {};
  });
  const auto key = file_name_key("kept.epub");
  ASSERT_TRUE(key);
  // The content hash 'feed' cannot be that of the download, so the match has to come through the
  // file name key, as matchKind says below. The active account has the same id as the row's.
  f.lib.execute(
      "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, author,"
      " content_hash, account_id, cloud_publication_id, progress_locator_json, source_file_name_key, deleted_at)"
      " VALUES ('old-pub', 'ebook', 'EPUB', 'Kept Title', 'Someone', 'feed', 'acct-1', 'cloud-7', '{}', '" +
      *key + "', '2026-01-01T00:00:00+00:00');"
      " INSERT INTO reader_account_cache (account_id, is_active, refreshed_at)"
      " VALUES ('acct-1', 1, '2026-01-01T00:00:00+00:00')");
  const auto file = f.book("kept.epub", "Kept Title", 10);
  f.serve({{"kept.epub", file}});
  auto waiting = f.start_and_wait(f.dav_input("kept.epub"));
  ASSERT_EQ(waiting.state, "WAITING_HISTORY_DECISION") << f.lib.error_key_of(waiting.id).value_or("");
  EXPECT_EQ(waiting.decision_context->at("matchKind").as_string(), "FILE_NAME");
  EXPECT_EQ(waiting.decision_context->at("publicationId").as_string(), "old-pub");
  EXPECT_EQ(key_of(resolve_online_import_history(f.lib.env(), waiting.id, "restore")), "ONLINE_IMPORT_STATE_INVALID");

  ASSERT_TRUE(resolve_online_import_history(f.lib.env(), waiting.id, "RESTORE"));
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  // The import has to finish first: the recovery follows from it, and waiting for recoveries
  // earlier could answer before one had begun.
  ASSERT_TRUE(wait_for_recovery_runs_idle(std::chrono::seconds(60)));
  EXPECT_EQ(f.lib.task(waiting.id).state, "COMPLETED") << f.lib.error_key_of(waiting.id).value_or("");
  // The history was restored into the new import: the publication keeps the deleted one's id.
  EXPECT_EQ(f.lib.count("SELECT COUNT(*) FROM publication WHERE id = 'old-pub'"), 1);

  // The first restore met another account: the recovery waits for the user and the task carries the warning.
  auto state_of = [&] {
    auto db = LibraryDatabase::open(f.lib.db_path());
    // COALESCE is needed because in SQLite joining NULL to text gives NULL, which would lose the
    // state and the count along with the missing key.
    auto s = db->query_optional("SELECT state || ':' || COALESCE(error_key, '') || ':' || attempt_count"
                                " FROM online_import_recovery WHERE task_id = ?1",
                                [](const Row& r) { return r.text(0); }, waiting.id);
    return s && *s ? **s : std::string("none");
  };
  EXPECT_EQ(state_of(), "WAITING_ACCOUNT:ACCOUNT_SWITCHED:1");
  EXPECT_EQ(f.lib.count("SELECT COUNT(*) FROM online_import_task WHERE warning_key = "
                        "'ONLINE_IMPORT_CLOUD_RECOVERY_DEFERRED'"),
            1);
  EXPECT_EQ(key_of(list_online_import_tasks(f.lib.env())), "");
  auto listed = list_online_import_tasks(f.lib.env());
  ASSERT_TRUE(listed && !listed->empty());
  EXPECT_EQ(listed->front().recovery_state.value_or(""), "WAITING_ACCOUNT");

  // Retry runs it again and it completes; a finished recovery can be neither retried nor abandoned.
  ASSERT_TRUE(retry_online_import_recovery(f.lib.env(), waiting.id));
  ASSERT_TRUE(wait_for_recovery_runs_idle(std::chrono::seconds(60)));
  // State, key, attempts: the key is empty again after the success, and the retry counted as the
  // second attempt.
  EXPECT_EQ(state_of(), "COMPLETED::2");
  {
    std::lock_guard lock(fake->mutex);
    ASSERT_EQ(fake->calls.size(), 2u);
    // The local id equals the deleted publication's because the restore gave the new import that
    // id.
    EXPECT_EQ(fake->calls[1], "acct-1/cloud-7/old-pub");
  }
  EXPECT_EQ(key_of(retry_online_import_recovery(f.lib.env(), waiting.id)), "ONLINE_IMPORT_RECOVERY_FAILED");
  EXPECT_EQ(key_of(abandon_online_import_recovery(f.lib.env(), waiting.id)), "ONLINE_IMPORT_RECOVERY_FAILED");

  // Abandon: a waiting recovery keeps the book local only.
  f.lib.execute("UPDATE online_import_recovery SET state = 'BLOCKED'");
  // A completed recovery would be refused here, which is why the row was put into BLOCKED by hand
  // first.
  ASSERT_TRUE(abandon_online_import_recovery(f.lib.env(), waiting.id));
  EXPECT_EQ(state_of().substr(0, 9), "ABANDONED");
  // The hook is set for the whole process, so it must not stay in place for later tests.
  set_cloud_history_restore(nullptr);
}

TEST(online_import_commands, a_history_skip_ends_the_task_without_importing) {
  CommandFixture f;
  const auto key = file_name_key("skipped.epub");
  ASSERT_TRUE(key);
  // No account or cloud id is given: a skip restores nothing, so the row needs just enough to be
  // matched by its file name.
  f.lib.execute(
      "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title,"
      " content_hash, progress_locator_json, source_file_name_key, deleted_at)"
      " VALUES ('gone-pub', 'ebook', 'EPUB', 'Gone', 'feed', '{}', '" + *key + "', '2026-01-01T00:00:00+00:00')");
  f.serve({{"skipped.epub", f.book("skipped.epub", "Gone")}});
  auto waiting = f.start_and_wait(f.dav_input("skipped.epub"));
  ASSERT_EQ(waiting.state, "WAITING_HISTORY_DECISION");
  ASSERT_TRUE(resolve_online_import_history(f.lib.env(), waiting.id, "SKIP"));
  // No wait comes first: the skip ends the task within the call.
  EXPECT_EQ(f.lib.task(waiting.id).state, "SKIPPED");
  EXPECT_EQ(f.publications(), 0);
  bool announced = false;
  // The payload is searched as text, so this shows that a change event mentioned SKIPPED, not
  // which task it was for.
  for (const auto& [name, payload] : f.lib.events.events())
    announced = announced || (name == "online-import-task-changed" && payload.find("SKIPPED") != std::string::npos);
  EXPECT_TRUE(announced);
}

}  // namespace
}  // namespace brelm
