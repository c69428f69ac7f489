// Registered service commands driven through the dispatcher's entry with a real, migrated database.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>
#include <thread>

#include "app/dispatch_harness.hpp"
#include "app/import_wiring.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

// Sends commands by name through a dispatcher over a freshly migrated database in a temporary
// directory, then checks the reply text and what the commands left in the state or the tables.
// Each test builds its own Library, so no setting or book carries over from one test to another.
// The harness is declared last and so destroyed first, which shuts its runtime down while the
// state and the directory still exist. The import tests call wire_import_services before their
// first import.
struct Library {
  test::TempDir dir{"lib"};
  AppState state = create_app_state(dir / "Brelm-Reader");
  test::Harness h;
  Library() {
    EXPECT_TRUE(migrate_database(state));
    h.dispatcher.managed().manage_state(state);
    h.dispatcher.managed().manage_worker(*new_reader_api_client());
  }
  // Folds success and body into one string, so a single comparison checks both. A call that gets
  // no reply within the harness's 20 seconds also reads as not handled, but the harness has then
  // already recorded a failure.
  std::string answer(const std::string& name, const std::string& args = "") {
    auto reply = h.call(name, args);
    if (!reply) return "<not handled>";
    return (reply->ok ? "ok " : "error ") + reply->body;
  }
};

TEST(dispatch_commands, close_to_tray_is_stored_and_mirrored) {
  Library lib;
  EXPECT_EQ(lib.answer("get_close_to_tray"), "ok true");
  EXPECT_EQ(lib.answer("set_close_to_tray", "{\"enabled\":false}"), "ok null");
  EXPECT_EQ(lib.answer("get_close_to_tray"), "ok false");
  // Looks at the flag in memory rather than asking the command again, so a change that reached
  // only the stored setting would fail here.
  EXPECT_FALSE(lib.state.close_to_tray->load());
  EXPECT_EQ(lib.answer("set_close_to_tray", "{}"), "error \"command set_close_to_tray missing required key enabled\"");
}

TEST(dispatch_commands, an_empty_library_lists_nothing) {
  Library lib;
  EXPECT_EQ(lib.answer("list_publications"), "ok []");
  EXPECT_EQ(lib.answer("take_resource_cleanup_notice"), "ok 0");
}

// The start-up check of the library's files runs beside the start: the notice counts what it marked, so it is not
// given while the check still runs (answering 0 early would lose the notice for good).
TEST(dispatch_commands, the_clean_up_notice_waits_for_the_start_up_check) {
  Library lib;
  // Marked as running before the command is sent; if the other thread did this, the command could
  // get in first, find no check and answer 0.
  lib.state.resource_check->begin();
  auto check = std::async(std::launch::async, [&lib] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The row goes in before finish(), because finishing first could let the waiting command read
    // the table while the notice is still absent.
    EXPECT_TRUE(open_connection(lib.state)->execute(
        "INSERT INTO app_setting (setting_key, value_json, updated_at) VALUES ('resource_cleanup_notice', '2', 'x')"));
    lib.state.resource_check->finish();
  });
  EXPECT_EQ(lib.answer("take_resource_cleanup_notice"), "ok 2");
  check.get();
  EXPECT_EQ(lib.answer("take_resource_cleanup_notice"), "ok 0");
}

TEST(dispatch_commands, a_book_imported_twice_conflicts_and_the_decision_overwrites_it) {
  Library lib;
  wire_import_services();
  auto book = lib.state.data_root / "incoming" / "Rain.txt";
  test::write_file(book, "第一章 雨\n下雨了。\n");
  std::string args = "{\"paths\":[" + boost::json::serialize(boost::json::string(book.string())) + "]}";
  auto first_reply = lib.h.call("import_books", args);
  ASSERT_TRUE(first_reply && first_reply->ok) << (first_reply ? first_reply->body : "");
  auto first = boost::json::parse(first_reply->body);
  ASSERT_EQ(first.at(0).at("status"), "imported") << first;
  std::string id(first.at(0).at("publication").at("id").as_string());
  auto second = boost::json::parse(lib.h.call("import_books", args)->body);
  EXPECT_EQ(second.at(0).at("status"), "conflict") << second;

  // The file grows by a second chapter under the same path, so the decision below has a changed
  // text to bring in.
  test::write_file(book, "第一章 雨\n下雨了。\n第二章 晴\n");
  boost::json::object decision{{"path", book.string()}, {"publicationType", "ebook"}, {"existingPublicationId", id},
                               {"relation", "SAME_BOOK"}, {"fileChoice", "CURRENT"}};
  auto resolved = lib.h.call("resolve_import_filename_conflict", boost::json::serialize(decision));
  ASSERT_TRUE(resolved && resolved->ok) << (resolved ? resolved->body : "");
  // The overwrite keeps the id from the first import, and the list below still holds one book, so
  // nothing was added beside it.
  EXPECT_EQ(boost::json::parse(resolved->body).at("id").as_string(), id);
  auto listed = boost::json::parse(lib.h.call("list_publications")->body);
  EXPECT_EQ(listed.as_array().size(), 1u);
  // A path outside the data root that no dialog or drop handed over is never read.
  auto outside = lib.h.call("import_books", "{\"paths\":[\"/etc/hostname\"]}");
  EXPECT_EQ(boost::json::parse(outside->body).at(0).at("status"), "failed");
}

TEST(dispatch_commands, an_import_with_an_account_signed_in_binds_the_book_and_announces_it) {
  Library lib;
  wire_import_services();
  {
    auto db = open_connection(lib.state);
    ASSERT_TRUE(db);
    // An active row in the account cache is all that makes an account count as signed in here; no
    // login takes place.
    ASSERT_TRUE(db->execute("INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) "
                            "VALUES ('acc', 1, '2024-01-01T00:00:00+00:00')"));
  }
  auto book = lib.state.data_root / "incoming" / "Snow.txt";
  test::write_file(book, "第一章 雪\n下雪了。\n");
  auto reply = lib.h.call("import_books",
                          "{\"paths\":[" + boost::json::serialize(boost::json::string(book.string())) + "]}");
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "");
  const std::string id(boost::json::parse(reply->body).at(0).at("publication").at("id").as_string());
  auto db = open_connection(lib.state);
  ASSERT_TRUE(db);
  auto count = [&](const char* sql) {
    auto n = db->query_row(sql, [](const Row& r) { return r.integer(0); }, id);
    // The -1 for a query without a result can't be mistaken for a real count of 0.
    return n ? *n : -1;
  };
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding WHERE account_id = 'acc' AND "
                  "local_publication_id = ?1 AND length(cloud_publication_id) = 36"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE account_id = 'acc' AND entity_type = "
                  "'publication' AND entity_id = ?1 AND operation = 'upsert' AND status = 'PENDING'"),
            1);
}

TEST(dispatch_commands, cache_limit_and_content_answers) {
  Library lib;
  // 15 is just below the lower limit and 16 is the limit itself, so the two calls together show
  // that the limit is inclusive.
  EXPECT_EQ(lib.answer("set_content_cache_max_mb", "{\"maxMb\":15}"), "error \"缓存上限必须在 16 MB 到 2048 MB 之间\"");
  EXPECT_EQ(lib.answer("set_content_cache_max_mb", "{\"maxMb\":16}"),
            "ok {\"memoryBytes\":0,\"diskBytes\":0,\"totalBytes\":0,\"fileCount\":0,\"maxMb\":16}");
  // The command takes megabytes but the state holds bytes: 16 * 1048576 = 16777216.
  EXPECT_EQ(lib.state.content_cache_limit_bytes->load(), 16u * 1048576u);
  // An id with no stored file on this device reads as a download still to come.
  EXPECT_EQ(lib.answer("get_publication_content", "{\"publicationId\":\"none\"}"), "error \"DOWNLOAD_INCOMPLETE\"");
  EXPECT_EQ(lib.answer("read_managed_publication_file_chunk", "{\"publicationId\":\"none\",\"offset\":0,\"length\":0}"),
            "error \"归档内容超出安全限制：文件分片大小无效\"");
}

}  // namespace
}  // namespace brelm
