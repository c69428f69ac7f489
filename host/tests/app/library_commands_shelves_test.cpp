// The shelf commands end to end through the dispatcher on a real, migrated library: what is stored, what the windows
// are told, when the sync loop is woken, and every refusal the shelf dialog and the side rail can meet.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/library_commands_fixture.hpp"
#include "core/app_state.hpp"

namespace brelm {
namespace {

using test::quoted;

// Checks the shelf commands by their answers, the shelf and membership rows, the events sent to
// the windows and the wake-up of the sync loop. Changing or deleting a shelf names its live
// members in the events, while creating one sends none. Commands that change a publication's
// memberships first claim that publication and are refused while it is open in the reader. Deleted
// shelves and memberships stay as marked rows, so many queries here filter on is_deleted. A
// wake-up check also clears it, so its place between the calls matters.
std::string shelf_args(const std::string& name, const std::string& type, const std::string& icon,
                       const std::string& color) {
  return "{\"name\":" + quoted(name) + ",\"publicationType\":" + quoted(type) + ",\"icon\":" + quoted(icon) +
         ",\"color\":" + quoted(color) + "}";
}

// Creates a shelf through the command and returns its id.
std::string create(test::LibraryCommands& lib, const std::string& name, const std::string& type) {
  // The icon and colour are fixed values that the command accepts, so the tests using this helper
  // vary just the name and type.
  auto reply = lib.h.call("create_shelf", shelf_args(name, type, "books", "#5F8F7F"));
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded here and an empty id is returned.
  EXPECT_TRUE(reply && reply->ok) << (reply ? reply->body : "");
  if (!reply || !reply->ok) return "";
  return std::string(boost::json::parse(reply->body).at("id").as_string());
}

// Creates two ebook shelves and then a comic shelf, so the listing order differs from the order of
// creation.
TEST(library_commands_shelves, created_shelves_are_trimmed_ordered_per_type_and_listed_comics_first) {
  test::LibraryCommands lib;
  EXPECT_EQ(lib.answer("list_shelves"), "ok []");

  auto reply = lib.h.call("create_shelf", shelf_args("  Sci-fi \t", "ebook", "sparkles", "#6F9B66"));
  ASSERT_TRUE(reply && reply->ok) << reply->body;
  auto shelf = boost::json::parse(reply->body).as_object();
  EXPECT_EQ(shelf.at("name"), "Sci-fi");
  EXPECT_EQ(shelf.at("icon"), "sparkles");
  EXPECT_EQ(shelf.at("color"), "#6F9B66");
  EXPECT_EQ(shelf.at("publicationType"), "ebook");
  // Both times come from the same moment, so a new shelf does not look edited.
  EXPECT_EQ(shelf.at("createdAt"), shelf.at("updatedAt"));
  EXPECT_TRUE(lib.woken());
  EXPECT_TRUE(lib.h.events.events().empty());  // a new shelf holds nothing the windows show

  const std::string second_book = create(lib, "History", "ebook");
  const std::string first_comic = create(lib, "Manga", "comic");
  // Positions start at 0 for each type: Sci-fi has 0 and History gets 1, while Manga, the first
  // comic shelf, starts again at 0.
  EXPECT_EQ(lib.count("SELECT sort_order FROM shelf WHERE id='" + second_book + "'"), 1);
  EXPECT_EQ(lib.count("SELECT sort_order FROM shelf WHERE id='" + first_comic + "'"), 0);

  auto listed = boost::json::parse(lib.h.call("list_shelves")->body).as_array();
  ASSERT_EQ(listed.size(), 3u);
  // Manga was created last but comes first because of its type; the two ebook shelves follow in
  // their sort order.
  EXPECT_EQ(listed[0].at("name"), "Manga");
  EXPECT_EQ(listed[1].at("name"), "Sci-fi");
  EXPECT_EQ(listed[2].at("name"), "History");
}

// Reads the same five shelves whole and in pages, and expects the same sequence from both.
TEST(library_commands_shelves, the_listing_comes_in_pages_in_the_same_order_and_a_bad_page_is_refused) {
  test::LibraryCommands lib;
  for (const char* name : {"A", "B", "C", "D", "E"}) create(lib, name, "ebook");
  const auto whole = boost::json::parse(lib.h.call("list_shelves")->body).as_array();
  ASSERT_EQ(whole.size(), 5u);
  boost::json::array paged;
  // Offsets 0, 2 and 4 give pages of 2, 2 and 1 shelves, and the short page ends the loop. With an
  // even number of shelves, an empty page would end it.
  for (int offset = 0;; offset += 2) {
    auto reply = lib.h.call("list_shelves", "{\"offset\":" + std::to_string(offset) + ",\"limit\":2}");
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "");
    const auto page = boost::json::parse(reply->body).as_array();
    for (const auto& shelf : page) paged.push_back(shelf);
    if (page.size() < 2) break;
  }
  // Comparing the full objects in order catches a shelf that is skipped or repeated at a page
  // border as well as a changed field.
  EXPECT_EQ(paged, whole);
  // A limit may come without an offset, but the list below shows that an offset without a limit is
  // refused.
  EXPECT_EQ(boost::json::parse(lib.h.call("list_shelves", R"({"limit":3})")->body).as_array().size(), 3u);
  // Also refused are a limit of zero, a negative offset, a limit given as text and one with a
  // fraction.
  for (const char* bad : {R"({"limit":0})", R"({"offset":-1,"limit":2})", R"({"offset":1})", R"({"limit":"2"})",
                          R"({"limit":1.5})"}) {
    EXPECT_EQ(lib.answer("list_shelves", bad), "error \"SHELF_PAGE_INVALID\"") << bad;
  }
}

TEST(library_commands_shelves, invalid_fields_are_refused_and_nothing_is_stored) {
  test::LibraryCommands lib;
  // Each case has one bad or absent field and is otherwise valid, so the expected error can come
  // from that field alone. The ideographic space counts as blank, and type, icon and colour must
  // match exactly: book is neither a type nor an icon, and the colour in lower case is refused.
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {shelf_args(" \u3000 ", "ebook", "books", "#5F8F7F"), "\"分类名称不能为空\""},
      {shelf_args("A", "book", "books", "#5F8F7F"), "\"分类类型无效\""},
      {shelf_args("A", "ebook", "book", "#5F8F7F"), "\"分类图标或颜色无效\""},
      {shelf_args("A", "ebook", "books", "#5f8f7f"), "\"分类图标或颜色无效\""},
      {"{\"name\":\"A\",\"publicationType\":\"ebook\",\"icon\":\"books\"}",
       "\"command create_shelf missing required key color\""},
  };
  for (const auto& c : cases) EXPECT_EQ(lib.answer("create_shelf", c.args), "error " + c.error) << c.args;
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM shelf"), 0);
  EXPECT_FALSE(lib.woken());

  // Creating this shelf wakes the sync loop. That wake-up is discarded next, so the check at the
  // end speaks only for the refused updates.
  const std::string id = create(lib, "A", "ebook");
  (void)lib.woken();
  EXPECT_EQ(lib.answer("update_shelf", "{\"shelfId\":" + quoted(id) +
                                           ",\"name\":\"B\",\"icon\":\"Books\",\"color\":\"#5F8F7F\"}"),
            "error \"分类图标或颜色无效\"");
  EXPECT_EQ(lib.answer("update_shelf", "{\"shelfId\":" + quoted(id) +
                                           ",\"name\":\"\",\"icon\":\"books\",\"color\":\"#5F8F7F\"}"),
            "error \"分类名称不能为空\"");
  // The first refused update carried the valid name B, so the old name shows that nothing was
  // stored in part.
  EXPECT_EQ(lib.text("SELECT name FROM shelf"), "A");
  EXPECT_FALSE(lib.woken());
}

// Shelf s gets four members, one of them marked as deleted, and a second shelf must stay untouched
// throughout.
TEST(library_commands_shelves, renaming_names_each_live_member_and_deleting_keeps_the_publications) {
  test::LibraryCommands lib;
  for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) lib.add_book({id});
  lib.add_shelf("s");
  lib.add_shelf("other");
  // The memberships are dated so that p2 precedes p1, which makes the order of joining differ from
  // the order of the ids.
  lib.add_membership("p2", "s", "2026-01-02T00:00:00+00:00");
  lib.add_membership("p1", "s", "2026-01-03T00:00:00+00:00");
  lib.add_membership("p3", "s", "2026-01-04T00:00:00+00:00");
  lib.add_membership("p4", "s", "2026-01-05T00:00:00+00:00");
  lib.add_membership("p5", "other");
  // p4 keeps its row but is no longer a live member, so no event may name it.
  lib.exec("UPDATE publication_shelf SET is_deleted=1 WHERE publication_id='p4'");

  EXPECT_EQ(lib.answer("update_shelf", "{\"shelfId\":\"s\",\"name\":\" Loved \",\"icon\":\"heart\","
                                       "\"color\":\"#D47763\"}"),
            "ok null");
  // Events follow the membership dates: p2, p1, p3. p4 is left out as deleted and p5 because it is
  // on the other shelf.
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"p2\"", "\"p1\"", "\"p3\""}));
  EXPECT_TRUE(lib.woken());
  EXPECT_EQ(lib.text("SELECT name || ' ' || icon || ' ' || color FROM shelf WHERE id='s'"), "Loved heart #D47763");

  // An unknown shelf is no error and names nobody.
  EXPECT_EQ(lib.answer("update_shelf", "{\"shelfId\":\"nope\",\"name\":\"X\",\"icon\":\"heart\","
                                       "\"color\":\"#D47763\"}"),
            "ok null");
  // The count stays at three, so the unknown shelf added no event.
  EXPECT_EQ(lib.invalidated().size(), 3u);

  EXPECT_EQ(lib.answer("delete_shelf", "{\"shelfId\":\"s\"}"), "ok null");
  // The list holds the three events of the update followed by the same three for the deletion.
  EXPECT_EQ(lib.invalidated(),
            (std::vector<std::string>{"\"p2\"", "\"p1\"", "\"p3\"", "\"p2\"", "\"p1\"", "\"p3\""}));
  EXPECT_TRUE(lib.woken());
  auto shelves = boost::json::parse(lib.h.call("list_shelves")->body).as_array();
  ASSERT_EQ(shelves.size(), 1u);
  EXPECT_EQ(shelves[0].at("id"), "other");
  // Deleting the shelf ends the memberships but removes none of the five books.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication"), 5);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication_shelf WHERE shelf_id='s' AND is_deleted=0"), 0);
  const auto publications = boost::json::parse(lib.h.call("list_publications")->body);
  for (const auto& p : publications.as_array()) {
    const auto& ids = p.at("shelfIds").as_array();
    // Only p5 still has a shelf, since it was in other. The listing must not report the ended
    // memberships of the rest.
    EXPECT_EQ(ids.size(), p.at("id") == "p5" ? 1u : 0u) << p;
  }

  // Deleting again: nobody is a member any more.
  EXPECT_EQ(lib.answer("delete_shelf", "{\"shelfId\":\"s\"}"), "ok null");
  // The first deletion ended the memberships, so the repeat finds nobody to name and the total
  // stays at six.
  EXPECT_EQ(lib.invalidated().size(), 6u);
}

TEST(library_commands_shelves, a_publication_joins_only_a_live_shelf_of_its_own_type) {
  test::LibraryCommands lib;
  lib.add_book({"book"});
  lib.add_book({"comic", "comic"});
  lib.add_shelf("ebooks");
  // Stored as already deleted, to show that an existing row is not enough to join a shelf.
  lib.add_shelf("gone", "ebook", true);
  auto add = [&](const std::string& publication, const std::string& shelf) {
    return lib.answer("add_publication_to_shelf",
                      "{\"publicationId\":" + quoted(publication) + ",\"shelfId\":" + quoted(shelf) + "}");
  };
  // The pairs are a type mismatch, a deleted shelf, an unknown shelf and an unknown publication.
  // All four give the same error text, so the caller cannot tell them apart by it.
  for (const auto& [publication, shelf] : std::vector<std::pair<std::string, std::string>>{
           {"comic", "ebooks"}, {"book", "gone"}, {"book", "missing"}, {"missing", "ebooks"}}) {
    EXPECT_EQ(add(publication, shelf), "error \"不能把书籍与漫画放入同一个分类\"") << publication << " " << shelf;
  }
  EXPECT_TRUE(lib.invalidated().empty());
  EXPECT_FALSE(lib.woken());

  EXPECT_EQ(add("book", "ebooks"), "ok null");
  // Adding a book that is already a member succeeds and must not create a second row.
  EXPECT_EQ(add("book", "ebooks"), "ok null");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication_shelf"), 1);
  // The version remains 1 after the repeat, so an unchanged membership is not presented as a new
  // change to sync.
  EXPECT_EQ(lib.count("SELECT sync_version FROM publication_shelf"), 1) << "the second press changes nothing";
  // The repeat still sends its event, although the row did not change.
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"book\"", "\"book\""}));
  EXPECT_TRUE(lib.woken());
  EXPECT_FALSE(lib.state.modifying_publications->lock()->contains("book"));  // the claim is released
}

// Publication a starts on both shelves, so a move has to end one membership and not merely add
// another.
TEST(library_commands_shelves, moves_replace_every_membership_and_a_batch_moves_all_or_none) {
  test::LibraryCommands lib;
  for (const char* id : {"a", "b", "c"}) lib.add_book({id});
  lib.add_book({"comic", "comic"});
  lib.add_shelf("s1");
  lib.add_shelf("s2");
  lib.add_membership("a", "s1");
  lib.add_membership("a", "s2");

  EXPECT_EQ(lib.answer("move_publication_to_shelf", "{\"publicationId\":\"a\",\"shelfId\":\"s2\"}"), "ok null");
  // Only live rows are joined, so the result s2 means that the membership in s1 has ended and the
  // one in s2 is live.
  EXPECT_EQ(lib.text("SELECT group_concat(shelf_id) FROM publication_shelf WHERE publication_id='a' AND is_deleted=0"),
            "s2");
  // A null shelf takes the publication off its shelves without putting it on another.
  EXPECT_EQ(lib.answer("move_publication_to_shelf", "{\"publicationId\":\"a\",\"shelfId\":null}"), "ok null");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication_shelf WHERE is_deleted=0"), 0);
  EXPECT_EQ(lib.answer("move_publication_to_shelf", "{\"publicationId\":\"a\"}"), "ok null");  // absent is null
  // Each of the three moves sends one event, including the last, which had no live membership left
  // to end.
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"a\"", "\"a\"", "\"a\""}));
  (void)lib.woken();

  // The comic in the middle fails the check: nobody moves and nobody is named.
  EXPECT_EQ(lib.answer("move_publications_to_shelf", "{\"publicationIds\":[\"b\",\"comic\",\"c\"],\"shelfId\":\"s1\"}"),
            "error \"不能把书籍与漫画放入同一个分类\"");
  // Even b, which stands before the comic in the list, has not been moved, so the batch takes
  // effect as a whole or not at all.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication_shelf WHERE is_deleted=0"), 0);
  EXPECT_EQ(lib.invalidated().size(), 3u);
  EXPECT_FALSE(lib.woken());

  // The ids are given as c before b to show below that the events keep the order of the request.
  EXPECT_EQ(lib.answer("move_publications_to_shelf", "{\"publicationIds\":[\"c\",\"b\"],\"shelfId\":\"s1\"}"),
            "ok null");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication_shelf WHERE shelf_id='s1' AND is_deleted=0"), 2);
  auto events = lib.invalidated();
  // Skips the three events of the single moves earlier in this test.
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()), (std::vector<std::string>{"\"c\"", "\"b\""}));
  EXPECT_TRUE(lib.woken());
  // A single string where the list of ids belongs is refused as an argument; only the error prefix
  // is compared.
  EXPECT_EQ(lib.answer("move_publications_to_shelf", "{\"publicationIds\":\"c\",\"shelfId\":null}").rfind("error", 0),
            0u);
}

// The open publication is set directly in the shared state, which stands in for a reader window.
TEST(library_commands_shelves, membership_changes_of_a_publication_open_in_the_reader_are_refused) {
  test::LibraryCommands lib;
  lib.add_book({"open"});
  lib.add_book({"other"});
  lib.add_shelf("s");
  *lib.state.current_reader_publication->lock() = "open";
  const std::string refused = std::string("error \"") + CLAIM_IN_USE + "\"";
  EXPECT_EQ(lib.answer("add_publication_to_shelf", "{\"publicationId\":\"open\",\"shelfId\":\"s\"}"), refused);
  EXPECT_EQ(lib.answer("move_publication_to_shelf", "{\"publicationId\":\"open\",\"shelfId\":\"s\"}"), refused);
  // The publication other is free and comes first, but the open one refuses the batch, so neither
  // gets a membership row.
  EXPECT_EQ(lib.answer("move_publications_to_shelf", "{\"publicationIds\":[\"other\",\"open\"],\"shelfId\":\"s\"}"),
            refused);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication_shelf"), 0);
  EXPECT_TRUE(lib.invalidated().empty());
  EXPECT_FALSE(lib.woken());
  // No claim may be left over, including one taken on other before the batch was refused.
  EXPECT_TRUE(lib.state.modifying_publications->lock()->empty());

  // Shelf restyling takes no claim: the open publication is still named.
  lib.add_membership("open", "s");
  EXPECT_EQ(lib.answer("update_shelf", "{\"shelfId\":\"s\",\"name\":\"N\",\"icon\":\"star\",\"color\":\"#B18A55\"}"),
            "ok null");
  // Exactly one event also confirms that the refused calls before it sent none.
  EXPECT_EQ(lib.invalidated(), (std::vector<std::string>{"\"open\""}));
}

}  // namespace
}  // namespace brelm
