// Removing publications from the managed library and renaming them, end to end through the dispatcher: the rows,
// the managed folders, the deleted-publication history, the events, the sync wake-up and the claim refusals.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/library_commands_fixture.hpp"
#include "core/app_state.hpp"

namespace brelm {
namespace {

using test::quoted;

// Drives removal and renaming through the dispatcher and compares the answer with the rows, the
// files on disk, the events and the wake-up. A publication is claimed while it is changed, and one
// that is open in the reader cannot be claimed, so such a call is refused before it changes
// anything. Batch removal works through the ids in the order given, each on its own, so a failure
// keeps the earlier removals. The listing helpers read through list_publications, so they see what
// the window would see; the ids are joined with a space after each.
std::string listed_ids(test::LibraryCommands& lib) {
  std::string ids;
  const auto listed = boost::json::parse(lib.h.call("list_publications")->body);
  for (const auto& p : listed.as_array())
    ids += std::string(p.at("id").as_string()) + " ";
  return ids;
}

// Keeps a second book in the library to show that only the named one loses its rows and folder.
TEST(library_commands_removal, a_removed_publication_leaves_its_folder_and_rows_and_is_kept_in_the_history) {
  test::LibraryCommands lib;
  lib.add_book({"gone", "ebook", "Rain"});
  lib.add_book({"kept"});
  lib.add_shelf("s");
  lib.add_membership("gone", "s");
  ASSERT_TRUE(std::filesystem::exists(lib.folder_of("gone") / "source.epub"));

  EXPECT_EQ(lib.answer("remove_publication", "{\"publicationId\":\"gone\"}"), "ok null");
  EXPECT_EQ(listed_ids(lib), "kept ");
  EXPECT_FALSE(std::filesystem::exists(lib.folder_of("gone")));
  EXPECT_TRUE(std::filesystem::exists(lib.folder_of("kept") / "source.epub"));
  // Counts without a filter on is_deleted, so the membership row must be really gone and not just
  // marked.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication_shelf"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM asset WHERE id='asset-gone'"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM reader_deleted_publication_history"), 1);
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"gone\""}));
  EXPECT_TRUE(lib.woken());
  // An empty set means the claim was given back; an id left here would still count as being
  // modified.
  EXPECT_TRUE(lib.state.modifying_publications->lock()->empty());
}

TEST(library_commands_removal, a_missing_folder_is_no_error_and_a_shared_file_stays_for_its_other_publication) {
  test::LibraryCommands lib;
  // The last argument keeps the file from being written, so the rows point to a folder that does
  // not exist.
  lib.add_book({"by-hand", "ebook", "T", std::nullopt, false});
  lib.add_book({"first", "ebook", "T", "shared"});
  lib.add_book({"second", "ebook", "T", "shared"});

  EXPECT_EQ(lib.answer("remove_publication", "{\"publicationId\":\"by-hand\"}"), "ok null");
  EXPECT_EQ(lib.answer("remove_publication", "{\"publicationId\":\"first\"}"), "ok null");
  // The second publication still refers to asset-shared, so removing the first may take neither
  // the file nor the asset row.
  EXPECT_TRUE(std::filesystem::exists(lib.folder_of("shared") / "source.epub"));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM asset WHERE id='asset-shared'"), 1);
  EXPECT_EQ(lib.answer("remove_publication", "{\"publicationId\":\"second\"}"), "ok null");
  // The last publication using the asset is gone, and now the folder goes too.
  EXPECT_FALSE(std::filesystem::exists(lib.folder_of("shared")));
  EXPECT_EQ(listed_ids(lib), "");
  EXPECT_EQ(lib.invalidated().size(), 3u);
}

TEST(library_commands_removal, a_publication_open_in_the_reader_is_refused_and_nothing_is_removed) {
  test::LibraryCommands lib;
  lib.add_book({"a"});
  lib.add_book({"open"});
  *lib.state.current_reader_publication->lock() = "open";
  const std::string refused = std::string("error \"") + CLAIM_IN_USE + "\"";
  EXPECT_EQ(lib.answer("remove_publication", "{\"publicationId\":\"open\"}"), refused);
  // The free publication a comes first in the list and still survives, so the whole batch is
  // claimed before the first removal.
  EXPECT_EQ(lib.answer("remove_publications", "{\"publicationIds\":[\"a\",\"open\"]}"), refused);
  EXPECT_EQ(listed_ids(lib), "a open ");
  EXPECT_TRUE(std::filesystem::exists(lib.folder_of("open") / "source.epub"));
  EXPECT_TRUE(lib.invalidated().empty());
  EXPECT_FALSE(lib.woken());
  // The claim on a must also be released when the claim on open fails, or a would stay blocked.
  EXPECT_TRUE(lib.state.modifying_publications->lock()->empty());
}

// A trigger makes the database reject the deletion of two, which places the failure in the middle
// of the batch.
TEST(library_commands_removal, a_batch_stops_at_its_first_failure_and_keeps_what_it_removed) {
  test::LibraryCommands lib;
  for (const char* id : {"one", "two", "three"}) lib.add_book({id});
  // A real database refusal for the second publication only.
  lib.exec("CREATE TRIGGER refuse_two BEFORE DELETE ON publication WHEN OLD.id = 'two' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

  const std::string answer = lib.answer("remove_publications", "{\"publicationIds\":[\"one\",\"two\",\"three\"]}");
  // The answer has a fixed opening followed by the database's own message, so the two parts are
  // checked separately.
  EXPECT_EQ(answer.rfind("error \"数据库操作失败：", 0), 0u) << answer;
  EXPECT_NE(answer.find("refused by test"), std::string::npos) << answer;
  // Both two, which failed, and three, which was never reached, are still there.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication WHERE id IN ('two','three')"), 2);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication WHERE id='one'"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM reader_deleted_publication_history"), 1);  // two's snapshot rolled back
  EXPECT_TRUE(std::filesystem::exists(lib.folder_of("two") / "source.epub"));
  // The event for one has been sent although the batch as a whole answers with an error.
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"one\""}));
  // A batch that ends in an error does not wake the sync loop, even with one publication removed.
  EXPECT_FALSE(lib.woken());

  lib.exec("DROP TRIGGER refuse_two");
  // Given in reverse, so the events below prove that the order of the request is followed and not
  // that of the table.
  EXPECT_EQ(lib.answer("remove_publications", "{\"publicationIds\":[\"three\",\"two\"]}"), "ok null");
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"one\"", "\"three\"", "\"two\""}));
  EXPECT_TRUE(lib.woken());
  EXPECT_EQ(listed_ids(lib), "");
}

// A null pointer leaves the key out, while a blank string is still sent. The tests need both forms
// to tell an absent value from a blank one.
std::string metadata_args(const std::string& id, const char* title, const char* author) {
  std::string args = "{\"publicationId\":" + quoted(id);
  if (title) args += ",\"userTitle\":" + quoted(title);
  if (author) args += ",\"userAuthor\":" + quoted(author);
  return args + "}";
}

// The author is serialised as JSON and keeps its quotes, so a null author could not be mistaken
// for text.
std::string listed_title_and_author(test::LibraryCommands& lib) {
  auto p = boost::json::parse(lib.h.call("list_publications")->body).at(0);
  return std::string(p.at("title").as_string()) + " / " + boost::json::serialize(p.at("author"));
}

TEST(library_commands_metadata, user_titles_are_trimmed_limited_and_cleared_by_blanks) {
  test::LibraryCommands lib;
  lib.add_book({"p", "ebook", "Imported"});
  const std::string limit(300, 'x');

  // The title is 303 characters with its three spaces and 300 without them, so it is accepted only
  // if trimming comes before the length check.
  EXPECT_EQ(lib.answer("update_publication_metadata", metadata_args("p", ("  " + limit + " ").c_str(), " Me ")),
            "ok null");
  EXPECT_EQ(listed_title_and_author(lib), limit + " / \"Me\"");
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"p\""}));
  EXPECT_TRUE(lib.woken());

  // 301 characters of which the last is not blank; counted in characters, not bytes.
  EXPECT_EQ(lib.answer("update_publication_metadata", metadata_args("p", (limit + "y").c_str(), nullptr)),
            "error \"书名或作者超过允许长度\"");
  // 300 of these characters take 900 bytes in UTF-8, so a limit counted in bytes would refuse the
  // title.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "书";
  EXPECT_EQ(lib.answer("update_publication_metadata", metadata_args("p", wide.c_str(), nullptr)), "ok null");
  // The author was left out of this call, which clears the earlier Me and lets the imported Author
  // show again.
  EXPECT_EQ(listed_title_and_author(lib), wide + " / \"Author\"");

  EXPECT_EQ(lib.answer("update_publication_metadata", metadata_args("p", " \t", nullptr)), "ok null");
  EXPECT_EQ(listed_title_and_author(lib), "Imported / \"Author\"");
  // A blank title is stored as NULL and not as empty text, and the imported title takes its place.
  EXPECT_EQ(lib.text("SELECT user_title FROM publication"), "<null>");
}

TEST(library_commands_metadata, an_unknown_or_open_publication_is_refused) {
  test::LibraryCommands lib;
  lib.add_book({"open"});
  EXPECT_EQ(lib.answer("update_publication_metadata", metadata_args("nobody", "T", nullptr)),
            "error \"阅读内容不存在\"");
  *lib.state.current_reader_publication->lock() = "open";
  EXPECT_EQ(lib.answer("update_publication_metadata", metadata_args("open", "T", nullptr)),
            std::string("error \"") + CLAIM_IN_USE + "\"");
  // Neither refusal may have stored the title T.
  EXPECT_EQ(lib.text("SELECT user_title FROM publication"), "<null>");
  EXPECT_TRUE(lib.invalidated().empty());
  EXPECT_FALSE(lib.woken());
  // A title that is a number is refused while the arguments are read; only the error prefix is
  // compared, not its wording.
  EXPECT_EQ(lib.answer("update_publication_metadata", "{\"publicationId\":\"open\",\"userTitle\":3}").rfind("error", 0),
            0u);
}

}  // namespace
}  // namespace brelm
