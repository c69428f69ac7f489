// Settling one conflict through its command on a real database: the resolution words are exact, taking the
// cloud position of the book open in the reader moves the reader there (and only then), and a merged note text is
// limited by characters, not bytes.
#include <gtest/gtest.h>

#include "app/dispatch_harness.hpp"
#include "app/command_registry.hpp"
#include "sync/sync_worker.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Sends the resolve commands through the dispatcher by name and JSON body, then checks the reply,
// the database rows and the events sent to the interface. The fixture seeds a progress conflict
// and a note conflict for p1, which is bound to c1; p2 is a second, unbound book. Which book the
// shared state names as open decides whether a cloud position is stored or only announced. This
// locator serves the local position, the cloud candidate and the note alike, so progress is told
// apart by progression, 0.5 against 0.25. It contains a bracket followed by a quote, which would
// end a raw string without the ~ delimiter.
const std::string LOCATOR = R"~({"href":"ch1.xhtml","cfi":"epubcfi(/6/4!/4/2)","progression":0.5})~";

class ConflictResolution : public test::SyncStoreTest {
 protected:
  // The state and the worker are handed to the dispatcher before a test calls a command. If the
  // worker cannot be created the test is marked as failed, but the rest of the setup still runs.
  ConflictResolution() : harness_(registry()) {
    harness_.dispatcher.managed().manage_state(state());
    auto worker = new_reader_api_client();
    EXPECT_TRUE(worker);
    if (worker) harness_.dispatcher.managed().manage_worker(*worker);
    add_account("acct", true);
    add_publication("p1");
    add_publication("p2");
    bind("acct", "c1", "p1");
    exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
         "('p1', 'dev', '" + LOCATOR + "', 0.5, '2025-03-01T12:00:00+00:00')");
    // The conflict is stored under the cloud id c1 while the reading position belongs to p1, so
    // settling it has to go through the binding made above.
    exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
         "remote_json, server_seq, created_at) VALUES ('k-progress', 'acct', 'PROGRESS', 'c1', "
         "'ACTIVE_READER_CANDIDATE', '{\"locator\":" + LOCATOR + ",\"progression\":0.25,"
         "\"occurredAt\":\"2025-03-02T12:00:00+00:00\",\"version\":3}', 5, '2025-03-02T12:00:00+00:00')");
    add_note("n1", "p1", LOCATOR);
    // A note has the same id on both sides, so this conflict names n1 directly.
    exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
         "remote_json, server_seq, created_at) VALUES ('k-note', 'acct', 'ANNOTATION', 'n1', "
         "'CONCURRENT_ANNOTATION', '{\"body\":\"cloud\",\"version\":2}', 6, '2025-03-02T12:00:00+00:00')");
  }

  // The registration the app itself makes, with its preference announcement.
  static CommandRegistry registry() {
    CommandRegistry r;
    register_all_commands(r);
    return r;
  }
  // The reply is empty when the command gave no answer, so tests check it before they read the
  // body.
  std::optional<CommandReply> progress(const std::string& resolution) {
    return harness_.call("resolve_reader_progress_conflict",
                         R"({"conflictId":"k-progress","resolution":")" + resolution + R"("})");
  }
  // The text is placed in the JSON without escaping, so it must not contain quotes, backslashes or
  // line breaks.
  std::optional<CommandReply> note(const std::string& resolution, const std::string& merged) {
    return harness_.call("resolve_reader_annotation_conflict", R"({"conflictId":"k-note","resolution":")" +
                                                                   resolution + R"(","mergedNoteText":")" + merged +
                                                                   R"("})");
  }
  // Counts since the fixture was built, not since the last command: a later expectation of 1 means
  // that no further event was sent.
  int reader_opens() {
    int n = 0;
    for (const auto& [name, payload] : harness_.events.events()) n += name == "reader-open";
    return n;
  }
  // The reader's publication is shared with the commands, so it is set through its lock, which is
  // held until the end of the statement.
  void open_in_reader(const std::string& id) { *state().current_reader_publication->lock() = id; }

  test::Harness harness_;
};

TEST_F(ConflictResolution, resolution_words_are_exact_and_checked_before_anything_is_touched) {
  struct Case {
    std::string command, resolution, text;
  };
  // Each word is close to an accepted one and differs only in case or by a leading space, so
  // trimming or ignoring case would let it through.
  for (const Case& c : std::vector<Case>{{"resolve_reader_progress_conflict", "local", "进度候选处理方式无效"},
                                         {"resolve_reader_progress_conflict", "Remote", "进度候选处理方式无效"},
                                         {"resolve_reader_annotation_conflict", "merge", "标注冲突处理方式无效"},
                                         {"resolve_reader_annotation_conflict", " LOCAL", "标注冲突处理方式无效"}}) {
    const std::string id = c.command == "resolve_reader_progress_conflict" ? "k-progress" : "k-note";
    auto reply = harness_.call(c.command, R"({"conflictId":")" + id + R"(","resolution":")" + c.resolution + R"("})");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    // The body is a JSON string, so the expected text includes its quotes.
    EXPECT_EQ(reply->body, "\"" + c.text + "\"") << c.resolution;
  }
  // Both seeded conflicts are still open. The fixture writes no metadata and no events, so a
  // single row in either table would come from a refused command.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_conflict WHERE status = 'PENDING'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_entity_sync_metadata"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 0);
}

TEST_F(ConflictResolution, taking_the_cloud_position_moves_only_the_reader_that_shows_the_bound_book) {
  open_in_reader("p2");  // another book: the cloud position is taken and nothing is announced
  auto other = progress("REMOTE");
  ASSERT_TRUE(other && other->ok) << (other ? other->body : "no answer");
  EXPECT_EQ(reader_opens(), 0);
  EXPECT_EQ(text("SELECT status FROM reader_sync_conflict WHERE conflict_id = 'k-progress'"), "RESOLVED");
  // The stored position went from 0.5 to the cloud's 0.25, although a different book is open.
  EXPECT_NEAR(std::stod(text("SELECT progression FROM reading_progress WHERE publication_id = 'p1'")), 0.25, 1e-9);
  // A resolved conflict cannot be taken again; without this a repeated request could overwrite a
  // newer local position.
  auto again = progress("REMOTE");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "\"进度候选不存在或已处理\"");

  // Pending again, with a local progression the server does not hold (the server's copy alone would need no
  // event to keep it).
  exec("UPDATE reader_sync_conflict SET status = 'PENDING', resolved_at = NULL");
  exec("UPDATE reading_progress SET progression = 0.6 WHERE publication_id = 'p1'");
  open_in_reader("p1");  // the bound book is open: its position stays until the reader closes it, and it is told
  auto shown = progress("REMOTE");
  ASSERT_TRUE(shown && shown->ok) << (shown ? shown->body : "no answer");
  EXPECT_EQ(reader_opens(), 1);
  // The command succeeds, yet the conflict stays open: only the event was sent, and the choice can
  // still be made afterwards, as the LOCAL call below does.
  EXPECT_EQ(text("SELECT status FROM reader_sync_conflict WHERE conflict_id = 'k-progress'"), "PENDING");

  auto local = progress("LOCAL");
  ASSERT_TRUE(local && local->ok) << (local ? local->body : "no answer");
  EXPECT_EQ(reader_opens(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_type = 'reading_progress'"), 1);
  // SQLite gives 1 for a true comparison, so this checks that the conflict points to the event
  // that carries the local position.
  EXPECT_EQ(text("SELECT resolution_event_id = (SELECT event_id FROM reader_sync_outbox) FROM reader_sync_conflict "
                 "WHERE conflict_id = 'k-progress'"),
            "1");
  // That event is still unsent, so the same conflict cannot be settled the other way in the
  // meantime.
  auto pending = progress("REMOTE");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->body, "\"SYNC_PENDING_BEFORE_RESOLUTION\"");
}

TEST_F(ConflictResolution, a_merged_note_text_is_limited_to_twenty_thousand_characters) {
  std::string too_long;
  // The character takes three bytes in UTF-8, so 20,001 of them are 60,003 bytes.
  for (int i = 0; i < 20'001; ++i) too_long += "字";
  // The length is refused even for LOCAL, so it is checked whichever resolution comes with the
  // text.
  auto refused = note("LOCAL", too_long);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "\"合并后的笔记内容过长\"");
  // Removing three bytes removes exactly one character. What is left is 20,000 characters in
  // 60,000 bytes, which a limit counted in bytes would refuse.
  const std::string at_limit = too_long.substr(3);
  auto merged = note("MERGE", at_limit);
  ASSERT_TRUE(merged && merged->ok) << (merged ? merged->body : "no answer");
  EXPECT_EQ(text("SELECT note_text FROM reader_note WHERE id = 'n1'"), at_limit);
  EXPECT_EQ(text("SELECT operation FROM reader_sync_outbox WHERE entity_type = 'annotation'"), "upsert");
  // The merged text is stored and queued, but the conflict stays open while its event is pending.
  EXPECT_EQ(text("SELECT status FROM reader_sync_conflict WHERE conflict_id = 'k-note'"), "PENDING");
  bool announced = false;
  for (const auto& [name, payload] : harness_.events.events()) announced = announced || name == "reader-notes-changed";
  EXPECT_TRUE(announced);
}

TEST_F(ConflictResolution, catalogue_data_and_preferences_settle_only_the_ways_they_offer) {
  // The local and the acknowledged revision are both 1, so p1 has no unsent change that would
  // stand in the way of the cloud version.
  exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, entity_version, "
       "local_revision, acknowledged_revision, updated_at) VALUES ('acct', 'publication', 'p1', 2, 1, 1, 't');"
       "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, server_seq, created_at) VALUES ('k-pub', 'acct', 'PUBLICATION', 'p1', 'PUSH_CONFLICT', "
       "'{\"contentHash\":\"asset-p1\",\"author\":\"Cloud author\",\"version\":2}', 7, 't');"
       "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, server_seq, created_at) VALUES ('k-pref', 'acct', 'PREFERENCE', 'reader', 'PUSH_CONFLICT', "
       "'not json', 8, 't')");
  // The mixed-case word is refused and must leave the conflict open, because the next call settles
  // the same one.
  auto mixed = harness_.call("resolve_reader_publication_conflict", R"({"conflictId":"k-pub","resolution":"Remote"})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->body, "\"SYNC_CONFLICT_UNSUPPORTED\"");
  auto remote = harness_.call("resolve_reader_publication_conflict", R"({"conflictId":"k-pub","resolution":"REMOTE"})");
  ASSERT_TRUE(remote && remote->ok) << (remote ? remote->body : "no answer");
  // The cloud document names an author but no title, so the title stays. user_title is still NULL,
  // shown as "-", so the settlement did not create a title override.
  EXPECT_EQ(text("SELECT title || '|' || author || '|' || COALESCE(user_title, '-') FROM publication WHERE id = 'p1'"),
            "Title|Cloud author|-");
  EXPECT_EQ(text("SELECT status FROM reader_sync_conflict WHERE conflict_id = 'k-pub'"), "RESOLVED");

  // The document is settled by its field clocks: choices are refused instead of being ignored.
  for (const char* body : {R"({"conflictId":"k-pref","resolution":"AUTO","choices":{"fontSize":"LOCAL"}})",
                           R"({"conflictId":"k-pref","resolution":"LOCAL"})"}) {
    // The stored document does not parse, yet the answer is UNSUPPORTED and not INVALID, so the
    // request is judged before the document is read.
    auto refused = harness_.call("resolve_reader_preference_conflict", body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body, "\"SYNC_CONFLICT_UNSUPPORTED\"");
  }
  // A plain AUTO is an accepted request, so this one gets as far as the document and fails on its
  // content.
  auto broken = harness_.call("resolve_reader_preference_conflict", R"({"conflictId":"k-pref","resolution":"AUTO"})");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->body, "\"SYNC_CONFLICT_INVALID\"");
  auto announced = [&] {
    int n = 0;
    for (const auto& [name, payload] : harness_.events.events()) n += name == "reader-roaming-preference-changed";
    return n;
  };
  EXPECT_EQ(announced(), 0) << "a refused resolution announces nothing";
  // Replaces the text with a readable document of a single key, so the same request can now go
  // through.
  exec("UPDATE reader_sync_conflict SET remote_json = '{\"readerVersion\":1}' WHERE conflict_id = 'k-pref'");
  auto settled = harness_.call("resolve_reader_preference_conflict", R"({"conflictId":"k-pref","resolution":"AUTO"})");
  ASSERT_TRUE(settled && settled->ok) << (settled ? settled->body : "no answer");
  // The count was 0 before this call, so all eight come from it. The document has just one key, so
  // the number follows the set of synced fields and not what the cloud sent.
  EXPECT_EQ(announced(), 8) << "one announcement per synced field";
}

}  // namespace
}  // namespace brelm
