// The reader window's commands end to end through the dispatcher with a real migrated library and recorded window
// operations: the two-step opening, the refusals (and that they leave the shown publication alone), the tab
// fingerprints, and the window menu and opacity that only the reader window may ask for.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "app/dispatch_harness.hpp"
#include "app/window_control.hpp"
#include "commands/reader_window_commands.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_records.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::Harness;
namespace json = boost::json;

// Stands in for the real windows. Successful operations are written to `log` as one text line
// each, in call order, so a test can compare what was done and also see that nothing was done. A
// window exists here if its label is in `windows`, and a test removes a label to play a window
// that could not be made.
struct FakeWindows : WindowControl {
  std::vector<std::string> windows{"main", "reader"};
  std::vector<std::string> log;
  bool refuse_title = false;
  bool has_window(std::string_view label) override {
    return std::find(windows.begin(), windows.end(), label) != windows.end();
  }
  LibraryResult<void> show_window(std::string_view l) override { return note("show " + std::string(l)); }
  LibraryResult<void> set_window_title(std::string_view l, std::string_view t) override {
    // The refusal comes before `note`, so `log` holds only titles that were really set.
    if (refuse_title) return LibraryError::other("title refused");
    return note("title " + std::string(l) + " " + std::string(t));
  }
  LibraryResult<void> set_window_opacity(std::string_view l, std::uint8_t alpha) override {
    return note("opacity " + std::string(l) + " " + std::to_string(alpha));
  }
  LibraryResult<void> show_window_menu(std::string_view l) override { return note("menu " + std::string(l)); }
  LibraryResult<void> note(std::string s) {
    log.push_back(std::move(s));
    return {};
  }
};

// A migrated library in its own temporary folder. The members depend on their order: `dir` comes
// first because `state` takes its path, and it is destroyed last, after the worker and the state.
struct Library {
  test::TempDir dir;
  AppState state = create_app_state(dir.path() / "root");
  SyncWorker worker = *new_reader_api_client();

  Library() { EXPECT_TRUE(migrate_database(state)); }

  // Every call opens a connection of its own, so the test reads what the commands have committed
  // and shares no connection with them.
  LibraryDatabase db() { return std::move(*open_connection(state)); }

  // A book whose file lies in library/<id>/source.epub (written unless `with_file` is false).
  void add_book(const std::string& id, const std::string& title, bool with_file = true) {
    const std::string rel = "library/" + id + "/source.epub";
    if (with_file) test::write_file(state.data_root / rel, "book bytes of " + id);
    auto c = db();
    // The asset row goes in first so that the publication can name it. `?1` serves as both id and
    // content hash, which keeps the hashes distinct as long as the ids are. A failed ASSERT here
    // leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(c.execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, "
                          "created_at) VALUES (?1, ?1, ?2, 10, 'application/epub+zip', 't')",
                          "asset-" + id, rel));
    ASSERT_TRUE(c.execute("INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, "
                          "created_at, updated_at) VALUES (?1, 'ebook', 'EPUB', ?2, 'A', ?3, 't', 't')",
                          id, title, "asset-" + id));
  }

  std::int64_t session_count(const std::string& id) {
    auto c = db();
    // SUM over no rows is NULL, and COALESCE turns that into 0 for a book that was never opened. A
    // failed query gives -1, which can't be mistaken for a real count.
    auto n = c.query_row("SELECT COALESCE(SUM(session_count), 0) FROM reading_activity_day WHERE publication_id = ?1",
                         [](const Row& r) { return r.integer(0); }, id);
    return n ? *n : -1;
  }
};

// Joins the dispatcher, the recorded windows and the library. The dispatcher is given the address
// of `windows`, so a test can change `refuse_title` or the labels between two commands and the
// next command sees it.
struct Opened {
  Harness h;
  FakeWindows windows;
  Library lib;
  Opened() {
    h.dispatcher.managed().manage_state(lib.state);
    h.dispatcher.managed().manage_worker(lib.worker);
    h.dispatcher.set_window_control(&windows);
  }
  // Puts "ok " or "error " before the JSON body, which is why the expected error texts carry their
  // own quotes. `window` is the label the command seems to come from, and some commands refuse on
  // that alone.
  std::string answer(const std::string& name, const std::string& body, const std::string& window = "main") {
    auto reply = h.call(name, body, window);
    if (!reply) return "<unhandled>";
    return (reply->ok ? "ok " : "error ") + reply->body;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& [name, payload] : h.events.events()) names.push_back(name);
    return names;
  }
};

// The session record runs on the blocking pool after the command answered.
bool wait_for_sessions(Library& lib, const std::string& id, std::int64_t count) {
  // Looks up to 200 times with 10 ms between, so about two seconds pass before it gives up. The
  // count is read before the first sleep, so a session already recorded costs no wait.
  for (int i = 0; i < 200; ++i) {
    if (lib.session_count(id) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(reader_window_commands, opening_announces_then_shows_when_asked_and_a_repeat_shows_at_once) {
  Opened o;
  o.lib.add_book("p-1", "Rain");
  o.lib.add_book("p-2", "Snow");
  EXPECT_EQ(o.answer("open_reader_window", R"({"publicationId":"p-1"})"), "ok null");
  EXPECT_EQ(*o.lib.state.current_reader_publication->lock(), "p-1");
  EXPECT_EQ(o.windows.log, (std::vector<std::string>{"title reader Rain \u00b7 Brelm Reader"}));  // not shown yet
  auto events = o.h.events.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "reader-open");
  auto payload = json::parse(events[0].second).as_object();
  // Comparing the keys as a list fixes their order as well as their names, so an added, dropped or
  // moved member fails here.
  std::vector<std::string> keys;
  for (const auto& kv : payload) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"publicationId", "title", "author", "format", "coverPath", "locatorJson",
                                            "fingerprint"}));
  EXPECT_EQ(payload.at("locatorJson"), nullptr);
  const std::string fingerprint(payload.at("fingerprint").as_string());
  // Sixteen lowercase hex digits: finding no character outside the set gives npos.
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The request left out `startSession`, and one session is recorded all the same.
  EXPECT_TRUE(wait_for_sessions(o.lib, "p-1", 1));

  EXPECT_EQ(o.answer("show_reader_window", R"({"publicationId":"p-1"})", "reader"), "ok null");
  EXPECT_EQ(o.windows.log.back(), "show reader");
  EXPECT_EQ(o.event_names().back(), "reader-shown");
  // The payload is JSON too, so the id arrives with its quotes.
  EXPECT_EQ(o.h.events.events().back().second, "\"p-1\"");

  // The same publication again: shown at once, no announcement, no second session.
  EXPECT_EQ(o.answer("open_reader_window", R"({"publicationId":"p-1"})"), "ok null");
  // Still a single "reader-open". The second "reader-shown" comes from the repeated open itself,
  // without a `show_reader_window` in between.
  EXPECT_EQ(o.event_names(), (std::vector<std::string>{"reader-open", "reader-shown", "reader-shown"}));
  // ... with a position: announced with it, still no session.
  EXPECT_EQ(o.answer("open_reader_window", R"({"publicationId":"p-1","locatorJson":"{\"p\":1}"})"), "ok null");
  auto last = json::parse(o.h.events.events().back().second).as_object();
  EXPECT_EQ(last.at("locatorJson"), "{\"p\":1}");
  // Nothing about the book has changed, so the fingerprint must equal the one first announced,
  // even though a position now comes with it.
  EXPECT_EQ(last.at("fingerprint"), json::value(json::string(fingerprint)));

  // Another publication without a session; the reader page of the first one then asks too late.
  EXPECT_EQ(o.answer("open_reader_window", R"({"publicationId":"p-2","startSession":false})"), "ok null");
  // The current publication is p-2 by now, so a request that names p-1 is refused instead of
  // showing the window for the wrong book.
  EXPECT_EQ(o.answer("show_reader_window", R"({"publicationId":"p-1"})", "reader"),
            "error \"阅读窗口状态已变化，请重新打开书籍\"");
  // Sessions are recorded after the answer, so a wrongly started one needs a moment to land before
  // the counts are read. p-1 was opened three times and must still count one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(o.lib.session_count("p-1"), 1);
  EXPECT_EQ(o.lib.session_count("p-2"), 0);
}

TEST(reader_window_commands, a_refused_open_leaves_the_shown_publication_as_it_was) {
  Opened o;
  o.lib.add_book("shown", "Shown");
  o.lib.add_book("bad_id", "Bad");
  o.lib.add_book("no-file", "Cloud only", /*with_file=*/false);
  o.lib.add_book("busy", "Busy");
  // Retired by the start-up check: its file went missing.
  o.lib.add_book("retired", "Retired", /*with_file=*/false);
  // The file is absent for both "retired" and "no-file". Only this asset state sets them apart,
  // and it decides which of the two messages is expected below.
  ASSERT_TRUE(open_connection(o.lib.state)->execute(
      "UPDATE asset SET state = 'unavailable' WHERE id = (SELECT source_asset_id FROM publication WHERE id = "
      "'retired')"));
  ASSERT_EQ(o.answer("open_reader_window", R"({"publicationId":"shown","startSession":false})"), "ok null");
  // The lock is a temporary that ends with this statement, so the command can take it again.
  // "busy" has its row and its file, which leaves this set as the sole reason to refuse it.
  o.lib.state.modifying_publications->lock()->insert("busy");
  // "gone" has no row at all. "bad_id" has both a row and a file, so its refusal must come from
  // the form of the id.
  const std::pair<const char*, const char*> cases[] = {
      {"busy", "这本书正在修改，请稍后重试"},
      {"gone", "这本内容已不在书架中"},
      {"bad_id", "书籍标识无效"},
      {"no-file", "DOWNLOAD_INCOMPLETE"},
      {"retired", "PUBLICATION_FILE_MISSING"},
  };
  for (auto [id, text] : cases) {
    EXPECT_EQ(o.answer("open_reader_window", std::string(R"({"publicationId":")") + id + "\"}"),
              std::string("error \"") + text + "\"")
        << id;
    // Checked after each refusal, so a command that changes the current publication before it has
    // finished checking is caught with the id that did it.
    EXPECT_EQ(*o.lib.state.current_reader_publication->lock(), "shown") << id;
  }
  // Without the reader window both commands fail, even for the publication that is already
  // current.
  o.windows.windows = {"main"};
  EXPECT_EQ(o.answer("open_reader_window", R"({"publicationId":"shown"})"), "error \"阅读窗口初始化失败\"");
  EXPECT_EQ(o.answer("show_reader_window", R"({"publicationId":"shown"})"), "error \"阅读窗口初始化失败\"");
}

TEST(reader_window_commands, a_title_that_cannot_be_set_puts_the_previous_publication_back) {
  Opened o;
  o.lib.add_book("shown", "Shown");
  o.lib.add_book("next", "Next");
  o.windows.refuse_title = true;
  EXPECT_EQ(o.answer("open_reader_window", R"({"publicationId":"shown"})"), "error \"title refused\"");
  // Nothing was open before, so putting the previous publication back means going back to none,
  // and the list of open ids is empty too.
  EXPECT_EQ(*o.lib.state.current_reader_publication->lock(), std::nullopt);
  EXPECT_EQ(o.answer("list_open_publication_ids", "{}"), "ok []");

  o.windows.refuse_title = false;
  ASSERT_EQ(o.answer("open_reader_window", R"({"publicationId":"shown","startSession":false})"), "ok null");
  // Now there is a real predecessor: "shown" must come back rather than an empty state.
  o.windows.refuse_title = true;
  EXPECT_EQ(o.answer("open_reader_window", R"({"publicationId":"next","startSession":false})"),
            "error \"title refused\"");
  EXPECT_EQ(*o.lib.state.current_reader_publication->lock(), "shown");
  EXPECT_EQ(o.event_names(), (std::vector<std::string>{"reader-open"}));  // nothing announced for "next"
  // The page of "next" can no longer show the window for it.
  EXPECT_EQ(o.answer("show_reader_window", R"({"publicationId":"next"})", "reader"),
            "error \"阅读窗口状态已变化，请重新打开书籍\"");
}

TEST(reader_window_commands, tab_fingerprints_follow_what_the_reader_sees_of_a_publication) {
  Opened o;
  o.lib.add_book("p-1", "Rain");
  auto ask = [&](const std::string& ids) { return o.answer("reader_tab_fingerprints", "{\"publicationIds\":" + ids + "}"); };
  EXPECT_EQ(ask("[]"), "ok {}");
  std::string many = "[";
  // Builds 129 ids, x0 to x128, one more than is accepted.
  for (int i = 0; i < 129; ++i) many += std::string(i ? "," : "") + "\"x" + std::to_string(i) + "\"";
  EXPECT_EQ(ask(many + "]"), "error \"打开的标签过多\"");
  // `"x0",` is five characters long, so erasing five removes the id together with its comma and
  // leaves valid JSON.
  many.replace(many.find("\"x0\","), 5, "");  // 128 ids
  EXPECT_EQ(ask(many + "]").substr(0, 3), "ok ");

  ASSERT_EQ(o.answer("open_reader_window", R"({"publicationId":"p-1","startSession":false})"), "ok null");
  const auto announced = json::parse(o.h.events.events().back().second).at("fingerprint");
  // `substr(3)` cuts off "ok " before parsing. p-1 is asked for twice but gives one key, so the
  // answer has two members, and the unknown id is answered with null instead of being left out.
  auto fingerprints = [&] { return json::parse(ask(R"(["p-1","gone","p-1"])").substr(3)).as_object(); };
  auto before = fingerprints();
  EXPECT_EQ(before.size(), 2u);
  EXPECT_EQ(before.at("p-1"), announced);
  EXPECT_EQ(before.at("gone"), nullptr);

  auto c = o.lib.db();
  ASSERT_TRUE(c.execute("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, "
                        "updated_at) VALUES ('p-1', 'd', '{}', 0.5, '2026-01-01T00:00:00+00:00')"));
  EXPECT_EQ(fingerprints().at("p-1"), announced);  // reading on changes nothing
  // Only the user's own title is set and the `title` column stays "Rain", so the fingerprint has
  // to take `user_title` into account.
  ASSERT_TRUE(c.execute("UPDATE publication SET user_title = 'Heavy rain' WHERE id = 'p-1'"));
  const auto retitled = fingerprints().at("p-1");
  EXPECT_NE(retitled, announced);
  // No row is touched here, so the change can only be noticed from the file on disk.
  test::write_file(o.lib.state.data_root / "library/p-1/source.epub", "another, longer book file");
  EXPECT_NE(fingerprints().at("p-1"), retitled);
}

TEST(reader_window_commands, fingerprints_ignore_progress_and_the_order_of_shelves) {
  PublicationSummary a;
  a.id = "p";
  a.title = "T";
  a.shelf_ids = {"s1", "s2"};
  PublicationSummary b = a;
  // The same two shelves in another order, plus progress and an opening time, must give an equal
  // fingerprint. Dropping a shelf further down must not.
  b.shelf_ids = {"s2", "s1"};
  b.progress = 0.7;
  b.last_opened_at = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(publication_fingerprint(a), publication_fingerprint(b));
  b.shelf_ids = {"s1"};
  EXPECT_NE(publication_fingerprint(a), publication_fingerprint(b));
}

TEST(reader_window_commands, window_menu_and_opacity_are_the_reader_windows_own) {
  Opened o;
  // 24 and 101 lie just outside the accepted range of 25 to 100. 50 is a valid percentage and is
  // refused only because the main window asks.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"24", "reader", "error \"窗口参数无效\""},  {"101", "reader", "error \"窗口参数无效\""},
      {"50", "main", "error \"窗口参数无效\""},    {"25", "reader", "ok null"},
      {"75", "reader", "ok null"},               {"100", "reader", "ok null"},
  };
  for (auto [percent, window, expected] : cases)
    EXPECT_EQ(o.answer("set_reader_window_opacity", std::string("{\"percent\":") + percent + "}", window), expected)
        << percent << " " << window;
  EXPECT_EQ(o.answer("show_reader_system_menu", "", "main"), "error \"窗口参数无效\"");
  EXPECT_EQ(o.answer("show_reader_system_menu", "", "reader"), "ok null");
  // Percent becomes an alpha of 0 to 255 with the fraction dropped: 25% is 63.75 and gives 63, 75%
  // is 191.25 and gives 191. The refused calls left no line in the log.
  EXPECT_EQ(o.windows.log, (std::vector<std::string>{"opacity reader 63", "opacity reader 191", "opacity reader 255",
                                                     "menu reader"}));
  EXPECT_EQ(o.answer("show_library_window", ""), "ok null");
  EXPECT_EQ(o.windows.log.back(), "show main");
  // With no window left at all, the command still answers "ok null".
  o.windows.windows.clear();
  EXPECT_EQ(o.answer("show_library_window", ""), "ok null");  // never fails
}

}  // namespace
}  // namespace brelm
