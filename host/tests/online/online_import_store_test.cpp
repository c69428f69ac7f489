// The import task store's state machine and leases, the source lifecycle (save and delete) and the credential
// clean-up queue, on a real migrated library database.
#include <gtest/gtest.h>

#include <thread>

#include "import_fixture.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_runner.hpp"
#include "online/online_import_service.hpp"
#include "online/credential_revisions.hpp"
#include "online/source_lifecycle.hpp"
#include "online/source_store.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

using test::ImportLibrary;
namespace json = boost::json;

// Turns success into an empty string and failure into its detail, so one EXPECT_EQ tells both
// whether a call succeeded and with which key it was refused.
std::string key_of(const LibraryResult<void>& r) { return r ? "" : r.error().detail(); }

// Stands in as the remote reference of tasks of both kinds used here, "URL" and "WEBDAV"; the
// store tests check states and leases, not what it points to.
const json::value STORE_REF = json::object{{"href", "/dav/a.epub"}, {"name", "a.epub"}};

TEST(online_task_store, one_lease_at_a_time_and_a_taken_over_lease_can_change_nothing) {
  ImportLibrary lib;
  const auto id = lib.add_task(std::nullopt, "URL", STORE_REF);
  // The result holds an optional: a false result is an error, while a good result with an empty
  // optional means that the lease was not granted. That is why both levels are tested here, and
  // why the refused second attempt must still be a successful call.
  auto first = acquire_task_lease(lib.db_path(), id);
  ASSERT_TRUE(first && *first);
  auto second = acquire_task_lease(lib.db_path(), id);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // held
  const std::string token = (*first)->lease_token;

  // The lease runs out (its expiry equals now or lies before it): another run takes it.
  lib.force(id, "lease_expires_at = '2000-01-01T00:00:00+00:00'");
  auto taker = acquire_task_lease(lib.db_path(), id);
  ASSERT_TRUE(taker && *taker);
  EXPECT_NE((*taker)->lease_token, token);

  // From here on the first run acts with its old token. Progress, extension and outcome are
  // refused by key, so a run that stalled past its expiry cannot overwrite what the taker does.
  EXPECT_EQ(key_of(update_task_progress(lib.db_path(), id, token, 5, std::nullopt, std::nullopt, std::nullopt)),
            "ONLINE_IMPORT_LEASE_LOST");
  EXPECT_EQ(key_of(extend_task_lease(lib.db_path(), id, token)), "ONLINE_IMPORT_LEASE_LOST");
  EXPECT_EQ(key_of(record_task_outcome(lib.db_path(), id, "DOWNLOADING", std::nullopt, false, token)),
            "ONLINE_IMPORT_LEASE_LOST");
  // Releasing with an old token reports success yet leaves the taker's token in the row, so a late
  // run can always release on its way out without ending somebody else's lease.
  EXPECT_TRUE(release_task_lease(lib.db_path(), id, token));
  EXPECT_EQ(lib.task(id).lease_token, (*taker)->lease_token);

  // Waiting, finished and missing tasks cannot be leased.
  lib.force(id, "state = 'WAITING_CONFLICT', lease_token = NULL");
  // The state is what refuses here, since the token has just been cleared. A missing task gives
  // the same empty optional and not an error.
  EXPECT_FALSE(*acquire_task_lease(lib.db_path(), id));
  EXPECT_FALSE(*acquire_task_lease(lib.db_path(), "no-such-task"));
}

// Tasks started together are written together; each insert still has its own outcome, so a row that cannot be
// written (here: a source that does not exist) fails alone and the others are there.
TEST(online_task_store, inserts_started_together_keep_their_own_outcomes) {
  ImportLibrary lib;
  const std::string source = lib.add_source("WEBDAV", "{\"endpoint\":\"https://d.example.com/\"}");
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector never reallocates under them.
  std::vector<std::string> outcomes(20);
  std::vector<std::thread> starts;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it; everything else is
    // taken by reference, which holds because the threads are joined before those variables go
    // away.
    starts.emplace_back([&, i] {
      const std::optional<std::string> owner = i == 7 ? std::optional<std::string>("no-such-source") : source;
      auto task = insert_import_task(lib.db_path(), owner, "WEBDAV", STORE_REF, std::nullopt, std::nullopt,
                                     std::nullopt, "book " + std::to_string(i));
      outcomes[static_cast<std::size_t>(i)] = task ? task->id : "failed";
    });
  }
  // All joins come before the first read of the outcomes; reading earlier would race with the
  // writers.
  for (auto& start : starts) start.join();
  // Of 20 starts only number 7 may fail, which leaves 19 rows. Checking its slot as well as the
  // count shows that the failure reached the caller who caused it and not a neighbour in the same
  // write.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "failed"), 1);
  EXPECT_EQ(outcomes[7], "failed");
  EXPECT_EQ(lib.count("SELECT COUNT(DISTINCT id) FROM online_import_task"), 19);
}

TEST(online_task_store, outcomes_follow_the_table_of_allowed_changes) {
  ImportLibrary lib;
  struct Case {
    const char* from;
    const char* to;
    const char* key;  // "" for success
  } cases[] = {
      {"PENDING", "DOWNLOADING", ""},         {"IMPORTING", "REJECTED", "ONLINE_IMPORT_STATE_INVALID"},
      {"CANCEL_REQUESTED", "FAILED", "ONLINE_IMPORT_STATE_INVALID"},
      {"CANCEL_REQUESTED", "CANCELED", ""},   {"FAILED", "FAILED", ""},
      {"COMPLETED", "PENDING", "ONLINE_IMPORT_STATE_INVALID"}, {"WAITING_CONFLICT", "SKIPPED", ""},
  };
  for (const auto& c : cases) {
    // A fresh task for each case, so no state or completion time carries over from the case
    // before.
    const auto id = lib.add_task(std::nullopt, "URL", STORE_REF);
    lib.force(id, std::string("state = '") + c.from + "'");
    EXPECT_EQ(key_of(record_task_outcome(lib.db_path(), id, c.to, std::nullopt, false, std::nullopt)), c.key)
        << c.from << " -> " << c.to;
    const auto t = lib.task(id);
    // A refused change must leave the row as it was: COMPLETED to PENDING returns a key and the
    // state still reads COMPLETED. The first character of the key tells the two kinds of case
    // apart.
    EXPECT_EQ(t.state, *c.key ? c.from : c.to);
    // An accepted change sets the completion time exactly when the new state is a finished one.
    // Refused cases are left out because their state was forced in without a completion time, so
    // the rule need not hold for them.
    if (!*c.key) EXPECT_EQ(t.completed_at.has_value(), is_finished_task_state(c.to)) << c.to;
  }
}

TEST(online_task_store, cancel_retry_and_resume_check_the_state_they_start_from) {
  ImportLibrary lib;
  const auto db = lib.db_path();
  const auto done = lib.add_task(std::nullopt, "URL", STORE_REF);
  lib.force(done, "state = 'COMPLETED'");
  // Cancelling a finished task succeeds and changes nothing, whereas retrying it is refused with a
  // key. Callers cannot take a successful cancel as proof that the task was stopped.
  EXPECT_TRUE(request_task_cancel(db, done));
  EXPECT_EQ(lib.task(done).state, "COMPLETED");
  EXPECT_EQ(key_of(reset_task_for_retry(db, done)), "ONLINE_IMPORT_NOT_RETRYABLE");

  const auto waiting = lib.add_task(std::nullopt, "URL", STORE_REF);
  lib.force(waiting, "state = 'WAITING_CONFLICT'");
  // A waiting task only becomes CANCEL_REQUESTED here; moving on to CANCELED is a separate change,
  // which the table in the test above allows.
  EXPECT_TRUE(request_task_cancel(db, waiting));
  EXPECT_EQ(lib.task(waiting).state, "CANCEL_REQUESTED");

  const auto failed = lib.add_task(std::nullopt, "URL", STORE_REF);
  // The file name in the stored path decides where a retry begins: download.part leads to PENDING,
  // content.epub to VALIDATING. The test creates neither file, so the choice rests on the row
  // alone.
  lib.force(failed, "state = 'FAILED', retryable = 1, error_key = 'ONLINE_SOURCE_UNREACHABLE',"
                    " temp_relative_path = 'online-import-staging/x/download.part'");
  EXPECT_TRUE(reset_task_for_retry(db, failed));
  EXPECT_EQ(lib.task(failed).state, "PENDING");  // a partial download is resumed, not validated
  // The earlier retry moved the task on, so it is forced back to FAILED. The attempt count is set
  // to 0 so that the 1 read below counts this retry alone.
  lib.force(failed, "state = 'FAILED', retryable = 1, attempt_count = 0,"
                    " temp_relative_path = 'online-import-staging/x/content.epub'");
  EXPECT_TRUE(reset_task_for_retry(db, failed));
  EXPECT_EQ(lib.task(failed).state, "VALIDATING");  // a validated file goes on from validation
  EXPECT_EQ(lib.count("SELECT attempt_count FROM online_import_task WHERE id = '" + failed + "'"), 1);
  EXPECT_FALSE(lib.error_key_of(failed));

  // The expiry is not a timestamp at all. It is taken as expired rather than as unlimited, and it
  // blocks the retry although the row is marked retryable.
  lib.force(failed, "state = 'FAILED', retryable = 1, credential_expires_at = 'tomorrow'");
  EXPECT_EQ(key_of(reset_task_for_retry(db, failed)), "ONLINE_SOURCE_CREDENTIAL_EXPIRED");

  const auto decided = lib.add_task(std::nullopt, "URL", STORE_REF);
  lib.force(decided, "state = 'WAITING_CONFLICT', decision_context_json = '{\"title\":\"T\"}'");
  // SKIP is not a decision a task can resume with. The refusal leaves the row waiting, which is
  // what lets the OVERWRITE below succeed on the same task.
  EXPECT_EQ(key_of(resume_task_after_decision(db, decided, "WAITING_CONFLICT", "SKIP")),
            "ONLINE_IMPORT_STATE_INVALID");
  EXPECT_TRUE(resume_task_after_decision(db, decided, "WAITING_CONFLICT", "OVERWRITE"));
  // The decision is added to the stored context and the title survives. The comparison is on
  // serialized text, so the order of the members counts too.
  EXPECT_EQ(json::serialize(*lib.task(decided).decision_context), R"({"resolution":"OVERWRITE","title":"T"})");
  // An array is valid JSON but has no members to add a resolution to, so the resume is refused
  // instead of replacing the context.
  lib.force(decided, "state = 'WAITING_CONFLICT', decision_context_json = '[1]'");
  EXPECT_EQ(key_of(resume_task_after_decision(db, decided, "WAITING_CONFLICT", "OVERWRITE")),
            "ONLINE_IMPORT_RESUME_INVALID");
}

TEST(online_task_store, reservations_housekeeping_and_the_task_list) {
  ImportLibrary lib;
  const auto db = lib.db_path();
  EXPECT_EQ(*reserved_staging_bytes(db), 0);
  const auto sized = lib.add_task(std::nullopt, "URL", STORE_REF, 100'000'000);
  // The expected value equals twice the size plus 512 MiB: 200,000,000 + 536,870,912 =
  // 736,870,912.
  EXPECT_EQ(*reserved_staging_bytes(db), 736'870'912);
  // 736,870,912 less 900,000,000 would be negative. The task's share stops at zero, otherwise it
  // would reduce what other tasks reserve. It still adds nothing below, where the total is that of
  // the task without a size.
  lib.force(sized, "bytes_downloaded = 900000000");  // more than its reserve: adds nothing
  EXPECT_EQ(*reserved_staging_bytes(db), 0);
  lib.add_task(std::nullopt, "URL", STORE_REF);  // no size: 4.5 GiB
  EXPECT_EQ(*reserved_staging_bytes(db), 4'831'838'208);

  // 250 finished tasks, all completed yesterday: the 50 finished earliest go.
  auto conn = LibraryDatabase::open(db);
  // The index goes into the milliseconds, .000 to .249, behind the first 19 characters of the
  // time, which end at the seconds. The stamps therefore rise with the index even if the clock
  // ticks during the loop, and it is clear which 50 are the earliest.
  for (int i = 0; i < 250; ++i) {
    const auto id = lib.add_task(std::nullopt, "URL", STORE_REF);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s.%03d+00:00",
                  format_rfc3339_utc(now() - std::chrono::hours(24)).substr(0, 19).c_str(), i);
    lib.force(id, std::string("state = 'COMPLETED', completed_at = '") + stamp + "'");
  }
  const auto old = lib.add_task(std::nullopt, "URL", STORE_REF);
  // At 31 days this is also the earliest finish in the table, so it goes together with the 50
  // completed tasks: 251 finished rows become 200.
  lib.force(old, "state = 'FAILED', completed_at = '" + format_rfc3339_utc(now() - std::chrono::hours(24 * 31)) + "'");
  EXPECT_TRUE(housekeep_finished_tasks(lib.env()));
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_task WHERE state = 'COMPLETED'"), 200);
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_task WHERE id = '" + old + "'"), 0);

  auto list = list_task_dtos(db);
  ASSERT_TRUE(list);
  // The two unfinished tasks from the start of the test are in the table besides the 200 completed
  // ones, yet the list comes back with 200 entries.
  EXPECT_EQ(list->size(), 200u);
}

// Builds an input that is acceptable apart from what the caller varies. The source id stays unset,
// so a save creates a new source, and plain http is not allowed unless a test sets the flag.
SaveOnlineImportSourceInput save_input(const std::string& kind, json::value config,
                                       std::optional<json::value> secret = std::nullopt) {
  SaveOnlineImportSourceInput in;
  in.source_kind = kind;
  in.display_name = "My source";
  in.config = std::move(config);
  in.credential = std::move(secret);
  return in;
}

TEST(online_source_lifecycle, a_save_checks_kind_name_config_and_secret_before_writing) {
  ImportLibrary lib;
  const json::object dav{{"endpoint", "https://dav.example.com/books/"}};
  const json::object s3{{"region", "eu"}, {"bucket", "b"}};
  const json::object pass{{"username", "u"}, {"password", "p"}};
  struct Case {
    const char* what;
    SaveOnlineImportSourceInput input;
    const char* key;
  };
  auto named = [&](std::string name) {
    auto in = save_input("WEBDAV", dav);
    in.display_name = std::move(name);
    return in;
  };
  // Each of these characters takes three bytes in UTF-8, so the accepted name is 360 bytes long.
  // This pins the limit to characters; a limit of 120 bytes would stop at 40 of them.
  std::string chinese120;
  for (int i = 0; i < 120; ++i) chinese120 += "书";
  auto with_id = [&](std::string id) {
    auto in = save_input("WEBDAV", dav);
    in.source_id = std::move(id);
    return in;
  };
  // Kept in a variable of its own because the same input is saved again at the end with plain http
  // allowed. The table holds a copy, so setting the flag later does not touch the case.
  auto insecure = save_input("S3", json::object{{"region", "eu"}, {"bucket", "b"}, {"endpoint", "http://s3.example.com"}},
                             json::object{{"accessKeyId", "a"}, {"secretAccessKey", "s"}});
  // Some rows also pin the order of the checks. The blank S3 region comes with a secret whose
  // members are not the S3 ones, and the configuration key is still the one reported. Of the two
  // bad ids, the short one is refused for its form, while 32 hexadecimal digits pass that check
  // and fail only on the lookup.
  Case cases[] = {
      {"kind trimmed and upper-cased", save_input(" webdav ", dav), ""},
      {"inner space", save_input("Web Dav", dav), "ONLINE_SOURCE_CONFIG_INVALID"},
      {"120 characters", named(chinese120), ""},
      {"121 characters", named(chinese120 + "书"), "ONLINE_SOURCE_CONFIG_INVALID"},
      {"blank name", named("   "), "ONLINE_SOURCE_CONFIG_INVALID"},
      {"config not an object", save_input("WEBDAV", json::array{}), "ONLINE_SOURCE_CONFIG_INVALID"},
      {"webdav searchUrl", save_input("WEBDAV", json::object{{"endpoint", "https://d.example.com/"}, {"searchUrl", 1}}),
       "ONLINE_SOURCE_CONFIG_INVALID"},
      {"opds searchUrl", save_input("OPDS", json::object{{"endpoint", "https://o.example.com/"}, {"searchUrl", 1}}), ""},
      {"onedrive empty", save_input("ONEDRIVE", json::object{}), ""},
      {"onedrive endpoint", save_input("ONEDRIVE", dav), "ONLINE_SOURCE_CONFIG_INVALID"},
      {"onedrive secret", save_input("ONEDRIVE", json::object{}, pass), "ONLINE_SOURCE_CONFIG_INVALID"},
      {"s3 blank region", save_input("S3", json::object{{"region", "  "}, {"bucket", "b"}}, pass),
       "ONLINE_SOURCE_CONFIG_INVALID"},
      {"new s3 without secret", save_input("S3", s3), "ONLINE_SOURCE_CREDENTIALS_MISSING"},
      {"s3 plain http endpoint", insecure, "ONLINE_SOURCE_TLS_FAILED"},
      {"empty password", save_input("WEBDAV", dav, json::object{{"username", "u"}, {"password", ""}}),
       "ONLINE_SOURCE_CREDENTIALS_MISSING"},
      {"extra secret member", save_input("WEBDAV", dav, json::object{{"username", "u"}, {"password", "p"}, {"x", 1}}),
       ""},
      {"three-letter id", with_id("abc"), "ONLINE_SOURCE_CONFIG_INVALID"},
      {"unknown id", with_id("0123456789ABCDEF0123456789ABCDEF"), "ONLINE_SOURCE_NOT_FOUND"},
  };
  for (auto& c : cases) {
    auto saved = save_online_import_source(lib.env(), c.input);
    EXPECT_EQ(saved ? "" : saved.error().detail(), c.key) << c.what;
    if (saved && std::string(c.what) == "kind trimmed and upper-cased") EXPECT_EQ(saved->source_kind, "WEBDAV");
  }
  // Nothing but the flag differs from the refused case, so the flag alone turns the TLS refusal
  // into a stored source.
  insecure.allow_insecure_http = true;
  EXPECT_TRUE(save_online_import_source(lib.env(), insecure));
}

// A feed's own search link is often relative (and the editor's example is): the save stores it made absolute
// against the endpoint, and refuses one that names no address with the search template's own message.
TEST(online_source_lifecycle, a_search_template_is_stored_resolved_against_the_endpoint) {
  ImportLibrary lib;
  // The rows cover the forms a reference can take. A bare name replaces the last path segment
  // (root.xml gives way to search), a leading slash replaces the whole path, a double slash keeps
  // only the scheme, and a full address stays as it is. The braces of the placeholders must come
  // through unescaped.
  struct Case {
    const char* endpoint;
    const char* search_url;
    const char* stored;  // "" when refused
  } cases[] = {
      {"https://o.example.com/opds/root.xml", "search?q={searchTerms}",
       "https://o.example.com/opds/search?q={searchTerms}"},
      {"https://o.example.com/opds/", "/opds/search/{searchTerms}", "https://o.example.com/opds/search/{searchTerms}"},
      {"https://o.example.com/opds", "//m.example.com/s?q={searchTerms}&p={startPage?}",
       "https://m.example.com/s?q={searchTerms}&p={startPage?}"},
      {"https://o.example.com/", "https://x.example.com/?q={searchTerms}", "https://x.example.com/?q={searchTerms}"},
      {"https://o.example.com/", "ftp://x.example.com/{searchTerms}", ""},
      {"https://o.example.com/", "http://[::1/{searchTerms}", ""},
      {"https://o.example.com/", " ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search_url);
    auto saved = save_online_import_source(
        lib.env(), save_input("OPDS", json::object{{"endpoint", c.endpoint}, {"searchUrl", c.search_url}}));
    if (!*c.stored) {
      EXPECT_EQ(saved ? "" : saved.error().detail(), "ONLINE_SOURCE_SEARCH_TEMPLATE_INVALID");
      continue;
    }
    // Must end the test on failure, since the next line reads the saved source.
    ASSERT_TRUE(saved) << saved.error().detail();
    EXPECT_EQ(saved->config.at("searchUrl").as_string(), c.stored);
  }
}

TEST(online_source_lifecycle, secrets_are_revisions_and_a_source_with_unfinished_tasks_is_not_changed) {
  ImportLibrary lib;
  auto in = save_input("WEBDAV", json::object{{"endpoint", "https://dav.example.com/"}},
                       json::object{{"username", "u"}, {"password", "p1"}});
  auto saved = save_online_import_source(lib.env(), in);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->auth_state, "READY");
  const auto first_ref = *lib.row(saved->source_id).current_credential_ref;
  EXPECT_TRUE(lib.secrets->has(first_ref));

  // With the id set, the same input now updates the source instead of creating another.
  in.source_id = saved->source_id;
  in.credential = json::object{{"username", "u"}, {"password", "p2"}};
  ASSERT_TRUE(save_online_import_source(lib.env(), in));
  // The new password went in under a new reference, and the old secret is already gone when the
  // save returns; no separate clean-up call is needed.
  EXPECT_FALSE(lib.secrets->has(first_ref));  // superseded and cleaned up

  // The kind of a stored source is fixed. It is set back afterwards so that the next refusal can
  // only come from the unfinished task.
  in.source_kind = "OPDS";
  EXPECT_EQ(save_online_import_source(lib.env(), in).error().detail(), "ONLINE_SOURCE_CONFIG_INVALID");
  in.source_kind = "WEBDAV";
  const auto task = lib.add_task(saved->source_id, "WEBDAV", STORE_REF);
  lib.force(task, "state = 'WAITING_CONFLICT'");
  EXPECT_EQ(save_online_import_source(lib.env(), in).error().detail(), "ONLINE_SOURCE_CONFIG_INVALID");

  // A new source whose secret cannot be stored does not stay.
  lib.secrets->fail_writes = true;
  // Without an id this save is a creation again. The count of one below shows that the row of the
  // failed save was taken back and the first source left alone.
  in.source_id.reset();
  EXPECT_FALSE(save_online_import_source(lib.env(), in));
  lib.secrets->fail_writes = false;
  EXPECT_EQ(list_source_dtos(lib.db_path())->size(), 1u);
}

TEST(online_source_lifecycle, delete_hides_at_once_and_purges_when_the_last_task_has_ended) {
  ImportLibrary lib;
  auto in = save_input("WEBDAV", json::object{{"endpoint", "https://dav.example.com/"}},
                       json::object{{"username", "u"}, {"password", "p"}});
  const auto plain = save_online_import_source(lib.env(), in)->source_id;
  // Read before the delete, because afterwards there is no row left to take the reference from.
  const auto ref = *lib.row(plain).current_credential_ref;
  EXPECT_TRUE(delete_online_import_source(lib.env(), plain));
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_source WHERE id = '" + plain + "'"), 0);
  EXPECT_FALSE(lib.secrets->has(ref));
  EXPECT_EQ(key_of(delete_online_import_source(lib.env(), plain)), "ONLINE_SOURCE_NOT_FOUND");

  // A source whose task waits for a decision: hidden now, the task ended by the runner the delete starts, then
  // the source purged; the task row stays without a source.
  const auto busy = save_online_import_source(lib.env(), in)->source_id;
  const auto task = lib.add_task(busy, "WEBDAV", STORE_REF);
  lib.force(task, "state = 'WAITING_HISTORY_DECISION'");
  // Has to be set before the delete: the runner works in the background and could otherwise purge
  // the source before the failure is in place. The delete itself still reports success.
  lib.secrets->fail_removes = true;  // the first purge cannot delete the secret
  EXPECT_EQ(key_of(delete_online_import_source(lib.env(), busy)), "");
  EXPECT_TRUE(list_source_dtos(lib.db_path())->empty());
  // The checks below read what the background run leaves behind, so they wait for it, and the test
  // stops here if it does not end within 30 seconds.
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(30)));
  EXPECT_EQ(lib.task(task).state, "CANCELED");
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_source WHERE id = '" + busy + "'"), 1);  // still DELETING
  lib.secrets->fail_removes = false;
  // A later call completes the purge once the secret can be removed. The value inside the result
  // says whether the source is gone, so it is checked and not just the call.
  EXPECT_TRUE(*finish_source_deletion(lib.env(), busy));
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_source"), 0);
  EXPECT_FALSE(lib.task(task).source_id);
}

TEST(online_credential_cleanup, the_oldest_entries_go_first_and_a_failure_is_postponed) {
  ImportLibrary lib;
  const auto source = lib.add_source("WEBDAV", R"({"endpoint":"https://d.example.com/"})");
  auto db = LibraryDatabase::open(lib.db_path());
  for (int i = 0; i < 150; ++i) {
    char stamp[40];
    // One second apart: entry 0 is stamped 00:00:00 and entry 149 is stamped 00:02:29, so age
    // follows the revision number.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
    ASSERT_TRUE(db->execute(
        "INSERT INTO online_import_credential_cleanup (credential_ref, source_id, state, attempt_count, created_at,"
        " updated_at) VALUES (?1, ?2, 'PENDING', 0, ?3, ?3)",
        "source:" + source + ":rev:" + std::to_string(1000 + i), source, std::string(stamp)));
  }
  auto due = list_due_credential_cleanups(lib.db_path());
  ASSERT_TRUE(due);
  // One call hands out at most 100 of the 150 entries, here revisions 1000 to 1099.
  ASSERT_EQ(due->size(), 100u);
  EXPECT_EQ(due->front(), "source:" + source + ":rev:1000");
  EXPECT_EQ(due->back(), "source:" + source + ":rev:1099");

  // Postponing keeps the row and counts an attempt, but the entry is no longer due. The next
  // oldest moves to the front, so one stubborn entry cannot block the queue.
  ASSERT_TRUE(postpone_credential_cleanup(lib.db_path(), due->front()));
  due = list_due_credential_cleanups(lib.db_path());
  EXPECT_EQ(due->front(), "source:" + source + ":rev:1001");
  EXPECT_EQ(lib.count("SELECT attempt_count FROM online_import_credential_cleanup WHERE credential_ref = 'source:" +
                      source + ":rev:1000'"),
            1);
  // A failed deletion in a pass postpones the entry instead of dropping it.
  lib.secrets->fail_removes = true;
  // With 1000 already postponed, the pass takes revisions 1001 to 1100 and fails on each. All 150
  // rows stay, and 150 - 1 - 100 = 49 are still due, 1101 to 1149.
  run_credential_cleanup(lib.db_path(), *lib.secrets);
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_credential_cleanup"), 150);
  // The pass took the next 100 due entries; the rest wait for the next pass.
  EXPECT_EQ(list_due_credential_cleanups(lib.db_path())->size(), 49u);
}

TEST(online_import_rules, error_keys_outcomes_and_content_ranges) {
  // A detail is passed on only if it is acceptable as a key: "Bad thing" and "KEY_2" both fall
  // back to the content mismatch. The other kinds of error are mapped by their kind, whatever
  // their detail says.
  struct KeyCase {
    LibraryError error;
    const char* key;
  } keys[] = {
      {LibraryError::other("ONLINE_SOURCE_TIMEOUT"), "ONLINE_SOURCE_TIMEOUT"},
      {LibraryError::other("Bad thing"), "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {LibraryError::other("KEY_2"), "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {LibraryError::io("disk"), "ONLINE_IMPORT_TEMP_IO_FAILED"},
      {LibraryError::archive_limit("x"), "ONLINE_SOURCE_SIZE_EXCEEDED"},
      {LibraryError::database("database is locked"), "ONLINE_IMPORT_TEMP_IO_FAILED"},  // retryable, not rejected
      {LibraryError::unsupported_format("x"), "ONLINE_SOURCE_CONTENT_MISMATCH"},
  };
  for (const auto& c : keys) EXPECT_EQ(task_error_key(c.error), c.key) << c.error.detail();

  EXPECT_EQ(outcome_of_failure("ONLINE_SOURCE_UNREACHABLE", false).state, "FAILED");
  EXPECT_TRUE(outcome_of_failure("ONLINE_SOURCE_UNREACHABLE", false).retryable);
  // The flag outranks the error: the same key that gives a retryable FAILED without it ends as
  // CANCELED with it.
  EXPECT_EQ(outcome_of_failure("ONLINE_SOURCE_UNREACHABLE", true).state, "CANCELED");
  EXPECT_EQ(outcome_of_failure("ONLINE_SOURCE_DRM_UNSUPPORTED", false).state, "REJECTED");
  EXPECT_EQ(outcome_of_failure("ONLINE_IMPORT_RESUME_INVALID", false).state, "FAILED");
  EXPECT_TRUE(outcome_of_failure("ONLINE_SOURCE_TIMEOUT", false).retryable);  // a silent link, as a cut one

  // A missing start means the header could not be read. A plus sign is tolerated, while a missing
  // number, stray characters or another unit are not. The last value exceeds 18446744073709551615,
  // the largest 64-bit number, and must give nothing rather than a wrapped offset.
  struct RangeCase {
    const char* value;
    std::optional<std::uint64_t> start;
  } ranges[] = {{"bytes 100-199/200", 100}, {"bytes +7-9/10", 7}, {"bytes -5/10", std::nullopt},
                {"bytes 1x-2/3", std::nullopt}, {"items 0-1/2", std::nullopt}, {"bytes 100", std::nullopt},
                {"bytes 1\xC3\xA9-2/3", std::nullopt}, {"bytes 99999999999999999999-1/2", std::nullopt}};
  for (const auto& c : ranges)
    EXPECT_EQ(content_range_start({{"Content-Range", c.value}}), c.start) << c.value;

  OnlineImportTaskRecord task;
  // An empty name is still a string and is returned as it is; the fallback name is used when the
  // member is not a string.
  task.remote_ref = json::object{{"name", ""}};
  EXPECT_EQ(remote_file_name(task), "");
  task.remote_ref = json::object{{"name", 3}};
  EXPECT_EQ(remote_file_name(task), "remote-book");
  EXPECT_EQ(*relative_staging_path("/d", "/d/online-import-staging/t1/download.part"),
            "online-import-staging/t1/download.part");
  // A path outside the given directory yields nothing, so no absolute path can end up where a
  // relative one is expected.
  EXPECT_FALSE(relative_staging_path("/d", "/e/x"));
  // Quotes around the value are not enough: a line break inside it is refused.
  EXPECT_FALSE(require_resumable_import("\"a\r\nb\""));
}

}  // namespace
}  // namespace brelm
