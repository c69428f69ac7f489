// The sync loop's cycle and pass on a real database against the loopback reader-account server: the waits a cycle
// ends with (no account, back-off, busy guard), the pass time-out recorded as a retry, the push rounds, a refused or
// incomplete push answer, and the recovery from a refused device sequence.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/background_stop.hpp"
#include "cloud/transfer_runs.hpp"
#include "core/app_state.hpp"
#include "core/json/record_io.hpp"
#include "core/records/sync_records.hpp"
#include "db/roaming_preference_store.hpp"
#include "library/import_service.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/images.hpp"
#include "platform/runtime.hpp"
#include "reader_api/reader_api_server.hpp"
#include "push_test_support.hpp"
#include "sync_loop_fixture.hpp"
#include "sync/conflict_auto_resolution.hpp"
#include "sync/outbox_events.hpp"
#include "sync/sync_pass.hpp"
#include "sync/sync_service.hpp"
#include "sync/sync_session.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The test never calls sign_in, so the cycle finds no account. It has to end before any server
// work: the session forgets whoever it held, and the device registration is not attempted.
TEST_F(sync_loop, without_an_account_the_cycle_clears_the_session_and_waits_long) {
  // A stale account is planted first, so that the check below tells a session the cycle cleared
  // from one that was empty all along.
  worker_.session->lock()->account_id = "old";
  EXPECT_EQ(cycle().wait, SyncWait::long_wait());
  EXPECT_FALSE(worker_.session->lock()->account_id);
  EXPECT_TRUE(requests_to("reader/devices/register").empty());
}

// The retry time kept in reader_sync_runtime decides the wait here, not a fresh pass. The cycle
// answers with the time still left, and a far date is cut down to 300 seconds.
TEST_F(sync_loop, a_pending_retry_holds_the_cycle_and_a_far_one_is_clamped) {
  sign_in();
  // low and high bracket the wait. They differ only where the clock running between the write of
  // the row and the cycle's reading of it can shorten the result.
  struct Case {
    seconds ahead;
    milliseconds low, high;
  };
  // A retry 40 seconds ahead may come back as anything from 38 to 40 seconds. One 30 days ahead
  // must come back as exactly 300 seconds, because the clamp does not depend on the time elapsed.
  for (const Case& c : {Case{seconds(40), seconds(38), seconds(40)},
                        Case{std::chrono::hours(24 * 30), seconds(300), seconds(300)}}) {
    // OR REPLACE because the second case finds the row of the first one still there for account 5.
    exec("INSERT OR REPLACE INTO reader_sync_runtime (account_id, phase, retry_count, next_retry_at, updated_at) "
         "VALUES ('5', 'RETRYING', 2, '" + format_rfc3339_utc(now() + c.ahead) + "', '2025-01-01T00:00:00+00:00')");
    auto wait = cycle().wait;
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->kind, SyncWait::Kind::duration);
    EXPECT_GE(wait->length, c.low);
    EXPECT_LE(wait->length, c.high);
    EXPECT_EQ(phase(), "RETRYING/");  // no "SYNCING" written
  }
  // Checked after both cases: a held cycle asks the server for nothing, not even the registration
  // that a pass starts with.
  EXPECT_TRUE(requests_to("reader/devices/register").empty());
}

// The test takes the run guard itself, through the same session the cycle uses, and so plays a
// pass already under way. The cycle must give way with a short wait, and run normally once the
// guard is free.
TEST_F(sync_loop, a_cycle_that_finds_the_run_guard_taken_waits_short) {
  sign_in();
  // The guard is acquired with the ticket that set_sync_account returns, so the account has to be
  // set on the session first.
  auto ticket = set_sync_account(*worker_.session, ACCOUNT);
  auto held = try_acquire_sync_run(worker_.session, *ticket);
  ASSERT_TRUE(held);
  EXPECT_EQ(cycle().wait, SyncWait::short_wait());
  // Released by hand and not at the end of the scope, since the second cycle below needs the guard
  // while this test is still running.
  held->release();
  EXPECT_EQ(cycle().wait, SyncWait::normal());
}

// Notifications sent while nobody waits are merged into one. However often the loop is woken
// during a pass, it owes one more cycle and no more.
TEST_F(sync_loop, wake_ups_during_a_pass_make_exactly_one_extra_cycle) {
  // All three come before the first wait, as they would while a pass is busy.
  for (int i = 0; i < 3; ++i) worker_.wake->notify();
  std::promise<std::pair<bool, bool>> done;
  auto result = done.get_future();
  runtime_.spawn([&]() -> Task<void> {
    bool first = co_await runtime_.wait_for(*worker_.wake, milliseconds(2000));
    // The first wait used up the merged notification, so this one must run out its 50 milliseconds
    // and give false. A count of notifications would give true here and a needless cycle in the
    // loop.
    bool second = co_await runtime_.wait_for(*worker_.wake, milliseconds(50));
    done.set_value({first, second});
  });
  // The pair reads as first wait woken, second wait timed out.
  EXPECT_EQ(result.get(), std::make_pair(true, false));
}

// The pass has its own limit, set below the server's delay, so the limit strikes while the pull is
// still unanswered. The cycle then records a retry and gives the run guard back.
TEST_F(sync_loop, a_pass_past_its_time_out_is_recorded_as_a_retry) {
  sign_in();
  // 700 milliseconds against a pull held for 2 seconds: long enough for the registration to be
  // answered first, short enough that the pull cannot be.
  engine_.pass_timeout = milliseconds(700);
  fault("reader/sync/pull", R"({"delay": 2})");
  auto wait = cycle().wait;
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->kind, SyncWait::Kind::duration);
  // The first retry comes soon: with a retry count of 1 the back-off is at most 3 seconds.
  EXPECT_LE(wait->length, seconds(3));
  // phase() joins the phase and the error key with a slash. A record without an error ends in the
  // bare slash, as in "IDLE/".
  EXPECT_EQ(phase(), "RETRYING/SYNC_TIMEOUT");
  EXPECT_EQ(count("SELECT retry_count FROM reader_sync_runtime"), 1);
  // The time-out must also clear the running mark, or the session would look busy with a pass that
  // has ended.
  EXPECT_FALSE(worker_.session->lock()->running);
}

// Quitting while the server sits on the push: the request is abandoned, the process's pools are joined within
// seconds instead of at the request's 30 s time-out, and the events stay in the outbox for the next start.
TEST_F(sync_loop, quitting_while_the_server_stalls_the_push_is_bounded_and_keeps_the_outbox) {
  // The stop below halts the request and transfer pools of the whole process. The destructor
  // starts them again even when an ASSERT leaves the test early, so that later tests can still
  // send requests.
  struct Resume {
    ~Resume() {
      resume_reader_api_requests_for_tests();
      resume_transfer_runners_for_tests();
    }
  } resume;
  sign_in();
  add_shelf_events(2);
  // A delay of 60 seconds outlasts every limit in this test, so the push can end only by being
  // abandoned.
  fault("reader/sync/push", R"({"delay": 60})");
  // Nobody waits for this cycle's outcome, since it is cut off on purpose. That is why it is
  // spawned here directly and not through cycle(), which blocks until the outcome is there.
  runtime_.spawn([&]() -> Task<void> {
    (void)co_await run_sync_cycle(runtime_, nullptr, state(), worker_, engine_);
  });
  // The stop has to strike while the push is in flight, so the test polls until the server has
  // seen the request. The 30 seconds only keep a broken run from hanging.
  const auto seen_by = std::chrono::steady_clock::now() + seconds(30);
  while (requests_to("reader/sync/push").empty() && std::chrono::steady_clock::now() < seen_by) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_FALSE(requests_to("reader/sync/push").empty());

  const auto start = std::chrono::steady_clock::now();
  end_background_work(runtime_);
  // 8 seconds leaves room for a slow machine and is still far from the request's own time-out, so
  // passing means the request was cut short and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(8));
  // No answer came, so neither event may count as sent. Both stay pending.
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 2);
  // A request sent after the stop fails at once, before it reaches the network.
  EXPECT_FALSE(send_api_request(*build_api_request(worker_.client, HttpMethod::get, "echo")));
}

// Here the limit comes from the caller, as the outer deadline, and not from the pass. The cycle
// reports the time-out in its outcome and leaves the record to the caller, whereas its own pass
// time-out is written as a retry.
TEST_F(sync_loop, the_sync_now_minute_striking_first_records_nothing_from_the_cycle) {
  sign_in();
  fault("reader/sync/pull", R"({"delay": 2})");
  // The outer deadline of 600 milliseconds falls inside the pull's delay of 2 seconds.
  auto outcome = cycle(std::chrono::steady_clock::now() + milliseconds(600));
  EXPECT_TRUE(outcome.timed_out());
  // "SYNCING" is what the cycle wrote when it began. Finding it unchanged, with no error key,
  // shows that nothing was recorded after the deadline.
  EXPECT_EQ(phase(), "SYNCING/");
  // Though nothing is recorded, the run guard is still given back.
  EXPECT_FALSE(worker_.session->lock()->running);
}

// A full hundred changes fit into one push, so the pass needs no second round and ends idle.
TEST_F(sync_loop, one_hundred_events_go_in_one_round_and_the_pass_ends_normally) {
  sign_in();
  add_shelf_events(100);
  EXPECT_EQ(cycle().wait, SyncWait::normal());
  auto pushes = requests_to("reader/sync/push");
  ASSERT_EQ(pushes.size(), 1u);
  // The size of the one request is checked as well as the number of requests, because a batch cut
  // short would also give a single push.
  EXPECT_EQ(json::parse(pushes[0].at("body").as_string()).at("mutations").as_array().size(), 100u);
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'ACK'"), 100);
  EXPECT_EQ(requests_to("reader/sync/pull").size(), 2u);  // the pull and the follow-up after the push
  EXPECT_EQ(phase(), "IDLE/");
}

// A book imported while nobody was signed in records nothing; the first pass after signing in again to the account
// this library already synced with binds it and pushes its publication.
TEST_F(sync_loop, a_book_imported_signed_out_is_pushed_by_the_first_pass_after_signing_in) {
  // The import runs before sign_in, so there is no account yet to record an outbox event for.
  test::TempDir sources{"signed-out-import"};
  test::write_file(sources.path() / "Alone.txt", "A book imported while signed out.\n");
  auto imported = import_book_file(state(), sources.path() / "Alone.txt", std::string("ebook"), BookImportOptions{});
  ASSERT_TRUE(imported && imported->kind == ImportOutcome::Kind::Imported);
  const std::string id = imported->publication->id;
  ASSERT_EQ(count("SELECT count(*) FROM reader_sync_outbox"), 0);

  // sign_in writes a cursor row with bootstrap_version 1, which marks the first sync as done. The
  // pass therefore goes straight to its ordinary work and does not start a bootstrap.
  sign_in();
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  // The binding did not exist before the pass, so the cloud id has to be read back from the table
  // to know what the push should name.
  const std::string cloud =
      text("SELECT cloud_publication_id FROM reader_publication_binding WHERE local_publication_id = '" + id + "'");
  // Collected over every push of the pass. Comparing with a list of one shows both that the
  // publication went once and that it went under its cloud id, not its local one.
  std::vector<std::string> pushed;
  for (const auto& push : requests_to("reader/sync/push")) {
    const json::value body = json::parse(push.at("body").as_string());
    for (const auto& m : body.at("mutations").as_array())
      if (m.at("entityType") == "PUBLICATION") pushed.emplace_back(m.at("entityId").as_string());
  }
  EXPECT_EQ(pushed, std::vector<std::string>{cloud});
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'publication' AND status = 'ACK'"), 1);
}

// One change of a preference: one push, acknowledged, and the pass settles with nothing left to send. The document
// the follow-up pull brings back is the server's copy of that change, not a new change of the user's.
TEST_F(sync_loop, one_preference_change_is_pushed_once_and_the_pass_settles) {
  // The change is saved after signing in, so it is recorded for this account at once and the first
  // cycle has it to send.
  sign_in();
  const std::int64_t changed_at = unix_millis(now());
  ASSERT_TRUE(save_roaming_preferences(state(), "appTheme", json::value("dark"), json::object{{"", changed_at}}));
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 0);
  EXPECT_EQ(phase(), "IDLE/");
  // Without a last attempt on record the second cycle can follow the first directly. It is the one
  // that would send the preference again if the pulled copy had been taken for a new change.
  exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();

  // Gathered from the pushes of both cycles, so a repeat in the second one would show up here as a
  // second entry.
  std::vector<json::object> preference;
  for (const auto& push : requests_to("reader/sync/push")) {
    const json::value body = json::parse(push.at("body").as_string());
    for (const auto& m : body.at("mutations").as_array())
      if (m.at("entityType") == "PREFERENCE") preference.push_back(m.as_object());
  }
  ASSERT_EQ(preference.size(), 1u) << "the change went once";
  // The mutation carries the time the setting was changed, to the millisecond, and not the time it
  // was queued or sent.
  auto sent = parse_rfc3339(preference[0].at("occurredAt").as_string());
  ASSERT_TRUE(sent);
  EXPECT_EQ(unix_millis(*sent), changed_at) << "dated at the change";
}

// A server that always has more to pull: one pass takes its bounded number of pages, commits them, says so, and the
// next pass goes on from the cursor those pages left.
TEST_F(sync_loop, a_pull_stops_at_its_page_bound_and_the_next_pass_goes_on_from_the_committed_cursor) {
  sign_in();
  // One change to a page makes pages, requests and cursor steps the same number, so the checks
  // below can compare each of them with PULL_PAGE_LIMIT.
  server().control("settings", R"({"pageSize":1})");
  // Five more than one pass may take: the first pass must stop early, and the second has a short
  // rest to finish.
  const int changes = static_cast<int>(PULL_PAGE_LIMIT) + 5;
  for (int i = 0; i < changes; ++i) {
    const std::string n = std::to_string(i);
    server().control("change", R"({"userId":5,"entityType":"SHELF","entityId":"cs)" + n +
                                   R"(","operation":"UPSERT","snapshot":{"name":"Shelf )" + n + R"("}})");
  }
  // The pass stopped at its bound and not at the end of the changes, so it asks to run again after
  // 3 seconds and not after the normal wait.
  EXPECT_EQ(cycle().wait, SyncWait::after(seconds(3)));
  EXPECT_EQ(requests_to("reader/sync/pull").size(), PULL_PAGE_LIMIT);
  // The cursor starts at 0 and each page moves it by one. Standing at the limit, it shows that the
  // pages already taken were committed although the pull was unfinished.
  EXPECT_EQ(count("SELECT cursor FROM reader_sync_cursor"), PULL_PAGE_LIMIT);
  EXPECT_EQ(phase(), std::string("PENDING/") + SYNC_ROUND_LIMIT_KEY);

  exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  // The second pass needs only the last five pages. A shelf count equal to the number of changes
  // shows that none was skipped where the passes meet.
  EXPECT_EQ(count("SELECT cursor FROM reader_sync_cursor"), changes);
  EXPECT_EQ(count("SELECT count(*) FROM shelf"), changes);
  EXPECT_EQ(phase(), "IDLE/");
}

// Something queues a change again in every pass (here the conflict settling; in the field it was a preference
// written back from the push result): passes in a row that leave as much to send as before stop asking for the
// next one at once, and say so; once a pass leaves nothing, the count starts again.
TEST_F(sync_loop, passes_that_never_settle_stop_asking_to_run_again_at_once) {
  sign_in();
  // Captured by reference below, so clearing it later stops the loop without replacing the hook.
  bool looping = true;
  // This hook runs within each pass and queues the same shelf again, so every pass leaves
  // something pending however much it has sent.
  engine_.first_sync.auto_resolve_sync_conflicts = [&](const AppState& s, std::string_view account) {
    if (!looping) return LibraryResult<std::uint64_t>(0u);
    auto c = open_connection(s);
    if (!c) return LibraryResult<std::uint64_t>(c.error());
    auto queued = with_write_transaction(*c, [&](WriteTransaction& tx) -> LibraryResult<void> {
      auto e = enqueue_outbox_event(tx.connection(), account, "shelf", "s-loop", "upsert", shelf_payload(0));
      if (!e) return e.error();
      return {};
    });
    if (!queued) return LibraryResult<std::uint64_t>(queued.error());
    // Zero is returned although an event was queued: the hook claims no settled conflict, so the
    // pass has to notice the new work from the outbox.
    return LibraryResult<std::uint64_t>(0u);
  };
  std::vector<std::optional<SyncWait>> waits;
  // The bound is inclusive, so this makes UNSETTLED_PASS_LIMIT + 2 passes: the ones that may still
  // ask for a quick follow-up, and two beyond them.
  for (std::uint32_t pass = 0; pass <= UNSETTLED_PASS_LIMIT + 1; ++pass) {
    exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
    waits.push_back(cycle().wait);
  }
  // With a limit of N, passes 0 to N - 1 ask for the next one after 3 seconds.
  for (std::uint32_t pass = 0; pass < UNSETTLED_PASS_LIMIT; ++pass)
    EXPECT_EQ(waits[pass], SyncWait::after(seconds(3))) << "pass " << pass;
  // Pass N is the first to fall back to the normal wait, and the one after it shows that the
  // slower pace holds while nothing settles.
  EXPECT_EQ(waits[UNSETTLED_PASS_LIMIT], SyncWait::normal());
  EXPECT_EQ(waits[UNSETTLED_PASS_LIMIT + 1], SyncWait::normal());
  // The record still says that work is pending and why the loop slowed down, so the state is not
  // mistaken for a finished sync.
  EXPECT_EQ(phase(), std::string("PENDING/") + SYNC_ROUND_LIMIT_KEY);
  // One acknowledged event for each of the passes made is the least there can be. Slowing down
  // changes when the next pass runs, not whether a pass sends.
  EXPECT_GE(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'ACK'"), UNSETTLED_PASS_LIMIT + 2)
      << "what each pass sent stays sent";

  // With the hook quiet, the next pass sends the last queued event and nothing replaces it, so the
  // account comes to rest.
  looping = false;
  exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
  EXPECT_EQ(cycle().wait, SyncWait::normal());
  EXPECT_EQ(phase(), "IDLE/");
}

// The answer to a push is checked as a whole before any of it is used. If it does not cover the
// two sent events exactly, neither is acknowledged and the pass becomes a retry.
TEST_F(sync_loop, an_incomplete_or_duplicated_answer_is_refused_and_nothing_applied) {
  sign_in();
  add_shelf_events(2);
  // In turn: e1 has no result; e0 is answered twice, so the count is right but e1 is still
  // missing; both are answered, but one status is in lower case, which is not a known status.
  const std::string results[] = {
      R"([{"eventId":"e0","status":"APPLIED"}])",
      R"([{"eventId":"e0","status":"APPLIED"},{"eventId":"e0","status":"APPLIED"}])",
      R"([{"eventId":"e0","status":"APPLIED"},{"eventId":"e1","status":"applied"}])",
  };
  for (const auto& r : results) {
    // The retry left by the case before would hold the next cycle back before it reached the push.
    exec("DELETE FROM reader_sync_runtime");
    const std::string body = R"({"code":1000,"message":"ok","data":{"results":)" + r + "}}";
    // The response body travels inside the fault as a string, so serialize has to escape its
    // quotes.
    fault("reader/sync/push", json::serialize(json::object{{"status", 200}, {"body", body}}));
    auto wait = cycle().wait;
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->kind, SyncWait::Kind::duration) << r;
    EXPECT_EQ(phase(), "RETRYING/SERVER_RESPONSE_INVALID") << r;
    // Even e0, which each answer calls applied, stays pending, so the retry sends both events
    // again.
    EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 2) << r;
  }
}

TEST_F(sync_loop, a_refused_device_sequence_is_recovered_by_registering_and_renumbering) {
  sign_in();
  // Three events numbered 4, 5 and 6, which follow on from the last sequence of 3 that the first
  // registration reports.
  add_shelf_events(3, 4);
  // The server went back to an older record of this device between the registration and the push (a restore on
  // its side): the push is refused, and the fresh registration says where it stands now.
  fault("reader/devices/register", R"({"status":200,"body":"{\"code\":1000,\"message\":\"ok\",\"data\":{\"lastClientSeq\":3}}"})");
  // The second registration gets this answer: the server now stands at 1, so the next number it
  // expects is 2 and not 4.
  fault("reader/devices/register", R"({"status":200,"body":"{\"code\":1000,\"message\":\"ok\",\"data\":{\"lastClientSeq\":1}}"})");
  fault("reader/sync/push", R"({"status":409,"body":"{\"code\":4090,\"message\":\"seq\",\"errorKey\":\"SYNC_CONFLICT\"}"})");
  // The recovery ends this pass and asks for another almost at once. The renumbered events go out
  // in that one.
  EXPECT_EQ(cycle().wait, SyncWait::after(milliseconds(100))) << phase();
  EXPECT_EQ(requests_to("reader/devices/register").size(), 2u);
  // The sent (frozen) events go out again under new ids, numbered on from the server's last sequence.
  EXPECT_EQ(count("SELECT min(device_sequence) FROM reader_sync_outbox WHERE status = 'PENDING'"), 2);
  // All three events of the refused batch were replaced, so all three old rows carry the rebase
  // mark.
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE last_error_key = 'SYNC_REBASED'"), 3);
  // The registration answers above were only faults. The server's own record of the device is now
  // set to 1 as well, so that it accepts the new numbers 2, 3 and 4.
  server().control("settings", R"({"userId":5,"devices":{"dev-1":1}})");
  exec("DELETE FROM reader_sync_runtime");
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'ACK'"), 3);
}

// The events are already numbered 1 and 2, and only the push is made to fail, so the registration
// gives the server's true position. Where a new numbering would bring nothing, the pass must stop
// and not go round again.
TEST_F(sync_loop, a_refused_sequence_that_renumbering_cannot_mend_fails_the_pass) {
  sign_in();
  add_shelf_events(2);
  fault("reader/sync/push", R"({"status":409,"body":"{\"code\":4090,\"message\":\"seq\",\"errorKey\":\"SYNC_CONFLICT\"}"})");
  auto wait = cycle().wait;
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->kind, SyncWait::Kind::long_wait);  // not retryable: paused
  // PAUSED and not RETRYING, with the server's error key kept. The events themselves stay in the
  // outbox.
  EXPECT_EQ(phase(), "PAUSED/SYNC_CONFLICT");
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 2);
}

// A remote change that cannot be applied yet is put aside in reader_sync_conflict, and the rest of
// the sync goes on. The test follows two such changes through three passes and then supplies the
// shelf that one of them needs.
TEST_F(sync_loop, a_membership_set_aside_for_a_missing_shelf_never_stops_the_push) {
  sign_in();
  // The fixture's stub settles nothing. The real settling is put in its place, because it is what
  // looks at the set-aside records again in each pass.
  engine_.first_sync.auto_resolve_sync_conflicts = [](const AppState& s, std::string_view account) {
    auto settled = auto_resolve_sync_conflicts(s, account);
    if (!settled) return LibraryResult<std::uint64_t>(settled.error());
    return LibraryResult<std::uint64_t>(*settled);
  };
  add_publication("p1");
  bind(ACCOUNT, "c1", "p1");
  // Another device put the book on a shelf this library has never received, then took it off again.
  server().control("change", R"({"userId":5,"entityType":"RELATION","entityId":"c1:cs9","operation":"UPSERT",)"
                             R"("snapshot":{"cloudPublicationId":"c1","shelfId":"cs9"}})");
  server().control("change", R"({"userId":5,"entityType":"RELATION","entityId":"c1:cs8","operation":"DELETE",)"
                             R"("snapshot":{"cloudPublicationId":"c1","shelfId":"cs8"}})");
  // The text ends right after "status =", so each use below appends the quoted status it wants to
  // count.
  const std::string set_aside =
      "SELECT count(*) FROM reader_sync_conflict WHERE conflict_kind = 'REMOTE_CHANGE_INVALID' AND status = ";
  for (int pass = 0; pass < 3; ++pass) {
    // Every pass gets one new local event, numbered on from the last, so a push that was held back
    // would show in the request count.
    add_event({.id = "e" + std::to_string(pass), .sequence = pass + 1, .entity_id = "s" + std::to_string(pass),
               .payload = shelf_payload(pass), .account = ACCOUNT});
    exec("DELETE FROM reader_sync_runtime");
    EXPECT_EQ(cycle().wait, SyncWait::normal()) << "pass " << pass << ": " << phase();
    EXPECT_EQ(requests_to("reader/sync/push").size(), static_cast<std::size_t>(pass + 1)) << "pass " << pass;
    // Still two after each pass: looking at the records again neither drops them nor writes them a
    // second time.
    EXPECT_EQ(count(set_aside + "'PENDING'"), 2) << "pass " << pass;
    // The removal names a shelf unknown here, so trying it again must not create a membership row
    // either.
    EXPECT_EQ(count("SELECT count(*) FROM publication_shelf"), 0) << "nothing revived, pass " << pass;
  }
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'ACK'"), 3);

  // The shelf arrives: the membership that waited for it is applied, as it came, and its record closed.
  exec("INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES "
       "('11111111-1111-4111-8111-111111111119', 'S9', 0, 't', 't');"
       "INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, created_at, "
       "updated_at) VALUES ('5', 'SHELF', 'cs9', '11111111-1111-4111-8111-111111111119', 't', 't')");
  exec("DELETE FROM reader_sync_runtime");
  // The shelf and its binding to cs9 are there now, so the waiting membership can be resolved to a
  // local shelf and written for p1.
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  EXPECT_EQ(count("SELECT count(*) FROM publication_shelf WHERE publication_id = 'p1' AND is_deleted = 0"), 1);
  EXPECT_EQ(count(set_aside + "'RESOLVED'"), 1);
  EXPECT_EQ(count(set_aside + "'PENDING'"), 1) << "the removal from an unknown shelf still waits";
}

// Another device sent a position of the bound book c1 without a locator: nothing can apply it, now or later.
constexpr const char* SET_ASIDE_COUNT =
    "SELECT count(*) FROM reader_sync_conflict WHERE conflict_kind = 'REMOTE_CHANGE_INVALID' AND status = ";

// Both tests start from a position that cannot be applied and end by showing that a position read
// on this device is still sent. They differ in whether the set-aside record gets closed in
// between.
class sync_loop_set_aside : public sync_loop {
 protected:
  // Signs in, binds c1 to p1 and runs one pass over the bad change. A test that needs the real
  // conflict settling must install it before this call, since a cycle already runs here.
  void set_a_position_aside() {
    sign_in();
    add_publication("p1");
    bind(ACCOUNT, "c1", "p1");
    server().control("change", R"({"userId":5,"entityType":"PROGRESS","entityId":"c1","operation":"UPSERT",)"
                               R"("snapshot":{"progression":0.4,"occurredAt":"2025-03-01T10:00:00Z",)"
                               R"("deviceId":"dev-2"}})");
    EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
    EXPECT_EQ(count(std::string(SET_ASIDE_COUNT) + "'PENDING'"), 1);
    EXPECT_EQ(phase(), "IDLE/") << "a change set aside is no conflict of the user's";
  }
  // The user reads on here (`write` stores the position): the next pass captures it and the server takes it.
  void expect_position_read_here_sent(const std::string& write) {
    // The statement comes from the test, because the row may exist already: an update where a
    // remote position was applied, an insert where none was.
    exec(write);
    exec("DELETE FROM reader_sync_runtime");
    EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
    // The outbox names the book by its local id p1, while the server's changes name it c1.
    EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'reading_progress' AND "
                    "entity_id = 'p1' AND status = 'ACK'"),
              1);
    EXPECT_EQ(phase(), "IDLE/");
  }
};

// A good position for the same book makes the earlier bad one obsolete. The record must close by
// itself, and later local reading must go out as usual.
TEST_F(sync_loop_set_aside, a_later_good_change_of_the_book_closes_it_and_its_position_is_captured_again) {
  // Needed for the record to be closed: the fixture's stub would leave it pending.
  engine_.first_sync.auto_resolve_sync_conflicts = [](const AppState& s, std::string_view account) {
    auto settled = auto_resolve_sync_conflicts(s, account);
    if (!settled) return LibraryResult<std::uint64_t>(settled.error());
    return LibraryResult<std::uint64_t>(*settled);
  };
  set_a_position_aside();
  // The same device then sends a good one: it applies, and the record of the bad one is closed.
  server().control("change", R"({"userId":5,"entityType":"PROGRESS","entityId":"c1","operation":"UPSERT",)"
                             R"~("snapshot":{"locator":{"href":"ch1.xhtml","cfi":"epubcfi(/6/2)"},"progression":0.4,)~"
                             R"("occurredAt":"2025-03-01T10:05:00Z","deviceId":"dev-2"}})");
  exec("DELETE FROM reader_sync_runtime");
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  // Device and progression both come from the second remote change, which shows that it was
  // applied here and not only stored.
  EXPECT_EQ(text("SELECT device_id || ' ' || progression FROM reading_progress WHERE publication_id = 'p1'"),
            "dev-2 0.4");
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_conflict WHERE status = 'PENDING'"), 0);
  EXPECT_EQ(count(std::string(SET_ASIDE_COUNT) + "'RESOLVED'"), 1);
  EXPECT_EQ(phase(), "IDLE/");
  // The pull has created the row, so this is an update. Device, locator and time all become this
  // device's own, and the new time is later than the remote position's.
  expect_position_read_here_sent(
      "UPDATE reading_progress SET device_id = 'dev-1', progression = 0.6, updated_at = '" + now_rfc3339_utc() +
      "', locator_json = '{\"href\":\"ch2.xhtml\",\"cfi\":\"epubcfi(/6/4)\"}' WHERE publication_id = 'p1'");
}

// The fixture's stub stays in place here, so the bad change remains set aside for the whole test.
// It must not block the book's own position.
TEST_F(sync_loop_set_aside, while_it_waits_the_position_read_here_is_still_sent) {
  set_a_position_aside();
  // An insert, because the bad change was not applied and p1 has no position row yet.
  expect_position_read_here_sent(
      "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
      "('p1', 'dev-1', '{\"href\":\"ch2.xhtml\",\"cfi\":\"epubcfi(/6/4)\"}', 0.6, '" + now_rfc3339_utc() + "')");
}

// The upkeep of a pass, seen in one cycle: a position that lost its exact place is repaired from
// the last acknowledged one, and settled history older than the retention time is thinned out.
TEST_F(sync_loop, a_pass_first_repairs_flagged_positions_and_cleans_old_history) {
  sign_in();
  add_publication("p1");
  bind(ACCOUNT, "c1", "p1");
  // Used both for the local position and for the acknowledged snapshot. Time and progression
  // agree, so the two describe the same reading position and the snapshot's cfi can be taken over.
  const std::string saved_at = "2025-03-01T12:00:00+00:00";
  // Ten days back, old enough for the cleaning to consider the finished events and conflicts
  // below.
  const std::string old = format_rfc3339_utc(now() - std::chrono::hours(24 * 10));
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, resource_sync_policy, cloud_file_state, updated_at, content_hash) VALUES ('5', 'c1', 'ebook', "
       "'EPUB', 'T', 'BOOK_FILE', 'READY', 't', 'asset-p1');"
       "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
       "('p1', 'dev-1', '{\"href\":\"ch1.xhtml\",\"relocationRequired\":true}', 0.5, '" + saved_at + "');"
       "INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, updated_at, "
       "acknowledged_snapshot_json) VALUES ('5', 'reading_progress', 'p1', 't', '{\"locator\":{\"href\":"
       "\"ch1.xhtml\",\"cfi\":\"epubcfi(/6/2)\"},\"progression\":0.5,\"occurredAt\":\"" + saved_at + "\"}');"
       "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, server_seq, status, created_at, resolved_at) VALUES "
       "('k1', '5', 'SHELF', 'cs1', 'PUSH_CONFLICT', '{}', 1, 'RESOLVED', '" + old + "', '" + old + "'), "
       "('k2', '5', 'SHELF', 'cs1', 'PUSH_CONFLICT', '{}', 2, 'RESOLVED', '" + old + "', '" + old + "')");
  add_event({.id = "old-1", .sequence = 1, .status = "ACK", .created_at = old, .account = ACCOUNT});
  // Of the two acknowledged events this one has the later sequence and a local_revision of 2,
  // which makes it the one to keep.
  add_event({.id = "old-2", .sequence = 2, .status = "ACK", .created_at = old, .account = ACCOUNT,
             .local_revision = 2});
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  // The local locator had an href and the relocation flag but no cfi. The value found now can come
  // only from the acknowledged snapshot.
  EXPECT_EQ(text("SELECT json_extract(locator_json, '$.cfi') FROM reading_progress"), "epubcfi(/6/2)");
  EXPECT_EQ(text("SELECT group_concat(event_id) FROM reader_sync_outbox WHERE event_id LIKE 'old-%'"), "old-2")
      << "the latest of its group stays";
  // k1 and k2 concern the same shelf and are equally old. The one with the higher server_seq is
  // kept.
  EXPECT_EQ(text("SELECT group_concat(conflict_id) FROM reader_sync_conflict"), "k2");
  // That the cleaning ran is noted in the settings under a key ending in the account id, so each
  // account has a note of its own.
  EXPECT_EQ(count("SELECT count(*) FROM app_setting WHERE setting_key = 'sync_compaction:5'"), 1);
}

// A request cut off by the pass deadline looks like an ordinary request time-out. The function
// tells them apart by the error key and by how near the deadline the failure came, and leaves
// other errors as they are.
TEST_F(sync_loop, only_a_transport_time_out_at_the_deadline_is_recorded_as_the_pass_time_out) {
  const auto deadline = std::chrono::steady_clock::now();
  struct Case {
    const char* key;
    // Subtracted from the deadline, so a negative value means that the failure arrived after it.
    milliseconds before_deadline;  // when the failure arrived
    const char* recorded;
  };
  // A time-out 100 milliseconds early still counts as the deadline's, one 5 seconds early keeps
  // its own key. The other errors arrive 50 milliseconds late and are not renamed, so their real
  // cause is not hidden.
  for (const Case& c : {Case{"REQUEST_TIMEOUT", milliseconds(0), "SYNC_TIMEOUT"},
                        Case{"REQUEST_TIMEOUT", milliseconds(100), "SYNC_TIMEOUT"},
                        Case{"REQUEST_TIMEOUT", milliseconds(5000), "REQUEST_TIMEOUT"},
                        Case{"SESSION_EXPIRED", milliseconds(-50), "SESSION_EXPIRED"},
                        Case{"ACCOUNT_SWITCHED", milliseconds(-50), "ACCOUNT_SWITCHED"},
                        Case{"LOCAL_SYNC_ERROR", milliseconds(-50), "LOCAL_SYNC_ERROR"}}) {
    const bool retryable = std::string_view(c.key) != "SESSION_EXPIRED";
    auto recorded = pass_failure_at_deadline(ReaderApiError(c.key, retryable), deadline - c.before_deadline, deadline);
    EXPECT_EQ(recorded.error_key, c.recorded) << c.key << " " << c.before_deadline.count();
    // A failure recorded as SYNC_TIMEOUT must be retryable. In the other cases the flag passes
    // through, so an expired session stays final.
    EXPECT_EQ(recorded.retryable, retryable || std::string_view(c.recorded) == "SYNC_TIMEOUT") << c.key;
  }
}

// The trigger is created after sign_in, so the account row is in place and only a later write of
// its permissions fails. That must be reported as a local database fault and tried again.
TEST_F(sync_loop, a_permission_store_that_cannot_write_is_a_retry_not_a_switched_account) {
  sign_in();
  // A busy or full database, as the account cache's write sees it: the row's write fails.
  exec("CREATE TRIGGER refuse_permissions BEFORE UPDATE OF permissions_json ON reader_account_cache "
       "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END");
  auto wait = cycle().wait;
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->kind, SyncWait::Kind::duration);
  EXPECT_EQ(phase(), "RETRYING/LOCAL_DATABASE_ERROR");
}

// The check behind the refused answers, on its own: each pushed id needs exactly one result with a
// known status, in any order.
TEST_F(sync_loop, push_completeness_table) {
  const std::vector<std::string> pushed = {"a", "b"};
  // Sets only the two fields that the check looks at.
  auto r = [](std::string id, std::string status) {
    MutationResult m;
    m.event_id = std::move(id);
    m.status = std::move(status);
    return m;
  };
  // The order is reversed and neither status is a success. The answer is still complete, because
  // completeness asks whether each event was answered, not how.
  EXPECT_TRUE(push_results_complete(pushed, {r("b", "CONFLICT"), r("a", "DUPLICATE")}));
  EXPECT_FALSE(push_results_complete(pushed, {r("a", "APPLIED")}));
  EXPECT_FALSE(push_results_complete(pushed, {r("a", "APPLIED"), r("a", "APPLIED")}));
  // The right number of results is not enough: c was not pushed, and b has no answer.
  EXPECT_FALSE(push_results_complete(pushed, {r("a", "APPLIED"), r("c", "APPLIED")}));
  // Statuses are compared with their case, so "Applied" is not "APPLIED".
  EXPECT_FALSE(push_results_complete(pushed, {r("a", "APPLIED"), r("b", "Applied")}));
}

TEST_F(sync_loop, an_unreadable_credential_store_is_a_retry_not_a_lost_session) {
  sign_in();
  // Set only after signing in, so a token is stored and cannot be read. That differs from having
  // no token, and the account must not be treated as signed out.
  credentials_->fail_reads = true;
  auto wait = cycle().wait;
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->kind, SyncWait::Kind::duration);
  EXPECT_EQ(phase(), "RETRYING/LOCAL_CREDENTIAL_UNAVAILABLE");
}

// sign_in is not used, since its cursor row would mark the first sync as done. With no cursor row
// and the real first-sync store in place, the cycle has to run the bootstrap.
TEST_F(sync_loop, a_first_sync_takes_the_other_devices_shelf_and_is_asked_for_once) {
  add_account(ACCOUNT, true);
  ASSERT_TRUE(engine_.tokens.write_stored_token(ACCOUNT, TOKEN));
  engine_.first_sync = default_first_sync_store();
  server().control("change", R"({"userId":5,"entityType":"SHELF","entityId":"9b2f4c1e-5d6a-4b7c-8d9e-0f1a2b3c4d5e",)"
                             R"("operation":"UPSERT","snapshot":{"name":"From the other device","color":"#5F8F7F",)"
                             R"("icon":"books","sortOrder":1}})");
  auto first = cycle().wait;
  ASSERT_TRUE(first);
  // A long wait would mean that the first sync stopped for an answer from the user. One remote
  // shelf and an empty library leave nothing to ask.
  EXPECT_NE(first->kind, SyncWait::Kind::long_wait) << phase();
  EXPECT_EQ(count("SELECT bootstrap_version FROM reader_sync_cursor WHERE account_id = '5'"), 1);
  // The cursor already stands at the one change the server holds, so the bootstrap counts it as
  // received and a later pull does not start from zero.
  EXPECT_EQ(count("SELECT cursor FROM reader_sync_cursor WHERE account_id = '5'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM shelf WHERE name = 'From the other device'"), 1);
  // Kept to compare after the second cycle: one bootstrap request in total and the same id show
  // that a finished first sync is not repeated.
  const std::string bootstrap_id = text("SELECT bootstrap_id FROM reader_sync_cursor");
  exec("DELETE FROM reader_sync_runtime");
  (void)cycle();
  EXPECT_EQ(requests_to("reader/sync/bootstrap").size(), 1u);
  EXPECT_EQ(text("SELECT bootstrap_id FROM reader_sync_cursor"), bootstrap_id);
}

// A first sync that has been fetched but needs a decision must survive further cycles. They may
// put the waiting phase back, but must not fetch again or go on without the user.
TEST_F(sync_loop, a_staged_first_sync_that_waits_for_the_user_is_left_alone) {
  add_account(ACCOUNT, true);
  ASSERT_TRUE(engine_.tokens.write_stored_token(ACCOUNT, TOKEN));
  engine_.first_sync = default_first_sync_store();
  BootstrapSummaryDto summary;
  summary.account_id = ACCOUNT;
  // A filename conflict is a question for the user, and it is what keeps this first sync from
  // completing.
  summary.filename_conflicts.push_back({"p1", "c1", "book.epub", "Book", "Book", "READY"});
  exec("INSERT INTO reader_sync_cursor (account_id, cursor, bootstrap_id, bootstrap_version) VALUES ('5', 0, 'b', 0)");
  // A failure record replaced the waiting phase; the cycle's own "SYNCING" would too.
  exec("INSERT INTO reader_sync_runtime (account_id, phase, retry_count, staged_cursor, summary_json, updated_at) "
       "VALUES ('5', 'RETRYING', 1, 3, '" + json::serialize(write_record(summary)) + "', '2025-01-01T00:00:00+00:00')");
  // The long wait leaves the next step to the user. The phase is worked out from the staged
  // summary, not from the RETRYING that stood in the row.
  EXPECT_EQ(cycle().wait, SyncWait::long_wait());
  EXPECT_TRUE(requests_to("reader/sync/bootstrap").empty());
  EXPECT_EQ(phase(), "AWAITING_CONFIRMATION/");
  // A second cycle shows that the restored phase is stable and is not overwritten by the start of
  // a pass.
  exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
  EXPECT_EQ(cycle().wait, SyncWait::long_wait());
  EXPECT_TRUE(requests_to("reader/sync/bootstrap").empty());
  EXPECT_EQ(phase(), "AWAITING_CONFIRMATION/");
}

// A pull goes on for as long as the server says there is more, so a page that does not move the
// cursor forward would repeat without end. Such a page is refused and the stored cursor is kept.
TEST_F(sync_loop, a_pull_page_that_claims_more_without_moving_the_cursor_ends_the_pull) {
  sign_in();
  // Both pages are judged against this cursor of 4.
  exec("UPDATE reader_sync_cursor SET cursor = 4");
  // The first page claims more but stays at 4. The second claims to be the last but would take the
  // cursor back to -1.
  for (const char* page : {R"({"changes":[],"nextCursor":4,"hasMore":true})",
                           R"({"changes":[],"nextCursor":-1,"hasMore":false})"}) {
    // Empties the server's request log too, so the count of one pull below belongs to this page
    // alone.
    server().control("reset");
    exec("DELETE FROM reader_sync_runtime");
    const std::string body = R"({"code":1000,"message":"ok","data":)" + std::string(page) + "}";
    fault("reader/sync/pull", json::serialize(json::object{{"status", 200}, {"body", body}}));
    auto wait = cycle().wait;
    ASSERT_TRUE(wait);
    EXPECT_EQ(phase(), "RETRYING/SERVER_RESPONSE_INVALID") << page;
    EXPECT_EQ(requests_to("reader/sync/pull").size(), 1u) << page;
    EXPECT_EQ(count("SELECT cursor FROM reader_sync_cursor"), 4) << page;
  }
}

// When the cursor has fallen behind what the server still keeps, the changes between are gone and
// only a new bootstrap can close the gap. What the user chose in the first sync must outlast it.
TEST_F(sync_loop, a_full_resync_demand_runs_the_bootstrap_again_under_a_new_id) {
  sign_in();
  engine_.first_sync = default_first_sync_store();
  // Cursor 1 lies below the watermark of 3 set next, which brings about the demand. The preference
  // choice is stored so that its survival can be checked.
  exec("UPDATE reader_sync_cursor SET cursor = 1, preference_choice = 'CLOUD'");
  server().control("settings", R"({"userId":5,"watermark":3})");
  EXPECT_EQ(cycle().wait, SyncWait::normal()) << phase();
  ASSERT_EQ(requests_to("reader/sync/bootstrap").size(), 1u);
  // sign_in stored "b1", so any other id shows that a new bootstrap was begun and the old one not
  // resumed.
  EXPECT_NE(text("SELECT bootstrap_id FROM reader_sync_cursor"), "b1");
  EXPECT_EQ(count("SELECT bootstrap_version FROM reader_sync_cursor"), 1);
  EXPECT_EQ(text("SELECT preference_choice FROM reader_sync_cursor"), "CLOUD");
}

// A sync the user asks for does not sit out the back-off. The retry is 240 seconds ahead and the
// count is 7, yet the pass runs now and leaves both cleared.
TEST_F(sync_loop, sync_now_clears_a_pending_back_off_and_runs_the_pass_at_once) {
  sign_in();
  add_shelf_events(1);
  exec("INSERT INTO reader_sync_runtime (account_id, phase, retry_count, next_retry_at, last_error_key, updated_at) "
       "VALUES ('5', 'RETRYING', 7, '" + format_rfc3339_utc(now() + seconds(240)) + "', 'NETWORK_ERROR', 't')");
  std::promise<LibraryResult<ReaderSyncStatusDto>> done;
  auto answer = done.get_future();
  runtime_.spawn([&]() -> Task<void> {
    done.set_value(co_await synchronize_reader_now(runtime_, nullptr, state(), worker_, engine_));
  });
  auto status = answer.get();
  ASSERT_TRUE(status) << status.error().detail();
  EXPECT_EQ(status->phase, "IDLE");
  EXPECT_EQ(status->retry_count, 0u);
  EXPECT_FALSE(status->next_retry_at);
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'ACK'"), 1);
  // The loop is woken so that it starts its own cycle.
  std::promise<bool> woken;
  auto w = woken.get_future();
  runtime_.spawn([&]() -> Task<void> { woken.set_value(co_await runtime_.wait_for(*worker_.wake, milliseconds(50))); });
  // True means that a notification was already waiting, because nothing in this test sends one
  // after the answer.
  EXPECT_TRUE(w.get());
}

// Note images at the end of a pass, against the server's blob endpoints.
class sync_loop_note_images : public sync_loop {
 protected:
  void SetUp() override {
    sign_in();
    add_publication("p1");
    bind(ACCOUNT, "c1", "p1");
  }
  // Builds a plain grey picture with three bytes to a pixel. At 8 by 6 that is 144 bytes before
  // encoding.
  static std::string png(std::uint32_t width, std::uint32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(std::size_t{width} * height * 3, 0x80);
    return *encode_png(image, PngEffort::Fast);
  }
  // Writes the image file and the note row together. The row's hash is taken from the same bytes,
  // so the note starts out consistent with its file, even when those bytes are no image.
  void page_note(const std::string& id, const std::string& bytes) {
    // The row stores this path relative to the data root, and only the file access adds the root.
    const std::string relative = "reader-notes/images/" + id + ".png";
    std::filesystem::create_directories(note_images_dir(state()));
    std::ofstream(state().data_root / relative, std::ios::binary) << bytes;
    auto c = db();
    ASSERT_TRUE(c.execute(
        "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind, "
        "target_kind, locator_json, color, created_at, updated_at, image_relative_path, image_content_sha256) "
        "VALUES (?1, 'p1', 'ebook', 'EPUB', 'T', 'note', 'page', '{}', 'yellow', 't', 't', ?2, ?3)",
        id, relative, sha256_hex(bytes)));
  }
  // Gives the blob id and the pending flag in one string: "-|0" is a note with no blob and no
  // upload owed.
  std::string binding(const std::string& note) {
    return text("SELECT COALESCE(attachment_blob_id, '-') || '|' || pending_upload FROM "
                "reader_annotation_attachment_binding WHERE local_annotation_id = '" + note + "'");
  }
  // Puts a blob on the server directly. The control call takes text, so each byte is sent as two
  // hex digits, high half first: 'x' is 0x78 and becomes "78".
  void server_blob(const std::string& key, const std::string& bytes) {
    std::string hex;
    static const char* DIGITS = "0123456789abcdef";
    // Unsigned, because a negative char shifted right would index in front of the digit table.
    for (unsigned char c : bytes) {
      hex.push_back(DIGITS[c >> 4]);
      hex.push_back(DIGITS[c & 15]);
    }
    server().control("blob", R"({"key":")" + key + R"(","hex":")" + hex + R"(","type":"ANNOTATION_ATTACHMENT"})");
  }
};

// Uploads are limited to two in a pass, so notes with many images do not hold up the sync. Three
// notes are the smallest number that leaves one over.
TEST_F(sync_loop_note_images, two_images_go_up_per_pass_as_jpeg_and_the_third_waits) {
  for (const char* id : {"n1", "n2", "n3"}) page_note(id, png(8, 6));
  auto wait = cycle().wait;
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait, SyncWait::after(seconds(3)));  // the uploads made annotation events to push
  const json::value blobs = json::parse(server().control("blobs"));
  ASSERT_EQ(blobs.as_object().size(), 2u);
  for (const auto& [id, blob] : blobs.as_object()) {
    EXPECT_EQ(blob.at("type").as_string(), "ANNOTATION_ATTACHMENT");
    // The notes hold PNG files. The name and type of the uploaded part show that the image was
    // converted on the way.
    const auto& part = blob.at("parts").as_array().at(0);
    EXPECT_EQ(part.at("filename").as_string(), "annotation.jpg");
    EXPECT_EQ(part.at("contentType").as_string(), "image/jpeg");
  }
  EXPECT_EQ(count("SELECT count(*) FROM reader_annotation_attachment_binding WHERE attachment_blob_id > 0"), 2);
  exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
  (void)cycle();
  // The second pass takes up the image left over by the first, which brings the total to three.
  EXPECT_EQ(json::parse(server().control("blobs")).as_object().size(), 3u);
}

// An image that cannot be prepared would fail in the same way every time. It is dropped from the
// uploads owed, and only a changed image hash brings it back.
TEST_F(sync_loop_note_images, an_image_that_never_prepares_goes_dormant_until_it_changes) {
  page_note("bad", "not an image at all");
  auto wait = cycle().wait;
  ASSERT_TRUE(wait);
  // The wait must not be 30 seconds, since nothing here is worth trying again by time alone.
  EXPECT_NE(*wait, SyncWait::after(seconds(30))) << phase();
  EXPECT_EQ(binding("bad"), "-|0");
  exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
  (void)cycle();
  EXPECT_TRUE(requests_to("reader/blobs/annotation-attachments").empty());
  // A new image of the note makes the upload owed again.
  const std::string good = png(4, 4);
  // The file keeps its name and only its content changes, so the path cannot show that there is
  // something new. The hash written next does.
  std::ofstream(state().data_root / "reader-notes/images/bad.png", std::ios::binary | std::ios::trunc) << good;
  exec("UPDATE reader_note SET image_content_sha256 = '" + sha256_hex(good) + "' WHERE id = 'bad'");
  exec("UPDATE reader_sync_runtime SET last_attempt_at = NULL");
  (void)cycle();
  EXPECT_EQ(requests_to("reader/blobs/annotation-attachments").size(), 1u);
  // The first character is no longer the dash, so the note now has a blob id.
  EXPECT_NE(binding("bad").substr(0, 1), "-");
}

// Both notes are bound to blobs whose recorded hash differs from that of the local image, so both
// downloads are due. Only the one within the size limit may replace the note's image.
TEST_F(sync_loop_note_images, a_changed_blob_comes_down_and_an_oversized_one_is_skipped) {
  page_note("n1", png(8, 6));
  page_note("n2", png(8, 6));
  server_blob("7", png(16, 12));
  // 8u << 20 is 8,388,608, so this blob is 8 MiB and one byte: the smallest size above that mark.
  server_blob("8", std::string((8u << 20) + 1, 'x'));
  exec("INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
       "content_sha256, pending_upload, updated_at) VALUES ('5', 'n1', 7, '" + std::string(64, 'b') + "', 0, 't'), "
       "('5', 'n2', 8, '" + std::string(64, 'c') + "', 0, 't')");
  (void)cycle();
  const std::string path = text("SELECT image_relative_path FROM reader_note WHERE id = 'n1'");
  EXPECT_EQ(path.rfind("reader-notes/images/cloud-", 0), 0u) << path;
  // After the prefix come a name of 32 characters and an extension of 4, dot included.
  EXPECT_EQ(path.size(), std::string("reader-notes/images/cloud-").size() + 32 + 4);
  // Read back from disk, because the server held a PNG and the check is on what was really stored:
  // it starts with the JPEG marker, so the download was converted too.
  std::ifstream in(state().data_root / path, std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.substr(0, 3), std::string("\xFF\xD8\xFF"));  // JPEG
  // The hash in the note is that of the converted file on disk, not of the bytes the server sent.
  EXPECT_EQ(text("SELECT image_content_sha256 FROM reader_note WHERE id = 'n1'"), sha256_hex(stored));
  EXPECT_FALSE(std::filesystem::exists(state().data_root / "reader-notes/images/n1.png"));  // no other note used it
  // The skipped download leaves the note pointing at the image it already had.
  EXPECT_EQ(text("SELECT image_relative_path FROM reader_note WHERE id = 'n2'"), "reader-notes/images/n2.png");
}

}  // namespace
}  // namespace brelm
