// Statistics queries: one statement each over the whole table, no parameters, no writes.
#include "db/reading_statistics.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

// Counts are never negative in the schema, but a row applied from another device's data is read defensively.
std::uint64_t count(const Row& r, int column) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(r.integer(column), 0));
}

}  // namespace

LibraryResult<std::vector<ReadingStatistic>> query_reading_statistics(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  const auto& root = state.data_root;
  return db->query_rows(
      "SELECT s.publication_id, s.publication_type, s.format, s.title, s.author, s.total_seconds, s.session_count, "
      "s.first_read_at, s.last_read_at, s.cover_relative_path, "
      "EXISTS (SELECT 1 FROM publication p WHERE p.id = s.publication_id) "
      "FROM reading_statistic s ORDER BY s.last_read_at DESC",
      [&root](const Row& r) {
        ReadingStatistic s;
        s.publication_id = r.text(0);
        s.publication_type = r.text(1);
        s.format = r.text(2);
        s.title = r.text(3);
        s.author = r.text(4);
        s.total_seconds = count(r, 5);
        s.session_count = count(r, 6);
        s.first_read_at = r.text(7);
        s.last_read_at = r.text(8);
        // A stored path that would leave the data root is never handed out; it reads as no cover.
        if (auto cover = r.optional_text(9)) s.cover_path = join_data_root(root, *cover);
        s.in_library = r.integer(10) != 0;
        return s;
      });
}

LibraryResult<std::vector<ReadingActivity>> query_activity_days(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_rows(
      "SELECT publication_id, activity_date, total_seconds, session_count FROM reading_activity_day "
      "ORDER BY activity_date, publication_id",
      [](const Row& r) { return ReadingActivity{r.text(0), r.text(1), count(r, 2), count(r, 3)}; });
}

}  // namespace brelm
