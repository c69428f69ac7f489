// Confirming a staged first sync through "confirm_reader_bootstrap" on a real database: the staged snapshot is
// applied, the local side goes into the outbox on top of the staged versions, the account leaves the waiting
// state, and the answers that do not fit what is staged (a second confirmation, lower-case choices, decisions
// that differ from the pairs) change nothing.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "app/dispatch_harness.hpp"
#include "app/command_registry.hpp"
#include "sync/first_sync_confirmation.hpp"
#include "sync/first_sync_staging.hpp"
#include "sync/sync_runtime.hpp"
#include "sync/sync_worker.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Seeds a store with two books, a note on each and a shelf holding p1, and runs confirmations
// against it. stage() puts a three-change snapshot beside that library, confirm() sends the answer
// as JSON text through the command dispatcher, and the tests read the outcome back from the tables
// with SQL and from the recorded events. A confirmation is accepted only after stage() and only
// while its decisions fit the staged pairs.
RemoteChange change(std::int64_t seq, const std::string& kind, const std::string& id, const std::string& snapshot,
                    const std::string& operation = "UPSERT", std::int64_t version = 1) {
  return RemoteChange{seq, kind, id, operation, version, boost::json::parse(snapshot)};
}

constexpr const char* CLOUD_SHELF = "7d1c1f0e-4a7b-4c3e-9d2a-000000000001";
constexpr const char* LOCAL_SHELF = "7d1c1f0e-4a7b-4c3e-9d2a-000000000002";

class FirstSyncConfirmation : public test::SyncStoreTest {
 protected:
  // registry() is static because it is called here, before the fixture's own members exist.
  FirstSyncConfirmation() : harness_(registry()) {
    // The dispatcher works on the same state the fixture stages into, so what a command did can be
    // read back with exec, count and text.
    harness_.dispatcher.managed().manage_state(state());
    auto worker = new_reader_api_client();
    // A fatal ASSERT_TRUE cannot be used in a constructor, so the failure is recorded here and the
    // dereference below needs its own guard.
    EXPECT_TRUE(worker);
    if (worker) harness_.dispatcher.managed().manage_worker(*worker);
    add_account("acct", true);
    add_publication("p1");
    add_publication("p2");
    // The values are derived from the row ids: p1 gets the key "p1.epub" and its asset the hash
    // "hash-asset-p1". stage() repeats these literals, so a change to the pattern would break the
    // match between p1 and c1.
    exec("UPDATE publication SET source_file_name = id || '.epub', source_file_name_key = id || '.epub';"
         "UPDATE asset SET content_hash = 'hash-' || id;");
    // The "~" delimiter is needed because the locator itself contains a parenthesis followed by a
    // quote, which would end a plain raw string early.
    add_note("n1", "p1", R"~({"href":"ch1.xhtml","cfi":"epubcfi(/6/4!/4/2)","progression":0.5})~");
    add_note("n2", "p2", R"~({"href":"ch1.xhtml","cfi":"epubcfi(/6/4!/4/2)","progression":0.5})~");
    // One local shelf and one membership, which the outbox counts after a confirmation rely on.
    exec(std::string("INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES ('") + LOCAL_SHELF +
         "', 'Mine', 2, 't', 't');"
         "INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES ('p1', '" + LOCAL_SHELF +
         "', 't')");
  }

  // The registration the app itself makes, with its preference announcement.
  static CommandRegistry registry() {
    CommandRegistry r;
    register_all_commands(r);
    return r;
  }

  // c1 is p1's very file; c2 shares p2's file name only; the cloud also has a shelf of its own.
  void stage(std::int64_t cursor = 40) {
    // The numbers are kept apart so that a mix-up shows: c1 has sequence 1 but version 3, and the
    // cursor 40 is not the last change's sequence 3.
    auto staged = stage_bootstrap_snapshot(
        state(), "acct",
        {change(1, "PUBLICATION", "c1", R"({"sourceFileNameKey":"p1.epub","contentHash":"hash-asset-p1"})", "UPSERT",
                3),
         change(2, "PUBLICATION", "c2", R"({"sourceFileNameKey":"p2.epub","contentHash":"cloud-only","title":"C"})"),
         change(3, "SHELF", CLOUD_SHELF, R"({"name":"Cloud shelf","color":"#5F8F7F","icon":"books","sortOrder":1})")},
        cursor);
    // A failure leaves only this helper; the calling test runs on with nothing staged.
    ASSERT_TRUE(staged) << staged.error().detail();
  }

  // The decisions are spliced in as raw JSON, so they must be a complete array, while the choice
  // is put between quotes here. Both books are named in every request made through this helper.
  std::optional<CommandReply> confirm(const std::string& choice, const std::string& decisions) {
    return harness_.call("confirm_reader_bootstrap",
                         R"({"input":{"localPublicationIds":["p1","p2"],"preferenceChoice":")" + choice +
                             R"(","publicationDecisions":)" + decisions + "}}");
  }

  // Answers for p2 and c2 only, the one pair that stage() leaves open; the relation and file
  // choice go in unchecked so that tests can send wrong ones.
  static std::string decision(const std::string& relation, const std::string& file) {
    return R"([{"localPublicationId":"p2","cloudPublicationId":"c2","relation":")" + relation +
           R"(","fileChoice":")" + file + R"("}])";
  }

  // As a member of the derived fixture it is destroyed before the base class, whose state its
  // dispatcher was given.
  test::Harness harness_;
};

TEST_F(FirstSyncConfirmation, confirming_applies_the_snapshot_and_queues_the_local_side) {
  stage();
  auto status = load_sync_status(state());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, "AWAITING_CONFIRMATION");
  ASSERT_TRUE(status->bootstrap_summary);
  // Only p2 and c2 are in question: p1 and c1 agree in name and content and need no decision.
  ASSERT_EQ(status->bootstrap_summary->filename_conflicts.size(), 1u);

  auto reply = confirm("LOCAL", decision("SAME_BOOK", "CURRENT"));
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "no answer");
  EXPECT_EQ(reply->body, "null");

  // The COALESCE values show that the staged cursor and the summary are NULL again; without them
  // one NULL would turn the whole concatenated text into NULL.
  EXPECT_EQ(text("SELECT phase || '|' || COALESCE(staged_cursor, -1) || '|' || COALESCE(summary_json, '-') FROM "
                 "reader_sync_runtime"),
            "PENDING|-1|-");
  EXPECT_EQ(text("SELECT cursor || '|' || bootstrap_version || '|' || preference_choice FROM reader_sync_cursor"),
            "40|1|LOCAL");
  // Both books are bound, p1 to its identical cloud copy; their publications and notes go up on the cloud base.
  EXPECT_EQ(text("SELECT group_concat(local_publication_id || '>' || cloud_publication_id || ':' || file_resolution) "
                 "FROM (SELECT * FROM reader_publication_binding ORDER BY local_publication_id)"),
            "p1>c1:LOCAL,p2>c2:LOCAL");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'publication' AND status = 'PENDING'"),
            2);
  // The base is c1's server sequence 1, not its version 3.
  EXPECT_EQ(count("SELECT base_server_seq FROM reader_sync_outbox WHERE entity_type = 'publication' AND "
                  "entity_id = 'p1'"),
            1);
  // One note from each book: SAME_BOOK keeps p2's note, where DIFFERENT_BOOK drops it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'annotation'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'shelf'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'publication_shelf'"), 1);
  // The cloud's own shelf is created here; nothing is left in staging.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf WHERE name = 'Cloud shelf'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_staging"), 0);

  bool notes_announced = false;
  int preferences_announced = 0;
  for (const auto& [name, payload] : harness_.events.events()) {
    notes_announced = notes_announced || (name == "reader-notes-changed" && payload == R"({"noteId":"*"})");
    // The comparison adds 1 for each matching event and 0 for the others.
    preferences_announced += name == "reader-roaming-preference-changed";
  }
  EXPECT_TRUE(notes_announced);
  EXPECT_EQ(preferences_announced, 8) << "one announcement per synced field";

  // The phase is PENDING by now, so the second answer is refused for the phase, not for its empty
  // decision list. Error bodies are JSON strings, hence the quotes in the expected text.
  auto again = confirm("LOCAL", "[]");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->ok);
  EXPECT_EQ(again->body, "\"BOOTSTRAP_NOT_AWAITING\"");
}

// Keeping this device's preferences: a device where none was ever set pushes no document (the other devices would
// only send theirs again); one with its own settings pushes them once.
class FirstSyncLocalPreferences : public FirstSyncConfirmation,
                                  public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(FirstSyncLocalPreferences, are_pushed_only_when_the_device_holds_some) {
  // The row exists in both cases, so an empty document has to be recognised by its content "{}",
  // not by a missing row.
  exec("INSERT INTO reader_roaming_preference (owner_key, account_id, value_json, field_versions_json, updated_at) "
       "VALUES ('LOCAL', NULL, '" + std::string(GetParam().first) + "', '{}', 't')");
  stage();
  auto reply = confirm("LOCAL", decision("SAME_BOOK", "CURRENT"));
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "no answer");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'preference'"), GetParam().second);
}

// Each pair holds the stored document and the number of preference rows expected in the outbox:
// none for "{}", one for a document with a theme.
INSTANTIATE_TEST_SUITE_P(documents, FirstSyncLocalPreferences,
                         ::testing::Values(std::pair<const char*, int>{"{}", 0},
                                           std::pair<const char*, int>{R"({"theme":"dark"})", 1}));

TEST_F(FirstSyncConfirmation, different_books_drop_the_local_history_and_reset_the_cloud_one) {
  stage();
  auto reply = confirm("LOCAL", decision("DIFFERENT_BOOK", "CURRENT"));
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "no answer");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_note WHERE publication_id = 'p2'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_note WHERE publication_id = 'p1'"), 1);
  // This reads the flag's value through count(); the 1 is not a number of rows.
  EXPECT_EQ(count("SELECT reset_reading_history FROM publication WHERE id = 'p2'"), 1);
  // Only p1's note is queued, since p2's was removed with its local history.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'annotation'"), 1);
  // The publication event keeps its base version because it resets the cloud book's history.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'publication' AND entity_id = 'p2'"),
            1);
}

TEST_F(FirstSyncConfirmation, answers_that_do_not_fit_the_staged_snapshot_change_nothing) {
  // This has to run before stage(), while there is no snapshot to confirm.
  auto unstaged = confirm("LOCAL", "[]");
  ASSERT_TRUE(unstaged);
  EXPECT_EQ(unstaged->body, "\"BOOTSTRAP_NOT_STAGED\"");
  stage();
  struct Case {
    std::string choice, decisions, text;
  };
  // The cases cover a lower-case preference choice, a file choice of LOCAL for a SAME_BOOK pair, a
  // lower-case relation, a missing answer for p2 and c2, and an answer for p1 and c1, which were
  // never in question. One stage() serves all five, because a refusal must leave the snapshot
  // waiting for the next.
  for (const Case& c : std::vector<Case>{
           {"local", decision("SAME_BOOK", "CURRENT"), "BOOTSTRAP_PREFERENCE_CHOICE_INVALID"},
           {"LOCAL", decision("SAME_BOOK", "LOCAL"), "BOOTSTRAP_DECISION_INVALID"},
           {"LOCAL", decision("same_book", "CURRENT"), "BOOTSTRAP_DECISION_INVALID"},
           {"LOCAL", "[]", "BOOTSTRAP_DECISIONS_CHANGED"},
           {"LOCAL",
            R"([{"localPublicationId":"p1","cloudPublicationId":"c1","relation":"SAME_BOOK","fileChoice":"CURRENT"}])",
            "BOOTSTRAP_DECISIONS_CHANGED"}}) {
    auto reply = confirm(c.choice, c.decisions);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, "\"" + c.text + "\"") << c.choice << " " << c.decisions;
  }
  // Written out by hand because confirm() always sends p1 and p2. The empty decision list was
  // refused above with another text; here the unknown id is what gets reported.
  auto unknown = harness_.call("confirm_reader_bootstrap",
                               R"({"input":{"localPublicationIds":["nope"],"preferenceChoice":"LOCAL",)"
                               R"("publicationDecisions":[]}})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, "\"BOOTSTRAP_UNKNOWN_PUBLICATION\"");
  EXPECT_EQ(text("SELECT phase FROM reader_sync_runtime"), "AWAITING_CONFIRMATION");
  // All three staged changes are still there, so a correct answer could follow.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_staging"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_publication_binding"), 0);
  EXPECT_TRUE(harness_.events.events().empty());
}

TEST_F(FirstSyncConfirmation, the_automatic_confirmation_refuses_while_a_pair_waits_for_the_user) {
  stage();
  // Called directly rather than through the dispatcher, so the error detail is compared without
  // JSON quotes.
  auto refused = auto_confirm_bootstrap(state(), "acct", "LOCAL");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "BOOTSTRAP_DECISIONS_CHANGED");
  // With another key p2 no longer shares c2's name. The snapshot is not staged again, so the pairs
  // must be worked out from the library as it is at confirmation.
  exec("UPDATE publication SET source_file_name_key = 'renamed.epub' WHERE id = 'p2'");
  ASSERT_TRUE(auto_confirm_bootstrap(state(), "acct", "CLOUD"));
  EXPECT_EQ(text("SELECT phase FROM reader_sync_runtime"), "PENDING");
}

}  // namespace
}  // namespace brelm
