// Applying pulled changes: the kind order, parking of changes whose publication has no local copy, the deferred
// application, the appliers' apply-or-conflict decisions, faulty changes set aside without blocking the page, and
// push answers followed up by the store's own appliers.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "cloud/cloud_bindings.hpp"
#include "core/record_bounds.hpp"
#include "push_test_support.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/push_results.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/remote_change_order.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace {

// Applies pulled pages and push answers to an SQL store and reads the tables back to see what was
// stored, parked or set aside. change() builds one change and pull() sends a page with its next
// cursor. Changes of a publication without a local copy wait in the staging table, which staged()
// shows; several tests then make the binding in different ways and expect the parked changes to be
// applied with it. Changes that cannot be applied, or that wait for the user, appear in
// conflicts().
RemoteChange change(std::int64_t seq, const std::string& kind, const std::string& id, const std::string& snapshot,
                    const std::string& operation = "UPSERT", std::int64_t version = 1) {
  // The braces fill the members by position: sequence, kind, id, operation, version, snapshot. The
  // snapshot must be valid JSON, since parse throws otherwise; faulty changes are therefore made
  // from well-formed JSON with unfit content.
  return RemoteChange{seq, kind, id, operation, version, boost::json::parse(snapshot)};
}

// Writes each change as kind and sequence with a space after it, so the last one leaves a trailing
// space in the expected text, and sequence -1 reads "SHELF-1".
std::string kinds_and_seqs(const std::vector<RemoteChange>& changes) {
  std::string out;
  for (const auto& c : changes) out += c.entity_type + std::to_string(c.server_seq) + " ";
  return out;
}

TEST(sync_remote_change_order, batches_sort_by_rank_then_sequence_and_unknown_kinds_go_last) {
  // Arrival order and sequence order both differ from the expected result, so neither can pass for
  // the kind order. The lower-case "shelf" with sequence 0 is an unknown kind, as kinds are
  // matched by case.
  std::vector<RemoteChange> batch{change(5, "ACTIVITY", "a", "{}"), change(9, "PUBLICATION", "p", "{}"),
                                  change(1, "SHELF", "s", "{}"),    change(3, "PUBLICATION", "q", "{}"),
                                  change(0, "shelf", "x", "{}"),    change(2, "PREFERENCE", "r", "{}"),
                                  change(-1, "SHELF", "t", "{}")};
  sort_remote_changes_by_kind(batch);
  // The rank goes first: PUBLICATION9 stands before SHELF-1 despite its higher sequence. Within a
  // kind the sequence decides, which puts 3 before 9 and -1 before 1.
  EXPECT_EQ(kinds_and_seqs(batch), "PUBLICATION3 PUBLICATION9 SHELF-1 SHELF1 ACTIVITY5 PREFERENCE2 shelf0 ");
  EXPECT_EQ(sync_entity_local_type("RELATION"), "publication_shelf");
  EXPECT_EQ(sync_entity_local_type("progress"), "unknown");
  // True means that the first kind is applied before the second, so memberships precede progress
  // and notes precede activity.
  EXPECT_TRUE(compare_sync_entity_kind("RELATION", "PROGRESS"));
  EXPECT_TRUE(compare_sync_entity_kind("ANNOTATION", "ACTIVITY"));
  EXPECT_FALSE(compare_sync_entity_kind("SHELF", "PUBLICATION"));
  // The cloud id sits in a different place for each kind: before the colon of a membership, before
  // the first bar of an activity, and in the snapshot of an annotation.
  EXPECT_EQ(remote_change_cloud_publication_id(change(1, "RELATION", "c1:s1", "{}")), "c1");
  EXPECT_EQ(remote_change_cloud_publication_id(change(1, "ACTIVITY", "c2|d|2024-01-01", "{}")), "c2");
  EXPECT_EQ(remote_change_cloud_publication_id(change(1, "ANNOTATION", "n", "{\"cloudPublicationId\":\"c3\"}")), "c3");
  // A shelf belongs to no publication, so an id that merely looks like a membership's yields
  // nothing.
  EXPECT_EQ(remote_change_cloud_publication_id(change(1, "SHELF", "c1:s1", "{}")), std::nullopt);
}

// Separates "no attachment" from "unreadable attachment": an absent or null field is a success
// without an id, while zero, negative, fractional, non-numeric and boolean values are errors. Text
// is accepted when it is a positive decimal number, so "+007" reads as 7.
TEST(sync_remote_change_order, attachment_blob_ids) {
  struct Case {
    const char* snapshot;
    std::optional<std::int64_t> id;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{{"{}", std::nullopt, true},
                                                   {"{\"attachmentBlobId\":null}", std::nullopt, true},
                                                   {"{\"attachmentBlobId\":7}", 7, true},
                                                   {"{\"attachmentBlobId\":\"+007\"}", 7, true},
                                                   {"{\"attachmentBlobId\":0}", std::nullopt, false},
                                                   {"{\"attachmentBlobId\":-3}", std::nullopt, false},
                                                   {"{\"attachmentBlobId\":7.5}", std::nullopt, false},
                                                   {"{\"attachmentBlobId\":\"7a\"}", std::nullopt, false},
                                                   {"{\"attachmentBlobId\":\"\"}", std::nullopt, false},
                                                   {"{\"attachmentBlobId\":\"-7\"}", std::nullopt, false},
                                                   {"{\"attachmentBlobId\":true}", std::nullopt, false}}) {
    auto read = read_remote_attachment_blob_id(boost::json::parse(c.snapshot));
    // The case text is printed on failure because the loop gives no other hint of which row broke.
    // The id is compared after a successful read alone, as there is no value to look at otherwise.
    ASSERT_EQ(bool(read), c.ok) << c.snapshot;
    if (read) EXPECT_EQ(*read, c.id) << c.snapshot;
  }
}

class sync_remote_changes : public test::PushTest {
 protected:
  // The cursor starts at 5 and pull() moves it to 10 by default, so 10 means that a page landed
  // and 5 that it was refused as a whole.
  void SetUp() override {
    add_account("acc", true);
    exec("INSERT INTO reader_sync_cursor (account_id, cursor) VALUES ('acc', 5)");
  }
  // No appliers are passed, so the store's own ones run, unlike in tests that install recording
  // hooks.
  LibraryResult<void> pull(const std::vector<RemoteChange>& changes, std::int64_t cursor = 10) {
    return apply_pulled_changes(state(), "acc", changes, cursor);
  }
  // Lists PENDING conflicts only, so a conflict that was closed in the meantime no longer appears.
  // Sorting by conflict_id keeps the text independent of the order in which a page was applied.
  std::string conflicts() {
    return text("SELECT COALESCE(group_concat(entity_type || '|' || entity_id || '|' || conflict_kind, ' '), '') FROM "
                "(SELECT * FROM reader_sync_conflict WHERE status = 'PENDING' ORDER BY conflict_id)");
  }
  // Activity ids contain bars themselves, so "ACTIVITY|c1|dev|2024-02-01|5" reads as kind, a
  // three-part id and sequence 5.
  std::string staged() {
    return text("SELECT COALESCE(group_concat(entity_type || '|' || entity_id || '|' || server_seq, ' '), '') FROM "
                "(SELECT * FROM reader_sync_staging ORDER BY entity_type, entity_id)");
  }
};

// Covers both ways of having no local copy: c2 has a binding row with a NULL local id, and c1 has
// no binding row at all.
TEST_F(sync_remote_changes, changes_of_unbound_publications_are_parked_and_the_later_one_kept) {
  exec("INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, created_at, "
       "updated_at) VALUES ('acc', 'c2', NULL, 't', 't')");
  // The two positions of c2 arrive newest first. Staging keeps one row per entity, and sequence 8
  // must win over 6 although 6 comes later in the page.
  ASSERT_TRUE(pull({change(4, "RELATION", "c1:s1", "{}"), change(8, "PROGRESS", "c2", "{\"progression\":0.5}"),
                    change(6, "PROGRESS", "c2", "{\"progression\":0.2}")}));
  EXPECT_EQ(staged(), "PROGRESS|c2|8 RELATION|c1:s1|4");
  EXPECT_EQ(count("SELECT count(*) FROM publication_shelf"), 0) << "no applier runs for a parked membership";
  // The parked position is already visible for the cloud copy: the projection holds the 0.5 of
  // sequence 8, not the 0.2 of sequence 6.
  EXPECT_EQ(text("SELECT progression FROM reader_cloud_reading_projection WHERE cloud_publication_id = 'c2'"), "0.5");
  // Metadata is recorded even for parked changes, one row for the membership and one for the
  // progress, stored under the local type names.
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_entity_sync_metadata WHERE entity_type IN "
                  "('publication_shelf', 'reading_progress')"),
            2);
  EXPECT_EQ(count("SELECT cursor FROM reader_sync_cursor"), 10);
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding"), 0)
      << "an unbound binding nothing refers to is removed";
}

TEST_F(sync_remote_changes, an_empty_page_removes_orphaned_bindings_but_keeps_referenced_ones) {
  add_publication("p1");
  bind("acc", "bound", "p1");
  // Three bindings without a local book, each with a different claim to stay. Nothing refers to
  // 'orphan', a pending transfer refers to 'tasked', and 'foreign' is named only by a deletion
  // history row whose account is NULL.
  exec("INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, created_at, "
       "updated_at) VALUES ('acc', 'orphan', NULL, 't', 't'), ('acc', 'tasked', NULL, 't', 't'), "
       "('acc', 'foreign', NULL, 't', 't');"
       "INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, created_at, "
       "updated_at) VALUES ('t1', 'acc', 'tasked', 'DOWNLOAD', 'PENDING', 't', 't');"
       "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, account_id, "
       "cloud_publication_id, deleted_at) VALUES ('old', 'ebook', 'EPUB', 'T', NULL, 'foreign', 't')");
  ASSERT_TRUE(pull({}));
  // The history row without an account does not hold the binding of 'acc', so 'foreign' goes
  // together with 'orphan'. 'bound' stays for its local book and 'tasked' for its transfer.
  EXPECT_EQ(text("SELECT group_concat(cloud_publication_id, ' ') FROM (SELECT cloud_publication_id FROM "
                 "reader_publication_binding ORDER BY 1)"),
            "bound tasked");
}

TEST_F(sync_remote_changes, a_faulty_change_is_set_aside_and_the_rest_of_the_page_lands) {
  add_publication("p1");
  bind("acc", "c1", "p1");
  // Three of the four changes are faulty, each in its own way: an unknown kind, a note colour that
  // is not accepted and a negative history epoch. The good shelf stands between them, so one
  // failure must undo its own work and nothing else's.
  ASSERT_TRUE(pull({change(1, "MYSTERY", "m", "{}"),
                    change(2, "SHELF", "11111111-1111-4111-8111-111111111111", "{\"name\":\"Read\"}"),
                    change(3, "ANNOTATION", "22222222-2222-4222-8222-222222222222",
                           "{\"cloudPublicationId\":\"c1\",\"color\":\"orange\"}"),
                    change(4, "ACTIVITY", "c1|dev|2024-02-01", "{\"historyEpoch\":-1,\"totalSeconds\":5}")}));
  EXPECT_EQ(count("SELECT cursor FROM reader_sync_cursor"), 10) << "the page is not pulled again for ever";
  // The snapshot gave a name alone, so the colour and the icon are the defaults.
  EXPECT_EQ(text("SELECT name || '|' || color || '|' || icon FROM shelf"), "Read|#5F8F7F|books");
  EXPECT_EQ(count("SELECT count(*) FROM reader_note"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reader_activity_local_component"), 0);
  EXPECT_EQ(conflicts(),
            "ACTIVITY|c1|dev|2024-02-01|REMOTE_CHANGE_INVALID "
            "ANNOTATION|22222222-2222-4222-8222-222222222222|REMOTE_CHANGE_INVALID MYSTERY|m|REMOTE_CHANGE_INVALID");
  // The reason of the failure is stored inside remote_json, under "error", so it stays with the
  // record.
  EXPECT_EQ(text("SELECT json_extract(remote_json, '$.error') FROM reader_sync_conflict WHERE entity_type = "
                 "'MYSTERY'"),
            UNKNOWN_SYNC_ENTITY_TEXT);
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_entity_sync_metadata WHERE entity_type = 'annotation'"), 0)
      << "the set-aside change leaves no metadata behind";
}

// Another device may send any text as a shelf name; what lands here is a name the shelf dialog could have made.
TEST_F(sync_remote_changes, a_remote_shelf_name_is_cut_to_the_dialog_limit_without_control_characters) {
  struct Case {
    std::string id;
    std::string name;
    std::string stored;
  };
  const std::string megabyte(1 << 20, 'x');
  // The limit shows as 24 characters: 23 plus an ellipsis. The third name has 2 Chinese characters
  // and 30 letters; it keeps both and 21 letters, since characters are counted and not the three
  // bytes each Chinese one takes. In the first name the control character is dropped, and the
  // ellipsis is absent because nothing was cut.
  const std::vector<Case> cases = {
      {"11111111-1111-4111-8111-111111111111", "Read\\u0000Later", "ReadLater"},
      {"22222222-2222-4222-8222-222222222222", megabyte + "\\u0000", std::string(23, 'x') + "\xE2\x80\xA6"},
      {"33333333-3333-4333-8333-333333333333", "\\u7f8e\\u98df" + std::string(30, 'y'),
       "\xE7\xBE\x8E\xE9\xA3\x9F" + std::string(21, 'y') + "\xE2\x80\xA6"},
  };
  std::vector<RemoteChange> changes;
  std::int64_t seq = 0;
  for (const auto& c : cases) changes.push_back(change(++seq, "SHELF", c.id, "{\"name\":\"" + c.name + "\"}"));
  ASSERT_TRUE(pull(changes));
  for (const auto& c : cases) {
    // The shelf is looked up through the binding of its cloud id, so the check does not assume
    // that the local id is the same.
    EXPECT_EQ(text("SELECT s.name FROM shelf s JOIN reader_entity_binding b ON b.local_entity_id = s.id "
                   "WHERE b.cloud_entity_id = '" + c.id + "'"),
              c.stored)
        << c.name.substr(0, 40);
  }
  // Applying the same change again finds the shelf as it is: no conflict out of the cut name.
  ASSERT_TRUE(pull({changes[1]}, 11));
  // The replayed change still carries the uncut megabyte, while the shelf holds 24 characters.
  // Comparing the raw name with the stored one would find a difference here, so the bound has to
  // be applied before the comparison.
  EXPECT_EQ(conflicts(), "");
}

// What another device (or a hostile server) sends is held to the bounds a file's or the user's text is held to: cut
// at a character, marked; a merged note of 20,000 characters, the longest one a conflict makes, is kept whole.
TEST_F(sync_remote_changes, pulled_record_texts_are_held_to_the_record_bounds) {
  add_publication("p1");
  bind("acc", "c1", "p1");
  const std::string mark(CUT_MARK);
  const std::string megabyte(1 << 20, 'x');
  // Exactly as long as the bound allows, so it tests the edge: this one stays whole, and the
  // megabyte body in the next note is cut.
  const std::string merged_note(NOTE_TEXT_CHARACTERS, 'n');
  // The page puts an oversized text into each bounded field. The book is bound to p1 beforehand,
  // so the notes are stored at once instead of being parked, and the user's title reaches the
  // local publication too.
  ASSERT_TRUE(pull({change(1, "PUBLICATION", "c1",
                           "{\"title\":\"" + megabyte + "\",\"author\":\"" + std::string(301, 'a') +
                               "\",\"userTitle\":\"" + megabyte + "\",\"sourceFileName\":\"" + megabyte +
                               ".epub\",\"sourceFileNameKey\":\"" + megabyte + "\"}"),
                    change(2, "ANNOTATION", "33333333-3333-4333-8333-333333333333",
                           "{\"cloudPublicationId\":\"c1\",\"annotationType\":\"note\",\"excerpt\":\"" + megabyte +
                               "\",\"body\":\"" + merged_note + "\"}"),
                    change(3, "ANNOTATION", "44444444-4444-4444-8444-444444444444",
                           "{\"cloudPublicationId\":\"c1\",\"annotationType\":\"note\",\"excerpt\":\"q\",\"body\":\"" +
                               megabyte + "\"}"),
                    change(4, "ANNOTATION", "55555555-5555-4555-8555-555555555555",
                           "{\"cloudPublicationId\":\"c1\",\"annotationType\":\"note\",\"excerpt\":\"t\","
                           "\"tags\":[{\"a\":1},\"" + std::string(30, 'g') +
                               "\",\"b\",\"c\",\"d\",\"e\",\"f\",\"h\",\"i\",\"j\"],"
                               "\"locator\":{\"cfi\":\"" + megabyte + "\"}}")}));
  struct Case {
    const char* sql;
    std::string stored;
  };
  // Each cut text holds one character less than its bound, followed by the mark, so the mark
  // counts towards the bound. A file name loses its ".epub" ending in the cut. Of the ten tags the
  // object is dropped first; nine texts remain, the first is cut, and the ninth, "j", goes beyond
  // the eight allowed.
  const Case cases[] = {
      {"SELECT title FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'c1'",
       std::string(TITLE_CHARACTERS - 1, 'x') + mark},
      {"SELECT author FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'c1'",
       std::string(AUTHOR_CHARACTERS - 1, 'a') + mark},
      {"SELECT source_file_name FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'c1'",
       std::string(FILE_NAME_CHARACTERS - 1, 'x') + mark},
      {"SELECT source_file_name_key FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'c1'",
       std::string(FILE_NAME_CHARACTERS - 1, 'x') + mark},
      {"SELECT user_title FROM publication WHERE id = 'p1'", std::string(TITLE_CHARACTERS - 1, 'x') + mark},
      {"SELECT quote_text FROM reader_note WHERE note_text LIKE 'n%'",
       std::string(QUOTE_TEXT_CHARACTERS - 1, 'x') + mark},
      {"SELECT note_text FROM reader_note WHERE quote_text LIKE 'x%'", merged_note},
      {"SELECT note_text FROM reader_note WHERE quote_text = 'q'", std::string(NOTE_TEXT_CHARACTERS - 1, 'x') + mark},
      // Tags as this device keeps them (texts only, eight at most, each cut); a locator no reader saves is dropped.
      {"SELECT tags_json FROM reader_note WHERE quote_text = 't'",
       "[\"" + std::string(23, 'g') + mark + "\",\"b\",\"c\",\"d\",\"e\",\"f\",\"h\",\"i\"]"},
      {"SELECT locator_json FROM reader_note WHERE quote_text = 't'", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.sql), c.stored) << c.sql;
}

// A shelf that is to stand must have a name; a snapshot that gives none is a broken change, kept aside for the user
// and a later state of the shelf, never a nameless shelf. A deletion needs no name.
TEST_F(sync_remote_changes, a_shelf_without_a_name_is_set_aside_and_only_a_deletion_goes_without_one) {
  // Seven ways to have no name: three snapshots that are not objects, an absent field, a number,
  // blanks, and control characters that leave nothing once they are removed.
  const std::vector<std::string> broken = {"[\"Shelf\"]", "\"Shelf\"", "null", "{}", "{\"name\":7}",
                                           "{\"name\":\" \\t\"}", "{\"name\":\"\\u0000\\u0001\"}"};
  std::vector<RemoteChange> changes;
  std::int64_t seq = 0;
  for (const auto& snapshot : broken) {
    ++seq;
    // The sequence is the eighth digit of the id, so each shelf is a different entity and gets a
    // conflict of its own. This holds for up to nine entries; a tenth would lengthen the first
    // group of the id.
    changes.push_back(change(seq, "SHELF", "5555555" + std::to_string(seq) + "-5555-4555-8555-555555555555", snapshot));
  }
  // The same null snapshot that is a fault for an UPSERT is accepted for a DELETE, which needs the
  // id alone.
  changes.push_back(change(++seq, "SHELF", "66666666-6666-4666-8666-666666666666", "null", "DELETE"));
  ASSERT_TRUE(pull(changes));
  EXPECT_EQ(count("SELECT count(*) FROM shelf WHERE is_deleted = 0"), 0) << "no shelf without a name";
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_conflict WHERE status = 'PENDING' AND entity_type = 'SHELF' "
                  "AND conflict_kind = 'REMOTE_CHANGE_INVALID'"),
            static_cast<std::int64_t>(broken.size()));
  // The deletion is stored as a row with is_deleted set, even though this device never had the
  // shelf.
  EXPECT_EQ(count("SELECT count(*) FROM shelf WHERE id = '66666666-6666-4666-8666-666666666666' AND is_deleted = 1"),
            1);
  EXPECT_EQ(text("SELECT cursor FROM reader_sync_cursor"), "10") << "the page still lands";

  // The shelf's next state from the other device carries its name: it is stored, and the broken one is closed.
  ASSERT_TRUE(pull({change(++seq, "SHELF", "55555554-5555-4555-8555-555555555555", "{\"name\":\"Later\"}")}, 11));
  EXPECT_EQ(count("SELECT count(*) FROM shelf WHERE name = 'Later'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_conflict WHERE status = 'PENDING'"),
            static_cast<std::int64_t>(broken.size()) - 1);
}

TEST_F(sync_remote_changes, a_switched_account_leaves_the_cursor) {
  // 'acc' stays in the cache but is no longer active, and the pull still names it. The page is
  // refused before the cursor moves, so the changes can be fetched again.
  exec("UPDATE reader_account_cache SET is_active = 0 WHERE account_id = 'acc'");
  add_account("other", true);
  auto refused = pull({change(1, "SHELF", "s", "{}")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "ACCOUNT_SWITCHED");
  EXPECT_EQ(count("SELECT cursor FROM reader_sync_cursor"), 5);
}

TEST_F(sync_remote_changes, binding_applies_parked_changes_in_deferred_order) {
  add_publication("p1");
  // Binds the cloud shelf 'cs' to the local shelf beforehand. The membership "c1:cs" needs both
  // ends, so once c1 is bound it can be applied.
  exec("INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES "
       "('11111111-1111-4111-8111-111111111111', 'S', 0, 't', 't');"
       "INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, created_at, "
       "updated_at) VALUES ('acc', 'SHELF', 'cs', '11111111-1111-4111-8111-111111111111', 't', 't')");
  // Nothing is bound to c1 yet, so three changes are parked. The shelf belongs to no publication
  // and is therefore not parked; having no name, it does not become a shelf either.
  ASSERT_TRUE(pull({change(5, "ACTIVITY", "c1|dev|2024-02-01", "{\"totalSeconds\":300,\"sessionCount\":2}"),
                    change(9, "RELATION", "c1:cs", "{}"),
                    change(7, "PROGRESS", "c1", "{\"locator\":{\"href\":\"a\"},\"progression\":1.4}"),
                    change(8, "SHELF", "other", "{}")}));
  EXPECT_EQ(staged(), "ACTIVITY|c1|dev|2024-02-01|5 PROGRESS|c1|7 RELATION|c1:cs|9");
  // The binding row and the parked changes share one write transaction. The binding must come
  // first, because the appliers find the local book through it.
  auto c = db();
  auto linked = with_write_transaction(c, [](WriteTransaction& tx) -> LibraryResult<void> {
    auto& d = tx.connection();
    if (auto bound = d.execute("INSERT INTO reader_publication_binding (account_id, cloud_publication_id, "
                               "local_publication_id, created_at, updated_at) VALUES ('acc', 'c1', 'p1', 't', 't')");
        !bound)
      return bound.error();
    return apply_deferred_staged_changes(d, "acc", "c1");
  });
  ASSERT_TRUE(linked) << linked.error().detail();
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(count("SELECT count(*) FROM publication_shelf WHERE publication_id = 'p1'"), 1);
  // The position 1.4 lies beyond the end of the book and is stored as 1.0, the upper limit.
  EXPECT_EQ(text("SELECT progression || '|' || locator_json FROM reading_progress"), "1.0|{\"href\":\"a\"}");
  EXPECT_EQ(count("SELECT total_seconds FROM reading_statistic WHERE publication_id = 'p1'"), 300)
      << "the statistics are rebuilt from the merged component";
}

// One remote position meets three local situations in turn: the book is open, it is closed with a
// newer local position, and it is closed with an older one. Only the last lets the remote position
// in.
TEST_F(sync_remote_changes, apply_or_conflict_per_kind) {
  add_publication("p1");
  bind("acc", "c1", "p1");
  // The local position dates from 2030 and the remote one from 2025, so the local one is the newer
  // until its time is changed further down.
  exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, revision, updated_at) "
       "VALUES ('p1', 'here', '{\"href\":\"b\"}', 0.3, 1, '2030-01-01T00:00:00+00:00');"
       "INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES "
       "('11111111-1111-4111-8111-111111111111', 'Mine', 0, 't', 't')");
  // An unsent change of the shelf is what turns the remote rename into a conflict instead of
  // overwriting "Mine".
  add_event({.id = "e1", .type = "shelf", .entity_id = "11111111-1111-4111-8111-111111111111"});
  const std::string progress = "{\"locator\":{\"href\":\"a\"},\"progression\":0.6,\"occurredAt\":"
                               "\"2025-01-01T00:00:00Z\"}";
  // The reader window shows the book: a different position waits for the user.
  *state().current_reader_publication->lock() = std::string("p1");
  ASSERT_TRUE(pull({change(3, "PROGRESS", "c1", progress),
                    change(4, "SHELF", "11111111-1111-4111-8111-111111111111", "{\"name\":\"Theirs\"}")}));
  EXPECT_EQ(conflicts(), "PROGRESS|c1|ACTIVE_READER_CANDIDATE SHELF|11111111-1111-4111-8111-111111111111|PUSH_CONFLICT");
  EXPECT_EQ(text("SELECT name FROM shelf"), "Mine");
  EXPECT_EQ(text("SELECT json_extract(remote_json, '$.version') FROM reader_sync_conflict WHERE entity_type = "
                 "'SHELF'"),
            "1");
  // Closed, but the local position is newer: still a candidate.
  state().current_reader_publication->lock()->reset();
  ASSERT_TRUE(pull({change(5, "PROGRESS", "c1", progress)}));
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_conflict WHERE conflict_kind = 'REMOTE_PROGRESS_CANDIDATE' AND "
                  "status = 'PENDING'"),
            1);
  // An older local position is overwritten.
  exec("UPDATE reading_progress SET updated_at = '2020-01-01T00:00:00+00:00'");
  // Removes the candidates of the earlier steps, so the empty conflict list below speaks for the
  // last pull alone.
  exec("DELETE FROM reader_sync_conflict");
  // Version 4 is passed so that it can be recognised as the stored revision. The device id becomes
  // 'remote' in place of 'here'.
  ASSERT_TRUE(pull({change(6, "PROGRESS", "c1", progress, "UPSERT", 4)}));
  EXPECT_EQ(text("SELECT device_id || '|' || progression || '|' || revision FROM reading_progress"), "remote|0.6|4");
  EXPECT_EQ(conflicts(), "");
}

// A shared file name is not enough for a binding; the content hash has to agree.
TEST_F(sync_remote_changes, a_remote_publication_binds_only_the_same_content) {
  add_publication("p1");
  add_publication("p2");
  exec("UPDATE publication SET source_file_name_key = 'book.epub' WHERE id = 'p1';"
       "UPDATE publication SET source_file_name_key = 'other.epub' WHERE id = 'p2'");
  // The first entry has p1's file name with other content and the second has both the name and the
  // hash of p2, so "c-same=p2" is the only binding expected. The second also brings odd values: a
  // size of -5 is stored as 0, and the type COMIC in lower case.
  ASSERT_TRUE(pull({change(1, "PUBLICATION", "c-name-only",
                           "{\"title\":\"T\",\"sourceFileNameKey\":\"book.epub\",\"contentHash\":\"different\"}"),
                    change(2, "PUBLICATION", "c-same",
                           "{\"title\":\"T\",\"sourceFileNameKey\":\"other.epub\",\"contentHash\":\"asset-p2\","
                           "\"coverBlobId\":42,\"sizeBytes\":-5,\"publicationType\":\"COMIC\"}")}));
  EXPECT_EQ(text("SELECT group_concat(cloud_publication_id || '=' || local_publication_id) FROM "
                 "reader_publication_binding"),
            "c-same=p2");
  EXPECT_EQ(text("SELECT cover_blob_id || '|' || size_bytes || '|' || publication_type FROM "
                 "reader_cloud_publication_cache WHERE cloud_publication_id = 'c-same'"),
            "42|0|comic");
}

// A download refused for its hash waits for the user, and no second try can pass while the cloud names the same
// content; once the record names other content (an upload from the device that holds the book), the try is free.
TEST_F(sync_remote_changes, a_download_that_failed_its_hash_gives_way_when_the_record_names_other_content) {
  // Both downloads expect 'edition-1' and have failed, but for different reasons. d2 is the
  // control: a network error has nothing to do with the content, so new content must not cancel
  // it.
  exec("INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, error_key, "
       "bytes_total, bytes_completed, expected_sha256, created_at, updated_at) VALUES "
       "('d1', 'acc', 'c1', 'DOWNLOAD', 'ERROR', 'HASH_MISMATCH', 1, 0, 'edition-1', 't', 't'), "
       "('d2', 'acc', 'c2', 'DOWNLOAD', 'ERROR', 'NETWORK_ERROR', 1, 0, 'edition-1', 't', 't')");
  // Left open after "edition-", so each use completes the hash and closes the object: adding 1"}
  // gives "edition-1".
  const std::string snapshot = "{\"title\":\"T\",\"cloudFileState\":\"READY\",\"contentHash\":\"edition-";
  ASSERT_TRUE(pull({change(1, "PUBLICATION", "c1", snapshot + "1\"}")}));
  EXPECT_EQ(text("SELECT state FROM reader_transfer_task WHERE task_id = 'd1'"), "ERROR") << "the same content";
  // Both records now name 'edition-2'. Only d1, which failed its hash against 'edition-1', is
  // cancelled and so makes room for a new download.
  ASSERT_TRUE(pull({change(2, "PUBLICATION", "c1", snapshot + "2\"}", "UPSERT", 2),
                    change(3, "PUBLICATION", "c2", snapshot + "2\"}")}));
  EXPECT_EQ(text("SELECT group_concat(task_id || '=' || state, ' ') FROM (SELECT * FROM reader_transfer_task "
                 "ORDER BY task_id)"),
            "d1=CANCELLED d2=ERROR");
}

TEST_F(sync_remote_changes, a_reading_history_reset_is_held_while_notes_are_unsent) {
  add_publication("p1");
  bind("acc", "c1", "p1");
  add_note("n1", "p1", "{}");
  // The pending event for n1 is what holds the reset back; applied at once, the reset would delete
  // a note the server has not received.
  add_event({.id = "e1", .type = "annotation", .entity_id = "n1"});
  ASSERT_TRUE(pull({change(1, "PUBLICATION", "c1", "{\"title\":\"T\",\"readingHistoryResetToken\":\"r1\"}")}));
  EXPECT_EQ(count("SELECT count(*) FROM reader_note"), 1) << "the unsent note is kept";
  // The token is left unstored while the reset is held. Storing it would make the next pull with
  // "r1" look like a reset already done, and the notes would stay.
  EXPECT_EQ(text("SELECT reading_history_reset_token FROM reader_cloud_publication_cache"), "<null>");
  // The record names the local book p1, not the cloud id c1 under which the change arrived.
  EXPECT_EQ(conflicts(), "PUBLICATION|p1|READING_HISTORY_RESET_HELD");
  // Once nothing waits to be sent the reset goes through.
  exec("UPDATE reader_sync_outbox SET status = 'ACK'");
  // The same token comes again with a later sequence. Since it was not stored the first time it
  // still counts as new, and now the notes go and the token is kept.
  ASSERT_TRUE(pull({change(2, "PUBLICATION", "c1", "{\"title\":\"T\",\"readingHistoryResetToken\":\"r1\"}")}));
  EXPECT_EQ(count("SELECT count(*) FROM reader_note"), 0);
  EXPECT_EQ(text("SELECT reading_history_reset_token FROM reader_cloud_publication_cache"), "r1");
}

// This device's own document, pushed and acknowledged at version 3, comes back with the next pull. However the
// server hands it back, it is the state the server already holds: acknowledged, never queued again (queuing it
// pushed the same document for ever, one pull after another). Only a newer version may still ask for a push.
TEST_F(sync_remote_changes, this_devices_own_preference_document_pulled_back_is_not_queued_again) {
  struct Case {
    const char* how;
    const char* snapshot;
    std::int64_t version;
    std::int64_t queued;
  };
  // The first three rows carry version 3, which is already acknowledged, so nothing is queued
  // whether the clocks are at the top level, nested or absent. The last differs from the third by
  // its version alone, and 4 against 3 leads to one queued push.
  const Case cases[] = {
      {"in the push form", R"({"theme":"dark","fieldClocks":{"theme":50},"occurredAt":"2026-01-01T00:00:00Z"})", 3, 0},
      {"as the server keeps it", R"({"extra":{"reader":{"theme":"dark"},"readerFieldClocks":{"theme":50}}})", 3, 0},
      {"without its clocks", R"({"theme":"dark"})", 3, 0},
      {"without its clocks, from a later version", R"({"theme":"dark"})", 4, 1},
  };
  std::int64_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The cases share one database, so each starts by wiping what the last one left. The local
    // document uses the key "appTheme" where the wire form says "theme", while the clocks use the
    // wire name on both sides.
    exec("DELETE FROM reader_sync_outbox; DELETE FROM reader_roaming_preference; "
         "DELETE FROM reader_account_entity_sync_metadata;"
         "INSERT INTO reader_roaming_preference (owner_key, account_id, value_json, field_versions_json, "
         "entity_version, migrated_from_local_storage, updated_at) VALUES ('ACCOUNT:acc', 'acc', "
         "'{\"appTheme\":\"dark\"}', '{\"theme\":50}', 1, 1, '2026-01-01T00:00:00Z');"
         "INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, entity_version, "
         "is_deleted, updated_at, local_revision, acknowledged_revision) VALUES ('acc', 'preference', 'reader', 3, "
         "0, 't', 1, 1)");
    // The sequence grows from case to case, so no case can be passed over as an older change.
    ASSERT_TRUE(pull({change(++seq, "PREFERENCE", "00000000-0000-4000-8000-000000000001", c.snapshot, "UPSERT",
                             c.version)}));
    EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), c.queued);
    // The local document comes out the same in all four cases: an answer without clocks does not
    // erase the clock 50.
    EXPECT_EQ(text("SELECT value_json || '|' || field_versions_json FROM reader_roaming_preference"),
              "{\"appTheme\":\"dark\"}|{\"theme\":50}");
  }
}

TEST_F(sync_remote_changes, a_preference_conflict_answer_applies_the_server_document) {
  add_event({.id = "pref", .type = "preference", .entity_id = "reader"});
  MutationResult r;
  r.event_id = "pref";
  r.status = "CONFLICT";
  r.entity_version = 3;
  r.server_seq = 30;
  // The nested server form has to be translated: "theme" is stored as "appTheme", the clock is
  // taken over, and the unknown field "junk" is dropped.
  r.snapshot = boost::json::parse("{\"extra\":{\"reader\":{\"theme\":\"dark\",\"junk\":1},"
                                  "\"readerFieldClocks\":{\"theme\":50}}}");
  // No appliers are passed, so the real preference applier has to be reached from the push side as
  // well.
  auto done = apply_push_results(state(), "acc", {r});
  ASSERT_TRUE(done) << done.error().detail();
  EXPECT_EQ(text("SELECT value_json || '|' || field_versions_json FROM reader_roaming_preference WHERE owner_key = "
                 "'ACCOUNT:acc'"),
            "{\"appTheme\":\"dark\"}|{\"theme\":50}");
}

// Follows an adoption through to the tables, where recording hooks would show only which calls
// were made.
TEST_F(sync_remote_changes, a_file_name_answer_with_the_same_content_rebinds_through_the_store_appliers) {
  add_publication("p1");
  bind("acc", "old", "p1");
  // The prepared hash must equal the one in the conflict document below, as that agreement is what
  // permits the new binding.
  add_event({.id = "pub", .type = "publication", .entity_id = "p1",
             .prepared_payload = "{\"contentHash\":\"asset-p1\"}"});
  MutationResult r;
  r.event_id = "pub";
  r.status = "CONFLICT";
  r.error_key = "FILENAME_CONFLICT";
  r.entity_version = 2;
  r.server_seq = 20;
  r.conflict = boost::json::parse("{\"canonicalCloudPublicationId\":\"canon\",\"contentHash\":\"asset-p1\","
                                  "\"title\":\"Canon\",\"sourceFileNameKey\":\"book.epub\"}");
  auto done = apply_push_results(state(), "acc", {r});
  ASSERT_TRUE(done) << done.error().detail();
  // COALESCE makes a binding without a local book appear as "id=-". The single "canon=p1"
  // therefore also shows that the binding to 'old' was not left behind empty.
  EXPECT_EQ(text("SELECT group_concat(cloud_publication_id || '=' || COALESCE(local_publication_id, '-')) FROM "
                 "reader_publication_binding"),
            "canon=p1");
  EXPECT_EQ(text("SELECT title FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'canon'"), "Canon");
  // The version comes from the answer, as the conflict document holds none.
  EXPECT_EQ(count("SELECT entity_version FROM reader_account_entity_sync_metadata WHERE entity_type = "
                  "'publication'"),
            2);
}

TEST_F(sync_remote_changes, a_bound_download_receives_what_was_parked_for_it) {
  add_publication("p1");
  // Seeds the catalogue row whose content hash the download must match, together with the shelf
  // and the binding that the parked membership will need.
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, author, content_hash, resource_sync_policy, cloud_file_state, updated_at) VALUES ('acc', 'c1', "
       "'ebook', 'EPUB', 'Cloud title', 'Cloud author', 'asset-p1', 'BOOK_FILE', 'READY', 't');"
       "INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES "
       "('11111111-1111-4111-8111-111111111111', 'S', 0, 't', 't');"
       "INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, created_at, "
       "updated_at) VALUES ('acc', 'SHELF', 'cs', '11111111-1111-4111-8111-111111111111', 't', 't')");
  // Three changes are parked, two of them for c1. The one for c2 is there to show that binding c1
  // does not empty the whole staging table.
  ASSERT_TRUE(pull({change(3, "RELATION", "c1:cs", "{}"),
                    change(4, "PROGRESS", "c1", "{\"locator\":{\"href\":\"a\"},\"progression\":0.4}"),
                    change(5, "PROGRESS", "c2", "{\"locator\":{\"href\":\"b\"},\"progression\":0.1}")}));
  // The hash of the downloaded file is checked against the catalogue before anything is written,
  // so the refusal leaves no binding and the second call starts afresh.
  auto wrong = bind_downloaded_publication(state(), "acc", "c1", "p1", "something-else");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().detail(), "HASH_MISMATCH");
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding WHERE local_publication_id = 'p1'"), 0);
  auto bound = bind_downloaded_publication(state(), "acc", "c1", "p1", "asset-p1");
  ASSERT_TRUE(bound) << bound.error().detail();
  // Binding also gives the local book the catalogue's title and author.
  EXPECT_EQ(text("SELECT title || '|' || author FROM publication WHERE id = 'p1'"), "Cloud title|Cloud author");
  EXPECT_EQ(count("SELECT count(*) FROM publication_shelf WHERE publication_id = 'p1'"), 1);
  EXPECT_EQ(text("SELECT progression FROM reading_progress WHERE publication_id = 'p1'"), "0.4");
  EXPECT_EQ(staged(), "PROGRESS|c2|5") << "another publication's parked change stays";
}

// The same delivery as after a download, but with no catalogue row and no hash: restoring a
// binding does not depend on either.
TEST_F(sync_remote_changes, a_restored_binding_receives_what_was_parked_for_its_cloud_copy) {
  add_publication("p1");
  ASSERT_TRUE(pull({change(4, "PROGRESS", "c1", "{\"locator\":{\"href\":\"a\"},\"progression\":0.4}"),
                    change(5, "PROGRESS", "c2", "{\"locator\":{\"href\":\"b\"},\"progression\":0.1}")}));
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_staging"), 2);
  auto c = db();
  // Takes the local id before the cloud id, the reverse of bind_downloaded_publication, and both
  // are plain texts, so a swap would compile. It works on the caller's connection, inside the
  // transaction opened here.
  auto restored = with_write_transaction(
      c, [](WriteTransaction& tx) { return restore_publication_binding(tx.connection(), "acc", "p1", "c1"); });
  ASSERT_TRUE(restored) << restored.error().detail();
  EXPECT_EQ(text("SELECT progression FROM reading_progress WHERE publication_id = 'p1'"), "0.4");
  EXPECT_EQ(staged(), "PROGRESS|c2|5") << "another publication's parked change stays";
}

TEST_F(sync_remote_changes, a_download_binds_only_to_a_live_catalogue_entry_and_an_imported_book) {
  add_publication("p1");
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, author, content_hash, resource_sync_policy, cloud_file_state, updated_at) VALUES ('acc', 'c1', "
       "'ebook', 'EPUB', 'T', 'A', 'asset-p1', 'BOOK_FILE', 'READY', 't')");
  // The deletion time is pasted into the SQL as it stands, so it is either a bare NULL or a text
  // with its own quotes.
  struct Case {
    const char* publication;
    const char* deleted_at;  // of the catalogue row
    const char* key;
  };
  // The hash is right in both cases, so each refusal has its own cause: a book that was never
  // imported, and a catalogue entry marked as deleted. The UPDATE at the start of each round sets
  // the deletion time anew, so no state carries over.
  for (const Case& c : {Case{"gone", "NULL", "DOWNLOAD_IMPORT_NOT_FOUND"}, Case{"p1", "'t'", "CLOUD_FILE_NOT_READY"}}) {
    exec(std::string("UPDATE reader_cloud_publication_cache SET deleted_at = ") + c.deleted_at);
    auto bound = bind_downloaded_publication(state(), "acc", "c1", c.publication, "asset-p1");
    ASSERT_FALSE(bound) << c.key;
    EXPECT_EQ(bound.error().detail(), c.key);
  }
  // Neither refusal leaves a binding behind, not even one without a local book.
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding"), 0);
}

TEST_F(sync_remote_changes, an_import_with_an_account_binds_the_book_and_queues_its_upsert) {
  add_publication("p1");
  auto c = db();
  // Runs inside the caller's write transaction, so the binding and the queued event are written
  // together. No account is passed: it is the active one from the fixture.
  auto linked = with_write_transaction(c, [](WriteTransaction& tx) { return link_imported_publication(tx, "p1"); });
  ASSERT_TRUE(linked) << linked.error().detail();
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding WHERE local_publication_id = 'p1'"), 1);
  // The binding alone would not tell the server about the book; the pending publication event
  // does.
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'publication' AND entity_id = 'p1' "
                  "AND status = 'PENDING'"),
            1);
}

}  // namespace
}  // namespace brelm
