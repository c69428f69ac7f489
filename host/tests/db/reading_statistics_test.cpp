// Statistics and daily activity lists: empty tables, removed publications, cover paths, negative counts and order.
#include <gtest/gtest.h>

#include "db/reading_statistics.hpp"
#include "db/reading_time.hpp"
#include "reading_data_fixture.hpp"

namespace brelm {
namespace {

// Checks query_reading_statistics and query_activity_days against rows placed by plain SQL and,
// for one publication, by a real record_reading_session call. Direct inserts set up states such as
// a statistics row whose publication is not in the library. The expected list positions follow
// last_read_at, newest first, for lifetime rows, and the date and then the publication id for
// days.
class db_statistics : public ::testing::Test, protected test::ReadingDataFixture {};

TEST_F(db_statistics, empty_tables_give_empty_lists) {
  EXPECT_TRUE(query_reading_statistics(state()).value().empty());
  EXPECT_TRUE(query_activity_days(state()).value().empty());
}

TEST_F(db_statistics, lifetime_rows_list_newest_first_and_outlive_their_publication) {
  add_publication("kept", "comic", "CBZ", "Kept");
  // The cover file has to exist before the session is recorded, because recording copies it. The
  // list then gives the copy under reading-statistics/covers and not the library path set here.
  test::write_file(state().data_root / "library/kept/cover.png", "png");
  {
    auto connection = db();
    test::exec(connection, "UPDATE publication SET cover_relative_path = 'library/kept/cover.png' WHERE id = 'kept'");
  }
  ASSERT_TRUE(record_reading_session(state(), {"kept", 120, true, "2024-05-02"}, std::nullopt,
                                     std::string("2024-05-02T10:00:00Z")));
  {
    auto connection = db();
    // "kept" is last read on 2 May 2024, so the June time puts "bare" before it and the April time
    // puts "removed" after it. Neither of these two ids has a publication row, which is what
    // in_library reports.
    test::exec(connection,
               "INSERT INTO reading_statistic (publication_id, publication_type, format, title, author, "
               "total_seconds, session_count, first_read_at, last_read_at, cover_relative_path) VALUES "
               "('removed', 'ebook', 'EPUB', 'Old Title', 'Old Author', 50, 2, '2024-01-01T00:00:00+00:00', "
               "'2024-04-01T00:00:00+00:00', 'reading-statistics/covers/removed.png'),"
               "('bare', 'ebook', 'PDF', 'Bare', '', 0, 0, '2023-01-01T00:00:00+00:00', "
               "'2024-06-01T00:00:00+00:00', NULL)");
  }
  auto list = query_reading_statistics(state()).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].publication_id, "bare");
  EXPECT_EQ(list[0].cover_path, std::nullopt);
  EXPECT_TRUE(list[0].in_library == false);

  EXPECT_EQ(list[1].publication_id, "kept");
  EXPECT_TRUE(list[1].in_library);
  EXPECT_EQ(list[1].publication_type, "comic");
  EXPECT_EQ(list[1].title, "Kept");
  EXPECT_EQ(list[1].total_seconds, 120u);
  EXPECT_EQ(list[1].session_count, 1u);
  EXPECT_EQ(list[1].first_read_at, "2024-05-02T10:00:00+00:00");
  EXPECT_EQ(list[1].cover_path, state().data_root / "reading-statistics/covers/kept.png");

  // Removed: the last title, author and cover copy stay, and the path is given although the file is gone.
  EXPECT_EQ(list[2].publication_id, "removed");
  EXPECT_FALSE(list[2].in_library);
  EXPECT_EQ(list[2].title, "Old Title");
  EXPECT_EQ(list[2].author, "Old Author");
  EXPECT_EQ(list[2].cover_path, state().data_root / "reading-statistics/covers/removed.png");
}

TEST_F(db_statistics, a_stored_cover_path_outside_the_data_root_reads_as_none) {
  auto connection = db();
  // One path climbs out with "..", the other is absolute, and joining an absolute path with
  // std::filesystem's operator/ would discard the data root altogether. The rows stay in the list
  // and lose only their cover. The times are mere words, so the list must not depend on parsing
  // them; "l2" sorts above "l1" as text.
  test::exec(connection, "INSERT INTO reading_statistic (publication_id, publication_type, format, title, "
                         "first_read_at, last_read_at, cover_relative_path) VALUES "
                         "('a', 'ebook', 'EPUB', 'A', 'f', 'l2', '../../etc/passwd'),"
                         "('b', 'ebook', 'EPUB', 'B', 'f', 'l1', '/etc/passwd')");
  auto list = query_reading_statistics(state()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cover_path, std::nullopt);
  EXPECT_EQ(list[1].cover_path, std::nullopt);
}

TEST_F(db_statistics, days_list_oldest_first_then_by_publication) {
  auto connection = db();
  // The rows go in out of order, and p0 has the latest date, so sorting by publication id first
  // would wrongly put it at the front. Rows with zero seconds or zero sessions are listed too.
  test::exec(connection, "INSERT INTO reading_activity_day VALUES ('p2', '2024-05-02', 30, 1), "
                         "('p1', '2024-05-02', 40, 0), ('p9', '2024-05-01', 5, 2), ('p0', '2024-05-03', 0, 1)");
  auto days = query_activity_days(state()).value();
  std::vector<std::string> order;
  for (const auto& d : days)
    order.push_back(d.activity_date + " " + d.publication_id + " " + std::to_string(d.total_seconds) + "/" +
                    std::to_string(d.session_count));
  EXPECT_EQ(order, (std::vector<std::string>{"2024-05-01 p9 5/2", "2024-05-02 p1 40/0", "2024-05-02 p2 30/1",
                                             "2024-05-03 p0 0/1"}));
}

}  // namespace
}  // namespace brelm
