// Batches of pending events for one push: size limits, send order, one event per entity, and the all-or-nothing
// freeze of a batch.
#include <gtest/gtest.h>

#include "core/library_error.hpp"
#include "push_test_support.hpp"
#include "sync/outbox_batches.hpp"

namespace brelm {
namespace {

// add_event fills in whatever a test does not name, so each row shows just the properties that
// matter to the case.
class sync_outbox_batches : public test::PushTest {
 protected:
  // This is more than a read: listing a batch also freezes the events it returns, so the order of
  // calls within a test matters.
  std::string ids(std::uint32_t limit) {
    auto batch = list_outbox_batch(state(), "acc", limit);
    EXPECT_TRUE(batch) << batch.error().detail();
    std::string out;
    if (batch)
      for (const auto& m : *batch) out += (out.empty() ? "" : " ") + m.event_id;
    return out;
  }
  // An event counts as frozen as soon as either prepared column is filled.
  std::int64_t frozen() {
    return count("SELECT count(*) FROM reader_sync_outbox WHERE prepared_payload_json IS NOT NULL "
                 "OR prepared_mutation_json IS NOT NULL");
  }
};

// With limit 0 nothing may be frozen either. A limit of 250 is cut to 100, and since listing
// leaves events pending, the later call with 3 starts again at e1 rather than at e101.
TEST_F(sync_outbox_batches, limits_cap_the_batch_at_one_hundred) {
  for (int i = 1; i <= 120; ++i) add_event({.id = "e" + std::to_string(i), .sequence = i, .entity_id = "s" + std::to_string(i)});
  EXPECT_EQ(ids(0), "");
  EXPECT_EQ(frozen(), 0);
  auto batch = list_outbox_batch(state(), "acc", 250);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 100u);
  EXPECT_EQ(batch->front().event_id, "e1");
  EXPECT_EQ(batch->back().event_id, "e100");
  EXPECT_EQ(ids(3), "e1 e2 e3");
}

// Events go by sequence first. later and earlier share sequence 3, so created_at decides, against
// the order of insertion. next has the same entity as done, but an acknowledged event no longer
// counts as that entity's first.
TEST_F(sync_outbox_batches, order_and_selection_of_events) {
  add_event({.id = "done", .sequence = 1, .entity_id = "a", .status = "ACK"});
  add_event({.id = "refused", .sequence = 2, .entity_id = "b", .status = "REJECTED"});
  add_event({.id = "later", .sequence = 3, .entity_id = "c", .created_at = "2025-01-02T00:00:00+00:00"});
  add_event({.id = "earlier", .sequence = 3, .entity_id = "d", .created_at = "2025-01-01T00:00:00+00:00"});
  add_event({.id = "foreign", .sequence = 4, .entity_id = "e", .account = "other"});
  add_event({.id = "next", .sequence = 5, .entity_id = "a"});
  // An event without an account: its LOCAL owner and LOCAL_PENDING status keep it out of the
  // account's batch.
  exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, entity_type, entity_id, operation, status, "
       "created_at) VALUES ('local', 'LOCAL', 'shelf', 'f', 'upsert', 'LOCAL_PENDING', 't')");
  EXPECT_EQ(ids(100), "earlier later next");
}

// e3 is the second event of s1 and ends the batch there. e4 is not pulled forward although its
// entity is free, which keeps the send order intact, and just e1 and e2 are frozen.
TEST_F(sync_outbox_batches, a_batch_stops_before_a_second_event_of_an_entity) {
  add_event({.id = "e1", .sequence = 1, .entity_id = "s1"});
  add_event({.id = "e2", .sequence = 2, .entity_id = "s2"});
  add_event({.id = "e3", .sequence = 3, .entity_id = "s1"});
  add_event({.id = "e4", .sequence = 4, .entity_id = "s4"});
  EXPECT_EQ(ids(100), "e1 e2");
  EXPECT_EQ(frozen(), 2);
}

// An event that can never be prepared (here: a publication without a cloud binding) is set aside, so it cannot
// hold back every later batch; the others go out.
TEST_F(sync_outbox_batches, an_event_that_cannot_be_prepared_is_set_aside_and_the_batch_goes_on) {
  // Only e3 has the type publication, and s3 has no cloud binding, so its preparation fails
  // between events that succeed.
  for (int i = 1; i <= 5; ++i)
    add_event({.id = "e" + std::to_string(i), .sequence = i, .type = i == 3 ? "publication" : "shelf",
               .entity_id = "s" + std::to_string(i)});
  auto batch = list_outbox_batch(state(), "acc", 100);
  ASSERT_TRUE(batch) << library_error_message(batch.error());
  std::string sent;
  for (const auto& event : *batch) sent += (sent.empty() ? "" : " ") + event.event_id;
  EXPECT_EQ(sent, "e1 e2 e4 e5");
  // The failed event leaves the pending state with its own error key, so later listings do not
  // meet it again.
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE event_id = 'e3' AND status = 'REJECTED' AND "
                  "last_error_key = 'LOCAL_SYNC_PREPARATION_FAILED'"),
            1);
}

TEST_F(sync_outbox_batches, asking_again_before_results_gives_the_same_mutations) {
  // e1 has no payload of its own and is built from this shelf row, which lets a later rename show
  // whether it is built twice.
  exec("INSERT INTO shelf (id, name, created_at, updated_at) VALUES ('s1', 'A', 't', 't')");
  add_event({.id = "e1", .sequence = 1, .entity_id = "s1"});
  // The fractional number checks that a given payload reads back equal after being stored.
  add_event({.id = "e2", .sequence = 2, .entity_id = "s2", .payload = "{\"n\":1.5}"});
  auto first = list_outbox_batch(state(), "acc", 100);
  // The shelf changes between the two listings. e1 keeps the name A because its first listing
  // froze it; a rebuilt mutation would say B.
  exec("UPDATE shelf SET name = 'B'");
  auto second = list_outbox_batch(state(), "acc", 100);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(std::string((*second)[0].payload.at("name").as_string()), "A");
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 2);
}

}  // namespace
}  // namespace brelm
