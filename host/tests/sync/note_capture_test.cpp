// Capture of changed notes of the account's live cloud publications before a push.
#include <gtest/gtest.h>

#include "sync/note_capture.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Each test writes notes with chosen times and compares the outbox, in sequence order, with the
// order in which they should have been captured.
class sync_note_capture : public test::SyncStoreTest {
 protected:
  // c1 is reached through the binding of p1. cloud-only is catalogued without a binding, so that
  // notes can name a cloud id directly as their publication.
  void SetUp() override {
    add_account("acc", true);
    add_publication("p1");
    bind("acc", "c1", "p1");
    catalogue("c1");
    catalogue("cloud-only");
  }
  // The deleted flag fills deleted_at, which is what makes a catalogue entry no longer live. An
  // existing entry is replaced.
  void catalogue(const std::string& cloud_id, bool deleted = false) {
    auto c = db();
    auto added = c.execute(
        "INSERT OR REPLACE INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, "
        "format, title, resource_sync_policy, cloud_file_state, updated_at, deleted_at) VALUES ('acc', ?1, 'ebook', "
        "'EPUB', 'T', 'BOOK_FILE', 'READY', 't', ?2)",
        cloud_id, deleted ? std::optional<std::string>("t") : std::nullopt);
    ASSERT_TRUE(added) << added.error().detail();
  }
  void note(const std::string& id, const std::string& publication, const std::string& updated_at, int deleted = 0) {
    auto c = db();
    auto added = c.execute(
        "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind, "
        "target_kind, locator_json, color, created_at, updated_at, is_deleted) VALUES (?1, ?2, 'ebook', 'EPUB', 'T', "
        "'note', 'text', '{}', 'yellow', 't', ?3, ?4)",
        id, publication, updated_at, deleted);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // COALESCE turns the NULL that group_concat gives for no rows into an empty string, so "no
  // events" can be compared directly.
  std::string events() {
    return text("SELECT COALESCE(group_concat(e, ', '), '') FROM (SELECT entity_id || ' ' || operation AS e FROM "
                "reader_sync_outbox ORDER BY device_sequence)");
  }
  std::uint64_t capture() {
    auto captured = capture_cloud_notes(state(), "acc");
    EXPECT_TRUE(captured) << captured.error().detail();
    return captured ? *captured : 0;
  }
};

// n-a and n-b share a time and are ordered by id, although n-b was inserted first. A deleted note
// becomes a delete event. Left out are n-gone, whose cloud publication is deleted, n-local, whose
// publication has no cloud side, and n-same, whose time equals the one in its metadata.
TEST_F(sync_note_capture, changed_notes_of_live_cloud_publications_are_captured_oldest_first) {
  add_publication("p-deleted-cloud");
  bind("acc", "c-gone", "p-deleted-cloud");
  catalogue("c-gone", true);
  add_publication("p-local");
  note("n-b", "p1", "2025-01-02");
  note("n-a", "p1", "2025-01-02");
  note("n-cloud", "cloud-only", "2025-01-01");
  note("n-deleted", "p1", "2025-01-03", 1);
  note("n-gone", "p-deleted-cloud", "2025-01-01");
  note("n-local", "p-local", "2025-01-01");
  note("n-same", "p1", "2025-01-01");
  note("n-newer", "p1", "2025-01-05");
  // n-newer is a day ahead of its metadata and counts as changed. The 2030 row for n-b belongs to
  // another account and must not hide the change from this one.
  exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, updated_at) VALUES "
       "('acc', 'annotation', 'n-same', '2025-01-01'), ('acc', 'annotation', 'n-newer', '2025-01-04'), "
       "('other', 'annotation', 'n-b', '2030')");
  EXPECT_EQ(capture(), 5u);
  EXPECT_EQ(events(), "n-cloud upsert, n-a upsert, n-b upsert, n-deleted delete, n-newer upsert");
  EXPECT_EQ(capture(), 0u) << "pending events hold the notes back";
}

TEST_F(sync_note_capture, nothing_is_captured_for_an_account_that_is_not_active) {
  note("n1", "p1", "2025-01-01");
  // The note would otherwise be captured, since p1 is bound and live; the inactive account is the
  // only obstacle.
  exec("UPDATE reader_account_cache SET is_active = 0");
  EXPECT_EQ(capture(), 0u);
  EXPECT_EQ(events(), "");
}

}  // namespace
}  // namespace brelm
