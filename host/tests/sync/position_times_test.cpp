// Two devices read one book during an outage; back online, this device's push is refused as a conflict. The
// positions keep the times the reader reached them, so the later reading wins, and one change of place makes one
// mutation: an unmoved place saved again records nothing, and a resolution never resends what is on its way or
// already on the server. Real SQLite file, the real progress save, push answers and conflict pass.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "commands/reading_commands.hpp"
#include "db/reading_progress.hpp"
#include "sync/conflict_auto_resolution.hpp"
#include "sync/conflict_resolution.hpp"
#include "sync/push_results.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

std::string chapter(int n) {
  const std::string number = std::to_string(n);
  return "{\"href\":\"ch" + number + ".xhtml\",\"cfi\":\"epubcfi(/6/" + std::to_string(2 * n) +
         "!/4/2)\",\"progression\":0.5}";
}

class sync_position_times : public test::SyncStoreTest {
 protected:
  void SetUp() override {
    add_account("acct", true);
    add_publication("p1");
    bind("acct", "c1", "p1");
  }
  void save(int chapter_number, double progression, const std::string& at) {
    auto saved = upsert_reading_progress(database_path(), SaveProgressInput{"p1", chapter(chapter_number), progression},
                                         at, normalize_progress_locator);
    ASSERT_TRUE(saved) << saved.error().detail();
  }
  std::vector<std::string> progress_events() {
    std::vector<std::string> ids;
    auto c = db();
    auto rows = c.query_rows(
        "SELECT event_id || ' ' || status FROM reader_sync_outbox WHERE entity_type = 'reading_progress' "
        "ORDER BY device_sequence",
        [](const Row& r) { return r.text(0); });
    EXPECT_TRUE(rows);
    return rows ? *rows : ids;
  }
  std::string latest_event() {
    return text("SELECT event_id FROM reader_sync_outbox WHERE entity_type = 'reading_progress' "
                "ORDER BY device_sequence DESC LIMIT 1");
  }
  void answer(MutationResult result) {
    auto applied = apply_push_results(state(), "acct", {std::move(result)}, {});
    ASSERT_TRUE(applied) << applied.error().detail();
  }
  // The other device's reading, further on and 12 s later, which the server already holds at version 2.
  void refused_by_the_other_devices_reading() {
    MutationResult refused;
    refused.event_id = latest_event();
    refused.status = "CONFLICT";
    refused.entity_version = 2;
    refused.server_seq = 5;
    refused.conflict = boost::json::parse(R"({"locator":)" + chapter(11) +
                                          R"(,"progression":0.75,"occurredAt":"2026-12-19T14:50:32Z","version":2})");
    answer(std::move(refused));
  }
  void accepted(std::int64_t version) {
    MutationResult applied;
    applied.event_id = latest_event();
    applied.status = "APPLIED";
    applied.entity_version = version;
    applied.server_seq = version + 4;
    applied.snapshot = boost::json::parse(R"({"locator":)" + text("SELECT locator_json FROM reading_progress") +
                                          R"(,"progression":)" + text("SELECT progression FROM reading_progress") +
                                          R"(,"occurredAt":")" + text("SELECT updated_at FROM reading_progress") +
                                          R"("})");
    answer(std::move(applied));
  }
  void settle() {
    auto settled = auto_resolve_sync_conflicts(state(), "acct");
    ASSERT_TRUE(settled) << settled.error().detail();
  }
  void open_in_reader(std::optional<std::string> id) { *state().current_reader_publication->lock() = std::move(id); }
  std::string pending_conflicts() {
    return std::to_string(count("SELECT COUNT(*) FROM reader_sync_conflict WHERE status = 'PENDING'"));
  }
};

TEST_F(sync_position_times, an_unmoved_place_saved_again_keeps_its_time_and_the_later_reading_wins) {
  save(7, 0.5, "2026-12-19T14:50:20Z");
  ASSERT_EQ(progress_events().size(), 1u);
  refused_by_the_other_devices_reading();
  ASSERT_EQ(pending_conflicts(), "1");

  // The open reader re-lays the book out and reports the same place with a recounted progression, a minute later.
  save(7, 0.52, "2026-12-19T14:51:45Z");
  EXPECT_EQ(text("SELECT updated_at FROM reading_progress"), "2026-12-19T14:50:20+00:00");
  EXPECT_EQ(progress_events().size(), 1u) << "no second mutation for a place that did not move";

  // While the book is open the cloud's reading waits; nothing is sent meanwhile.
  open_in_reader("p1");
  settle();
  EXPECT_EQ(pending_conflicts(), "1");
  EXPECT_EQ(progress_events().size(), 1u);

  open_in_reader(std::nullopt);
  settle();
  EXPECT_EQ(pending_conflicts(), "0");
  EXPECT_EQ(text("SELECT json_extract(locator_json, '$.href') FROM reading_progress"), "ch11.xhtml");
  EXPECT_EQ(progress_events().size(), 1u);
}

TEST_F(sync_position_times, a_resolution_never_resends_a_position_on_its_way_or_already_on_the_server) {
  save(7, 0.5, "2026-12-19T14:50:20Z");
  refused_by_the_other_devices_reading();
  // The reader really reads on, later than the other device: a second change, a second mutation.
  save(8, 0.55, "2026-12-19T14:51:45Z");
  ASSERT_EQ(progress_events().size(), 2u);

  // Queued, then frozen into its push form (in flight): both wait, whatever the resolution.
  settle();
  exec("UPDATE reader_sync_outbox SET prepared_mutation_json = '{}' WHERE event_id = '" + latest_event() + "'");
  settle();
  const std::string conflict = text("SELECT conflict_id FROM reader_sync_conflict");
  for (const char* resolution : {"LOCAL", "REMOTE"}) {
    auto refused = resolve_progress_conflict(state(), "acct", conflict, resolution);
    ASSERT_FALSE(refused) << resolution;
    EXPECT_EQ(library_error_message(refused.error()), "SYNC_PENDING_BEFORE_RESOLUTION");
  }
  EXPECT_EQ(pending_conflicts(), "1");
  EXPECT_EQ(progress_events().size(), 2u);

  // The server takes it; the local reading is the later one, and the server holds it already: the conflict
  // closes without a third mutation.
  accepted(3);
  settle();
  EXPECT_EQ(pending_conflicts(), "0");
  EXPECT_EQ(text("SELECT json_extract(locator_json, '$.href') FROM reading_progress"), "ch8.xhtml");
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.substr(e.size() - 4), " ACK");
}

TEST_F(sync_position_times, keeping_the_local_place_sends_it_once_when_the_server_does_not_hold_it) {
  save(12, 0.8, "2026-12-19T14:52:00Z");
  refused_by_the_other_devices_reading();
  settle();  // the local reading is later: kept and sent again, once
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(text("SELECT resolution_event_id FROM reader_sync_conflict"), latest_event());
  settle();
  EXPECT_EQ(progress_events().size(), 2u) << "the resolution's own event is on its way";
  accepted(3);
  settle();
  EXPECT_EQ(pending_conflicts(), "0");
  EXPECT_EQ(progress_events().size(), 2u);
}

}  // namespace
}  // namespace brelm
