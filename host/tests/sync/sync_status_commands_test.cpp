// The two read-only sync commands end to end through the dispatcher on a real migrated database: the status JSON
// with its keys in order for a signed-out installation, an account that never synchronised and a staged first
// sync, and the conflict list with the resolution event's state joined in.
#include <gtest/gtest.h>

#include <optional>

#include <boost/json.hpp>

#include "app/dispatch_harness.hpp"
#include "commands/sync_status_commands.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Sends the two commands by name through a dispatcher that holds the fixture's state, and compares
// the JSON that comes back. Tests write rows with event() and conflict() or with direct SQL, then
// call answer(), so the path from stored row to reply is covered in one go. Where the order of
// keys matters the raw text is compared; elsewhere the reply is parsed and single fields are
// checked. The final test leaves the state unregistered, and there both commands must answer with
// a failure.
class sync_status_commands : public test::SyncStoreTest {
 protected:
  // The state is registered in the constructor, which GoogleTest runs before SetUp, so state()
  // must be usable as soon as the base class is constructed.
  sync_status_commands() : harness_(registry()) { harness_.dispatcher.managed().manage_state(state()); }

  static CommandRegistry registry() {
    CommandRegistry r;
    add_sync_status_commands(r);
    return r;
  }
  // A failed call is reported but does not stop the test. It may return an empty string, on which
  // json::parse then throws.
  std::string answer(const std::string& name) {
    auto reply = harness_.call(name, "{}");
    EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->body : "no answer");
    return reply ? reply->body : std::string{};
  }
  // The text goes straight into the SQL, so key_sql must be NULL or a literal with its own quotes,
  // and the other values must hold no single quote. Each id gets its own entity, 'e-' plus the id,
  // so rejections of different events are not merged into one.
  void event(const std::string& id, const std::string& status, const std::string& key_sql, int sequence,
             const std::string& account = "acc") {
    exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
         "entity_id, operation, status, last_error_key, created_at, local_revision) VALUES ('" +
         id + "', 'ACCOUNT', '" + account + "', 'd', " + std::to_string(sequence) + ", 'annotation', 'e-" + id +
         "', 'upsert', '" + status + "', " + key_sql + ", '2024-01-02T00:00:00+00:00', 1)");
  }
  // Here too resolution_sql and server_seq_sql are SQL fragments: "NULL" stores a null,
  // "'res-pending'" a text and "7" a number.
  void conflict(const std::string& id, const std::string& created_at, const std::string& resolution_sql,
                const std::string& server_seq_sql, const std::string& account = "acc",
                const std::string& status = "PENDING") {
    exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
         "local_json, remote_json, server_seq, status, created_at, resolution_event_id) VALUES ('" +
         id + "', '" + account + "', 'ANNOTATION', 'n-" + id + "', 'CONCURRENT_ANNOTATION', '{\"side\":\"local\"}', " +
         "'{\"side\":\"remote\"}', " + server_seq_sql + ", '" + status + "', '" + created_at + "', " +
         resolution_sql + ")");
  }

  test::Harness harness_;
};

TEST_F(sync_status_commands, signed_out_the_status_is_logged_out_and_the_list_empty) {
  // The account exists but is not active, which counts as signed out: its conflict shows up
  // neither in the counts nor in the list.
  add_account("acc", false);
  conflict("c1", "2024-01-01T00:00:00+00:00", "NULL", "1");
  EXPECT_EQ(answer("get_reader_sync_status"),
            R"({"accountId":null,"phase":"LOGGED_OUT","pendingEventCount":0,"pendingConflictCount":0,)"
            R"("actionRequiredConflictCount":0,"retryCount":0,"nextRetryAt":null,"lastErrorKey":null,)"
            R"("lastAttemptAt":null,"lastSuccessAt":null,"bootstrapSummary":null,"openBookConflictCount":0})");
  EXPECT_EQ(answer("list_reader_sync_conflicts"), "[]");
}

TEST_F(sync_status_commands, an_account_that_never_synchronised_is_idle_with_its_counts_and_rejection_key) {
  add_account("acc", true);
  event("p1", "PENDING", "NULL", 1);
  event("p2", "PENDING", "NULL", 2);
  event("r1", "REJECTED", "'PUBLICATION_NOT_FOUND'", 3);
  // Belongs to another account, so it must stay out of the count: p1, p2 and the rejected r1 make
  // 3.
  event("other", "PENDING", "NULL", 4, "someone-else");
  // A conflict without a resolution event counts as pending, but this kind does not ask for action
  // by the user.
  conflict("c1", "2024-01-01T00:00:00+00:00", "NULL", "1");
  EXPECT_EQ(answer("get_reader_sync_status"),
            R"({"accountId":"acc","phase":"IDLE","pendingEventCount":3,"pendingConflictCount":1,)"
            R"("actionRequiredConflictCount":0,"retryCount":0,"nextRetryAt":null,)"
            R"("lastErrorKey":"PUBLICATION_NOT_FOUND","lastAttemptAt":null,"lastSuccessAt":null,)"
            R"("bootstrapSummary":null,"openBookConflictCount":0})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_runtime"), 0) << "reading makes no runtime row";
}

// Another device's place for the open book is held until the reader closes it: the status counts it apart, so
// that the rail can say what waits. A position of this book still unsent, a resolution already on its way, another
// book in the reader or none at all leave nothing held for the reader; the held one still counts as pending.
TEST_F(sync_status_commands, another_devices_place_for_the_open_book_counts_as_held_for_the_reader) {
  add_account("acc", true);
  add_publication("p1");
  add_publication("p2");
  // The conflict below names the cloud id c1 while the reader holds the local id p1; this binding
  // lets the two be matched.
  bind("acc", "c1", "p1");
  bind("acc", "c2", "p2");
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, server_seq, status, created_at) VALUES ('k1', 'acc', 'PROGRESS', 'c1', "
       "'ACTIVE_READER_CANDIDATE', '{}', 4, 'PENDING', '2024-01-01T00:00:00+00:00')");
  // One step of the sequence: the book in the reader, the SQL to run first, and the two counts
  // expected afterwards.
  struct Case {
    const char* what;
    std::optional<std::string> open_book;
    const char* change;
    int held;
    int pending;
  };
  // The cases share one database and their changes add up, so the order is fixed. The event e1
  // inserted by the fourth case is acknowledged by the fifth and used there as the resolution, and
  // the last case clears that link so that the RESOLVED status alone takes the conflict out of
  // both counts.
  const Case cases[] = {
      {"no book open", std::nullopt, "", 0, 1},
      {"another book open", "p2", "", 0, 1},
      {"the book open", "p1", "", 1, 1},
      {"a position of the book still unsent", "p1",
       "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, created_at, local_revision) VALUES ('e1', 'ACCOUNT', 'acc', 'd', 1, "
       "'reading_progress', 'p1', 'upsert', 'PENDING', '2024-01-02T00:00:00+00:00', 1)",
       0, 1},
      {"the position sent, a resolution on its way", "p1",
       "UPDATE reader_sync_outbox SET status = 'ACK'; UPDATE reader_sync_conflict SET resolution_event_id = 'e1'", 0,
       1},
      {"the conflict settled", "p1",
       "UPDATE reader_sync_conflict SET resolution_event_id = NULL, status = 'RESOLVED'", 0, 0},
  };
  for (const Case& c : cases) {
    // The first three cases have an empty change and differ only in the open book.
    if (*c.change) exec(c.change);
    *state().current_reader_publication->lock() = c.open_book;
    // The guard returned by lock() ended with the statement above, so the lock is no longer held
    // when the command runs.
    const auto status = json::parse(answer("get_reader_sync_status"));
    EXPECT_EQ(status.at("openBookConflictCount"), c.held) << c.what;
    EXPECT_EQ(status.at("pendingConflictCount"), c.pending) << c.what;
  }
}

TEST_F(sync_status_commands, a_staged_first_sync_carries_its_summary_and_a_damaged_one_gives_null) {
  add_account("acc", true);
  const std::string summary =
      R"({"accountId":"acc","localPublicationCount":2,"cloudPublicationCount":1,"strongMatchCount":0,)"
      R"("localOnlyCount":2,"cloudOnlyCount":1,"readyEbookCount":1,"comicShadowCount":0,"weakMatchCount":0,)"
      R"("filenameConflicts":[{"localPublicationId":"l1","cloudPublicationId":"k1","sourceFileName":"a.epub",)"
      R"("localTitle":"A","cloudTitle":"A","cloudFileState":"READY"}]})";
  // The columns hold values that can be told apart, including different dates for the next retry
  // and the last attempt, so a mix-up between fields would show.
  exec("INSERT INTO reader_sync_runtime (account_id, phase, retry_count, next_retry_at, last_error_key, "
       "last_attempt_at, last_success_at, summary_json, updated_at) VALUES ('acc', 'AWAITING_CONFIRMATION', 2, "
       "'2024-01-03T00:00:00+00:00', 'HTTP_500', '2024-01-02T00:00:00+00:00', NULL, '" +
       summary + "', '2024-01-02T00:00:00+00:00')");
  json::value status = json::parse(answer("get_reader_sync_status"));
  EXPECT_EQ(status.at("phase"), "AWAITING_CONFIRMATION");
  EXPECT_EQ(status.at("retryCount"), 2);
  EXPECT_EQ(status.at("nextRetryAt"), "2024-01-03T00:00:00+00:00");
  EXPECT_EQ(status.at("lastErrorKey"), "HTTP_500");
  EXPECT_EQ(status.at("lastAttemptAt"), "2024-01-02T00:00:00+00:00");
  EXPECT_TRUE(status.at("lastSuccessAt").is_null());
  // Compared as parsed values, so the order of keys within the summary is not checked here.
  EXPECT_EQ(status.at("bootstrapSummary"), json::parse(summary));

  // Three kinds of damage: text that does not parse, an object lacking most of its fields, and
  // valid JSON that is no object. In each case only the summary is lost, while the phase is still
  // reported.
  for (const char* damaged : {"not json", "{\"accountId\":\"acc\"}", "[]"}) {
    exec(std::string("UPDATE reader_sync_runtime SET summary_json = '") + damaged + "'");
    status = json::parse(answer("get_reader_sync_status"));
    EXPECT_EQ(status.at("phase"), "AWAITING_CONFIRMATION") << damaged;
    EXPECT_TRUE(status.at("bootstrapSummary").is_null()) << damaged;
  }
}

TEST_F(sync_status_commands, the_conflict_list_joins_the_resolution_event_of_the_same_account_oldest_first) {
  add_account("acc", true);
  event("res-pending", "PENDING", "NULL", 1);
  event("res-rejected", "REJECTED", "'PUBLICATION_NOT_FOUND'", 2);
  event("res-foreign", "PENDING", "NULL", 3, "someone-else");
  // Stored out of order on purpose of the check: sorting by creation time must give early, middle,
  // foreign-event, late.
  conflict("late", "2024-01-05T00:00:00+00:00", "'res-pending'", "7");
  conflict("early", "2024-01-01T00:00:00+00:00", "NULL", "NULL");
  conflict("middle", "2024-01-03T00:00:00+00:00", "'res-rejected'", "0");
  conflict("foreign-event", "2024-01-04T00:00:00+00:00", "'res-foreign'", "3");
  // This one is left out for its status and the next for its account, which leaves four of the six
  // conflicts in the list.
  conflict("settled", "2024-01-02T00:00:00+00:00", "NULL", "1", "acc", "RESOLVED");
  conflict("other-account", "2024-01-02T00:00:00+00:00", "NULL", "1", "someone-else");

  json::value list = json::parse(answer("list_reader_sync_conflicts"));
  ASSERT_EQ(list.as_array().size(), 4u) << list;
  // The full text pins the order of the keys. It also shows that the two sides travel as strings
  // holding JSON, not as nested objects, and that missing values appear as null instead of being
  // dropped.
  EXPECT_EQ(json::serialize(list.at(0)),
            R"({"conflictId":"early","entityType":"ANNOTATION","entityId":"n-early",)"
            R"("conflictKind":"CONCURRENT_ANNOTATION","resolutionEventId":null,"resolutionStatus":null,)"
            R"("resolutionErrorKey":null,"localJson":"{\"side\":\"local\"}","remoteJson":"{\"side\":\"remote\"}",)"
            R"("serverSeq":null,"createdAt":"2024-01-01T00:00:00+00:00"})");
  EXPECT_EQ(list.at(1).at("conflictId"), "middle");
  EXPECT_EQ(list.at(1).at("resolutionStatus"), "REJECTED");
  EXPECT_EQ(list.at(1).at("resolutionErrorKey"), "PUBLICATION_NOT_FOUND");
  EXPECT_EQ(list.at(1).at("serverSeq"), 0) << "a stored 0 stays 0";
  EXPECT_EQ(list.at(2).at("conflictId"), "foreign-event");
  // The id comes from the conflict row itself and so stays, even though no event of this account
  // matches it.
  EXPECT_EQ(list.at(2).at("resolutionEventId"), "res-foreign");
  EXPECT_TRUE(list.at(2).at("resolutionStatus").is_null()) << "another account's event is not joined";
  EXPECT_EQ(list.at(3).at("conflictId"), "late");
  EXPECT_EQ(list.at(3).at("resolutionStatus"), "PENDING");
  EXPECT_TRUE(list.at(3).at("resolutionErrorKey").is_null());
  EXPECT_EQ(list.at(3).at("serverSeq"), 7);

  // The status has to agree with the list: the same four conflicts are pending, and of their
  // resolutions only that of 'middle' was rejected.
  json::value status = json::parse(answer("get_reader_sync_status"));
  EXPECT_EQ(status.at("pendingConflictCount"), 4);
  EXPECT_EQ(status.at("actionRequiredConflictCount"), 1) << "the annotation whose resolution was rejected";
}

TEST(sync_status_commands_unregistered, both_commands_fail_before_the_state_is_registered) {
  CommandRegistry r;
  add_sync_status_commands(r);
  // Unlike the fixture, this harness never receives a state, so the commands are known to the
  // dispatcher but have nothing to read from.
  test::Harness h(std::move(r));
  for (const char* name : {"get_reader_sync_status", "list_reader_sync_conflicts"}) {
    auto reply = h.call(name, "{}");
    // A reply must still arrive: the missing state is reported as a failed answer, not as no
    // answer.
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok) << name;
  }
}

}  // namespace
}  // namespace brelm
