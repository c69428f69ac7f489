// Capture of reading positions before a push, with the sync form of locators: which positions differ from their
// acknowledged snapshot, which are never captured here, the payload, and the base of a never-acknowledged one.
#include <gtest/gtest.h>

#include "sync/position_capture.hpp"
#include "sync/sync_locator.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Saves reading positions directly in the database, runs capture_reading_positions for account
// 'acc', and checks which of them became outbox events and with what payload and base. Each test
// starts with p1 bound to cloud id c1, and the acknowledged helper sets the snapshot that a
// position is compared with. A recorded event blocks a further capture of the same position, so
// tests that capture repeatedly clear the outbox in between. The last test calls the locator
// functions directly. The ~ in the raw string delimiter is needed because the text contains a
// parenthesis followed by a quote.
const std::string LOCATOR = R"~({"href":"ch1.xhtml","cfi":"epubcfi(/6/4!/4/2)","progression":0.5})~";
// The form LOCATOR takes in a payload: kind, engine revision and locator revision are added and
// the keys are in alphabetical order. Tests compare exact text, so a change of order or spacing
// fails them.
const std::string NORMALIZED =
    R"~({"cfi":"epubcfi(/6/4!/4/2)","engineRevision":"epubjs@0.3.93","href":"ch1.xhtml","kind":"epub",)~"
    R"~("locatorRevision":1,"progression":0.5})~";
const std::string CAPTURE_SAVED_AT = "2025-03-01T12:00:00.000+00:00";

class sync_position_capture : public test::SyncStoreTest {
 protected:
  void SetUp() override {
    // Positions are captured for this device alone, so they must be saved under the client id the
    // store itself holds.
    client_ = text("SELECT client_id FROM reader_sync_client_state");
    add_publication("p1");
    bind("acc", "c1", "p1");
  }
  // An empty device stands for this one. Saving again replaces the row, so a test can call this
  // repeatedly.
  void position(const std::string& publication, double progression = 0.5, const std::string& locator = LOCATOR,
                const std::string& device = "") {
    auto c = db();
    auto saved = c.execute(
        "INSERT OR REPLACE INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        publication, device.empty() ? client_ : device, locator, progression, CAPTURE_SAVED_AT);
    ASSERT_TRUE(saved) << saved.error().detail();
  }
  // Without a snapshot the column is NULL, yet version 7 and sequence 30 are still stored, which
  // lets a test tell an ignored base from an absent one. REPLACE deletes the old row first, so
  // columns not listed here, such as local_revision, return to their defaults between cases.
  void acknowledged(const std::optional<std::string>& snapshot, int version = 7) {
    auto c = db();
    auto stored = c.execute(
        "INSERT OR REPLACE INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, "
        "entity_version, base_server_seq, updated_at, acknowledged_snapshot_json) VALUES ('acc', 'reading_progress', "
        "'p1', ?1, 30, 't', ?2)",
        version, snapshot);
    ASSERT_TRUE(stored) << stored.error().detail();
  }
  std::uint64_t capture() {
    auto captured = capture_reading_positions(state(), "acc");
    EXPECT_TRUE(captured) << captured.error().detail();
    return captured ? *captured : 0;
  }
  // The progression is passed as text so that it enters the JSON digit for digit; an empty one
  // leaves the key out. The locator is the plain LOCATOR, not the normalized form.
  static std::string snapshot(const std::string& progression, const std::string& occurred_at = CAPTURE_SAVED_AT) {
    return "{\"locator\":" + LOCATOR + (progression.empty() ? "" : ",\"progression\":" + progression) +
           ",\"occurredAt\":\"" + occurred_at + "\"}";
  }
  std::string client_;
};

TEST_F(sync_position_capture, a_never_acknowledged_position_is_sent_on_base_zero) {
  position("p1");
  // The metadata offers 7 and 30, but without a snapshot neither is used and the event goes out on
  // 0|0.
  acknowledged(std::nullopt);
  EXPECT_EQ(capture(), 1u);
  EXPECT_EQ(text("SELECT payload_json FROM reader_sync_outbox"),
            "{\"locator\":" + NORMALIZED + ",\"occurredAt\":\"" + CAPTURE_SAVED_AT + "\",\"progression\":0.5}");
  EXPECT_EQ(text("SELECT base_version || '|' || base_server_seq FROM reader_sync_outbox"), "0|0");
  EXPECT_EQ(capture(), 0u) << "the pending event holds the position back";
}

TEST_F(sync_position_capture, only_a_position_that_differs_from_its_snapshot_is_sent) {
  struct Case {
    std::string name, snapshot;
    bool recorded;
  };
  // An equal place is still sent when it was saved later: 12:00:00.000 against a snapshot of
  // 11:59:59.999 is enough. A progression differing by 0.0000001 counts as another one, and a
  // missing or unreadable part of the snapshot counts as a difference, not as an error.
  const Case cases[] = {
      {"equal and not later", snapshot("0.5"), false},
      {"saved one millisecond later", snapshot("0.5", "2025-03-01T11:59:59.999+00:00"), true},
      {"another progression", snapshot("0.5000001"), true},
      {"no progression", snapshot(""), true},
      {"no locator", "{\"progression\":0.5}", true},
      {"another place", "{\"locator\":{\"href\":\"ch2.xhtml\",\"cfi\":\"x\"},\"progression\":0.5}", true},
      {"a snapshot that is not JSON", "{oops", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The event of the previous case would hold the position back and make the next count 0.
    exec("DELETE FROM reader_sync_outbox");
    position("p1");
    acknowledged(c.snapshot);
    EXPECT_EQ(capture(), c.recorded ? 1u : 0u);
  }
  // With a snapshot that reads, the event keeps the base its recording took.
  EXPECT_EQ(text("SELECT base_version || '|' || base_server_seq FROM reader_sync_outbox"), "0|0");
  // The base checked above is from the last case, whose snapshot is not JSON and which is treated
  // like a position never acknowledged. A snapshot that parses but has no locator differs too, yet
  // its event takes 7|30 from the metadata.
  exec("DELETE FROM reader_sync_outbox");
  acknowledged(std::string("{\"progression\":0.5}"));
  EXPECT_EQ(capture(), 1u);
  EXPECT_EQ(text("SELECT base_version || '|' || base_server_seq FROM reader_sync_outbox"), "7|30");
}

TEST_F(sync_position_capture, positions_of_other_devices_pending_work_or_unbound_publications_are_not_captured) {
  add_publication("p-unbound");
  // Neither row qualifies: the first was saved under another device id, the second belongs to a
  // publication with no cloud binding.
  position("p1", 0.5, LOCATOR, "another-device");
  position("p-unbound");
  EXPECT_EQ(capture(), 0u);

  position("p1");
  // The conflict is filed under PROGRESS and the cloud id c1, while the position is kept under p1,
  // so the check has to go through the binding to find it. Once the conflict is resolved the
  // unchanged position is captured.
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, created_at) VALUES ('k', 'acc', 'PROGRESS', 'c1', 'PUSH_CONFLICT', '{}', 't')");
  EXPECT_EQ(capture(), 0u);
  exec("UPDATE reader_sync_conflict SET status = 'RESOLVED'");
  EXPECT_EQ(capture(), 1u);
}

TEST_F(sync_position_capture, a_kept_position_of_a_deleted_publication_is_captured_under_its_old_id) {
  // The publication row is gone, so the format, cloud id and position all come from the history
  // row. Its device must be this one here as well.
  exec(
      "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, account_id, "
      "cloud_publication_id, progress_device_id, progress_locator_json, progress_progression, progress_updated_at, "
      "deleted_at) VALUES ('gone', 'ebook', 'PDF', 'T', 'acc', 'c-gone', '" +
      client_ + "', '{\"pageIndex\":3}', 1, '" + CAPTURE_SAVED_AT + "', 't')");
  EXPECT_EQ(capture(), 1u);
  // The stored locator holds just a page index. The format PDF decides the kind and engine
  // revision, the missing page count and offset become 0, and the progression 1 is written as 1.0.
  EXPECT_EQ(text("SELECT entity_id || ' ' || payload_json FROM reader_sync_outbox"),
            "gone {\"locator\":{\"engineRevision\":\"pdfjs@6.2.108\",\"kind\":\"pdf\",\"locatorRevision\":1,"
            "\"offsetY\":0.0,\"pageCount\":0,\"pageIndex\":3,\"progression\":1.0},\"occurredAt\":\"" +
                CAPTURE_SAVED_AT + "\",\"progression\":1.0}");
}

TEST_F(sync_position_capture, a_position_that_cannot_be_normalised_is_left_out_and_the_others_go_on) {
  // Left in, it would fail every capture and with it every pass before the pull; it waits to be relocated.
  position("p1", 0.5, "{\"href\":\"ch1.xhtml\"}");
  // p2 has a complete locator, whereas the one of p1 has an href but no cfi. The capture must
  // succeed with a count of 1.
  add_publication("p2");
  bind("acc", "c2", "p2");
  position("p2");
  EXPECT_EQ(capture(), 1u);
  EXPECT_EQ(text("SELECT entity_id FROM reader_sync_outbox"), "p2");
}

TEST_F(sync_position_capture, a_comic_page_note_is_placed_in_its_volume) {
  exec("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) VALUES "
       "('asset-comic', 'hc', 'library/hc/manifest.json', 1, 'application/json', 't');"
       "INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, updated_at) "
       "VALUES ('comic', 'comic', 'CBZ', 'C', 'asset-comic', 't', 't');"
       "INSERT INTO comic_volume (id, publication_id, title, volume_index, relative_path, page_count, created_at) "
       "VALUES ('v0', 'comic', 'V0', 0, 'v0.zip', 10, 't'), ('v1', 'comic', 'V1', 1, 'v1.zip', 5, 't')");
  auto c = db();
  struct Case {
    std::uint64_t page;
    std::optional<std::uint64_t> volume, in_volume;
  };
  // Pages count from 0 across the volumes: V0 covers 0 to 9 and V1 covers 10 to 14. Page 12 is
  // thus 12 - 10 = 2 in volume 1, and page 15 lies past the end and gives an empty result, not an
  // error.
  for (const Case& k : {Case{0, 0, 0}, Case{9, 0, 9}, Case{12, 1, 2}, Case{15, std::nullopt, std::nullopt}}) {
    auto found = load_comic_volume_page_counts(c, "comic", k.page);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->has_value(), k.volume.has_value()) << k.page;
    if (*found) {
      EXPECT_EQ((*found)->volume_index, *k.volume);
      EXPECT_EQ((*found)->page_index_in_volume, *k.in_volume);
    }
  }
  // No publication row exists for this id, so normalizing fails although the locator itself is
  // complete.
  auto unknown = normalize_locator_for_sync(c, "acc", "nowhere", std::nullopt, LOCATOR, 0.5);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), LibraryError::Kind::Database);
}

}  // namespace
}  // namespace brelm
