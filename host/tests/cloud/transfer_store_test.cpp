// The transfer task rows on a real database: every guarded state change with its guard, the open-task rule, the
// listing, the running set, the start-up recovery, the scheduler's claim, and the shared file rules (confined
// paths, ranged answers, the size-and-hash check, the format check).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "cloud/transfer_files.hpp"
#include "cloud/transfer_recovery.hpp"
#include "cloud/transfer_runs.hpp"
#include "cloud/transfer_store.hpp"
#include "cloud_fixture.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

using test::ACCOUNT;
using test::TaskRow;

// Inherits the database, the seeded account and the row helpers from CloudTest; the tests call the
// store functions directly, so each asserted state comes from the store and not from a runner.
class transfer_store : public test::CloudTest {
 protected:
  // Folds success and failure into one string, so that a table row can name either outcome in the
  // same column.
  std::string key_of(const LibraryResult<void>& r) { return r ? "ok" : error_code(r.error()); }
};

TEST_F(transfer_store, guarded_changes_act_only_from_their_states) {
  struct Case {
    const char* from;
    const char* op;  // "pause", "resume", "running"
    const char* outcome;
    const char* after;
  };
  // Every row is seeded with the error key KEEP, so the last column also shows whether the change
  // touched the key: pausing and marking as running leave it, while resuming clears it, shown as
  // "-". Pausing a paused task is accepted, but resuming a running one is a conflict, which stops
  // a second resume from starting the same task again.
  const Case cases[] = {
      {"PENDING", "pause", "ok", "PAUSED/KEEP"},           {"RUNNING", "pause", "ok", "PAUSED/KEEP"},
      {"PAUSED", "pause", "ok", "PAUSED/KEEP"},            {"COMPLETED", "pause", "TRANSFER_STATE_CONFLICT", "COMPLETED/KEEP"},
      {"ERROR", "pause", "TRANSFER_STATE_CONFLICT", "ERROR/KEEP"}, {"CANCELLED", "pause", "TRANSFER_STATE_CONFLICT", "CANCELLED/KEEP"},
      {"PAUSED", "resume", "ok", "RUNNING/-"},             {"ERROR", "resume", "ok", "RUNNING/-"},
      {"RUNNING", "resume", "TRANSFER_STATE_CONFLICT", "RUNNING/KEEP"}, {"COMPLETED", "resume", "TRANSFER_STATE_CONFLICT", "COMPLETED/KEEP"},
      {"PENDING", "running", "ok", "RUNNING/KEEP"},
  };
  // All cases share one database, so each takes an id of its own, t1, t2 and so on.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    add_task({.id = id, .state = c.from, .error_key = std::string("KEEP")});
    LibraryResult<void> r{};
    // Pause and running go through the same function with another target state; resume has its own
    // because it accepts ERROR as well as PAUSED and drops the old error key.
    if (std::string(c.op) == "pause") r = set_transfer_state(state(), id, ACCOUNT, "PAUSED");
    if (std::string(c.op) == "resume") r = resume_transfer_task(state(), id, ACCOUNT);
    if (std::string(c.op) == "running") r = set_transfer_state(state(), id, ACCOUNT, "RUNNING");
    EXPECT_EQ(key_of(r), c.outcome) << c.from << " " << c.op;
    EXPECT_EQ(state_of(id), c.after) << c.from << " " << c.op;
  }
  // The account is part of the guard: another account's task is a conflict, and an unknown id as well.
  add_task({.id = "other", .state = "RUNNING", .account = "9"});
  // The task is RUNNING, a state that may be paused, so only the account can be the reason for
  // this refusal.
  EXPECT_EQ(key_of(set_transfer_state(state(), "other", ACCOUNT, "PAUSED")), "TRANSFER_STATE_CONFLICT");
  EXPECT_EQ(key_of(resume_transfer_task(state(), "nope", ACCOUNT)), "TRANSFER_STATE_CONFLICT");
  // Loading is more exact than changing: a foreign task is reported as an ownership conflict,
  // where the guarded changes above answer with the same state conflict as for an unknown id.
  EXPECT_EQ(error_code(load_transfer_task(state(), "other", ACCOUNT).error()), "OWNERSHIP_CONFLICT");
  // This lookup takes no account, so a missing row is the only thing it can complain of here, and
  // it does so as a database error.
  EXPECT_EQ(error_code(load_transfer_state(state(), "nope").error()), "LOCAL_DATABASE_ERROR");
}

TEST_F(transfer_store, unguarded_writes_and_the_failure_mark) {
  // CANCELLED with a key is the hardest start for completion: it must overwrite the state and
  // clear the key as well.
  add_task({.id = "a", .state = "CANCELLED", .error_key = std::string("X")});
  ASSERT_TRUE(complete_transfer(state(), "a", 42));
  EXPECT_EQ(state_of("a"), "COMPLETED/-");
  // Completion writes the size to both columns, 42 + 42 = 84, so a finished task shows as full
  // even if its progress was never recorded.
  EXPECT_EQ(count("SELECT bytes_total + bytes_completed FROM reader_transfer_task WHERE task_id = 'a'"), 84);
  // A completed download stays completed whatever its runner says after.
  fail_download_transfer(state(), "a", "NETWORK_ERROR");
  EXPECT_EQ(state_of("a"), "COMPLETED/-");
  // An update that matches no row still counts as success, so callers cannot use this result to
  // learn whether the task exists.
  EXPECT_TRUE(set_transfer_state_and_error(state(), "missing", "CANCELLED", std::nullopt));
}

TEST_F(transfer_store, open_task_rule) {
  // An ERROR upload is not open; a PAUSED one is.
  add_task({.id = "u1", .direction = "UPLOAD", .state = "ERROR", .created_at = "2024-01-03T00:00:00+00:00"});
  // The outer result says whether the query worked, the inner optional whether a task was found;
  // the dereference takes the first for granted and tests the second.
  EXPECT_FALSE(*find_open_transfer_task(state(), ACCOUNT, "c1", "UPLOAD"));
  // This upload is older than the failed u1 and is still the one found, so a newer ERROR upload
  // neither counts as open nor hides an open one.
  add_task({.id = "u0", .direction = "UPLOAD", .state = "PAUSED", .created_at = "2024-01-02T00:00:00+00:00"});
  EXPECT_EQ((*find_open_transfer_task(state(), ACCOUNT, "c1", "UPLOAD"))->first, "u0");
  // An ERROR download is open until a newer download of the same publication exists, whatever its state.
  add_task({.id = "d1", .state = "ERROR", .created_at = "2024-01-02T00:00:00+00:00"});
  EXPECT_EQ((*find_open_transfer_task(state(), ACCOUNT, "c1", "DOWNLOAD"))->first, "d1");
  // The newer row is COMPLETED and so not open itself, yet it closes d1: the answer is empty
  // rather than falling back to the older failure.
  add_task({.id = "d2", .state = "COMPLETED", .created_at = "2024-01-05T00:00:00+00:00"});
  EXPECT_FALSE(*find_open_transfer_task(state(), ACCOUNT, "c1", "DOWNLOAD"));
  // u0 is still open for the first account, so the empty answer shows that the search is kept to
  // the account passed in.
  EXPECT_FALSE(*find_open_transfer_task(state(), "9", "c1", "UPLOAD"));
}

TEST_F(transfer_store, listing_is_the_active_accounts_newest_first_with_null_keys) {
  // The older row goes in first, so the expected order can come only from updated_at and not from
  // insertion.
  add_task({.id = "old", .state = "COMPLETED", .updated_at = "2024-01-01T00:00:00+00:00"});
  add_task({.id = "new", .state = "ERROR", .error_key = std::string("HASH_MISMATCH"),
            .updated_at = "2024-02-01T00:00:00+00:00"});
  add_task({.id = "foreign", .account = "9"});
  // Comparing the serialized text fixes the key names, their order and the explicit null for a
  // missing error key, none of which may change unnoticed for whoever reads this JSON.
  const auto json = boost::json::serialize(transfer_tasks_json(*list_transfer_tasks(state())));
  EXPECT_EQ(json,
            R"([{"taskId":"new","cloudPublicationId":"c1","direction":"DOWNLOAD","state":"ERROR","bytesTotal":0,)"
            R"("bytesCompleted":0,"errorKey":"HASH_MISMATCH","updatedAt":"2024-02-01T00:00:00+00:00"},)"
            R"({"taskId":"old","cloudPublicationId":"c1","direction":"DOWNLOAD","state":"COMPLETED","bytesTotal":0,)"
            R"("bytesCompleted":0,"errorKey":null,"updatedAt":"2024-01-01T00:00:00+00:00"}])");
  // The listing takes no account and looks up the active one itself; with none active it is an
  // empty success, not an error.
  exec("UPDATE reader_account_cache SET is_active = 0");
  EXPECT_TRUE(list_transfer_tasks(state())->empty());
}

TEST_F(transfer_store, a_task_id_has_one_run_at_a_time) {
  // Claims take no database state: they live in the process, not in the task rows. That is why the
  // test releases both ids at the end, or a later test in the same process could find them taken.
  EXPECT_TRUE(claim_transfer_run("x"));
  EXPECT_FALSE(claim_transfer_run("x"));
  EXPECT_TRUE(claim_transfer_run("y"));
  release_transfer_run("x");
  EXPECT_TRUE(claim_transfer_run("x"));
  release_transfer_run("x");
  release_transfer_run("y");
  // Releasing an id that was never claimed must be harmless.
  release_transfer_run("never");
}

TEST_F(transfer_store, start_up_recovery_repairs_every_account) {
  add_task({.id = "up-run", .direction = "UPLOAD", .state = "RUNNING", .upload_id = std::string("s1")});
  // Belongs to another account and was not running, yet must be repaired too: recovery takes no
  // account, and a paused upload loses its session just as a running one does.
  add_task({.id = "up-paused", .direction = "UPLOAD", .state = "PAUSED", .account = "9",
            .upload_id = std::string("s2")});
  add_task({.id = "up-done", .direction = "UPLOAD", .state = "COMPLETED"});
  add_task({.id = "dl-run", .state = "RUNNING"});
  add_task({.id = "dl-paused", .state = "PAUSED"});
  // One part belongs to an interrupted upload and one to a finished upload, so the count of 1
  // below tells a targeted delete from one that empties the table.
  ASSERT_TRUE(upsert_transfer_part(state(), "up-run", 1, 0, 4, "ab", "COMPLETED"));
  ASSERT_TRUE(upsert_transfer_part(state(), "up-done", 1, 0, 4, "ab", "COMPLETED"));
  // Gives every task the same progress, so the checks below can tell kept from reset: the
  // interrupted download stays at 4, the upload goes back to 0.
  exec("UPDATE reader_transfer_task SET bytes_completed = 4");
  exec("INSERT INTO reader_cover_upload_task (account_id, cloud_publication_id, local_publication_id, "
       "cover_relative_path, state, updated_at) VALUES ('5', 'c1', 'p1', 'x.jpg', 'RUNNING', 'now')");

  ASSERT_TRUE(recover_interrupted_transfers(state()));
  EXPECT_EQ(state_of("up-run"), "ERROR/INTERRUPTED");
  EXPECT_EQ(state_of("up-paused"), "ERROR/INTERRUPTED");
  EXPECT_EQ(state_of("up-done"), "COMPLETED/-");
  // PAUSED with INTERRUPTED is the pair the scheduler later claims. The download paused without a
  // key keeps its empty key, which is what stops it from being resumed unasked.
  EXPECT_EQ(state_of("dl-run"), "PAUSED/INTERRUPTED");
  EXPECT_EQ(state_of("dl-paused"), "PAUSED/-");
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_task WHERE upload_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT bytes_completed FROM reader_transfer_task WHERE task_id = 'dl-run'"), 4);
  EXPECT_EQ(count("SELECT bytes_completed FROM reader_transfer_task WHERE task_id = 'up-run'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_part"), 1);  // the completed upload keeps its parts
  EXPECT_EQ(text("SELECT state || '/' || error_key FROM reader_cover_upload_task"), "ERROR/INTERRUPTED");
}

TEST_F(transfer_store, the_scheduler_claims_resumable_downloads_up_to_two_running) {
  const std::string long_ago = "2024-01-01T00:00:00+00:00";
  // Each task has its own cloud id, except the superseded pair, because a newer download of the
  // same publication rules out an older one.
  add_task({.id = "interrupted", .state = "PAUSED", .error_key = std::string("INTERRUPTED"), .cloud_id = "a",
            .updated_at = "2024-01-02T00:00:00+00:00"});
  add_task({.id = "net", .state = "ERROR", .error_key = std::string("NETWORK_ERROR"), .cloud_id = "b",
            .updated_at = long_ago});
  // Same state and key as "net", but changed just now: a network failure has to age before it is
  // retried, so this one stays in ERROR to the end of the test.
  add_task({.id = "fresh-net", .state = "ERROR", .error_key = std::string("NETWORK_ERROR"), .cloud_id = "c",
            .updated_at = format_rfc3339_utc(now())});
  add_task({.id = "hash", .state = "ERROR", .error_key = std::string("HASH_MISMATCH"), .cloud_id = "d"});
  add_task({.id = "user-paused", .state = "PAUSED", .cloud_id = "e"});
  add_task({.id = "superseded", .state = "PAUSED", .error_key = std::string("INTERRUPTED"), .cloud_id = "f"});
  // Even a cancelled download supersedes the older interrupted one, since only its later creation
  // time counts.
  add_task({.id = "newer", .state = "CANCELLED", .cloud_id = "f", .created_at = "2024-03-01T00:00:00+00:00"});
  add_task({.id = "foreign", .state = "PAUSED", .error_key = std::string("INTERRUPTED"), .account = "9"});
  // Not a candidate itself, but it takes one of the two running places.
  add_task({.id = "running", .state = "RUNNING", .cloud_id = "g"});

  // One running download leaves room for one: the oldest change wins.
  auto first = claim_resumable_downloads(state(), ACCOUNT);
  ASSERT_TRUE(first);
  // Both "net" and "interrupted" qualify for the single place; "net" was last changed on 1 January
  // and "interrupted" on 2 January, so "net" goes first.
  EXPECT_EQ(*first, std::vector<std::string>{"net"});
  EXPECT_EQ(state_of("net"), "RUNNING/-");
  // Two running: nothing more.
  EXPECT_TRUE(claim_resumable_downloads(state(), ACCOUNT)->empty());
  // Frees both places, yet the next claim returns one id: the other rows are held back by their
  // own state and not by the limit.
  exec("UPDATE reader_transfer_task SET state = 'COMPLETED' WHERE task_id IN ('net', 'running')");
  EXPECT_EQ(*claim_resumable_downloads(state(), ACCOUNT), std::vector<std::string>{"interrupted"});
  // Another account, even with tasks, claims nothing while it is not the active one.
  EXPECT_TRUE(claim_resumable_downloads(state(), "9")->empty());
  EXPECT_EQ(state_of("fresh-net"), "ERROR/NETWORK_ERROR");
  EXPECT_EQ(state_of("hash"), "ERROR/HASH_MISMATCH");
  EXPECT_EQ(state_of("user-paused"), "PAUSED/-");
  EXPECT_EQ(state_of("superseded"), "PAUSED/INTERRUPTED");
}

TEST_F(transfer_store, a_scheduler_cycle_asks_for_the_token_only_when_something_can_resume) {
  auto secrets = std::make_shared<MemoryCredentialStore>();
  AccountTokenStore store(secrets);
  ASSERT_TRUE(store.write_stored_token(ACCOUNT, "good-token"));
  const TransferServices services{"https://127.0.0.1:9/api/", store, nullptr};
  add_task({.id = "user-paused", .state = "PAUSED"});
  // Taken after the token was written, so that the write does not count as a request made by the
  // cycle.
  const int before = secrets->calls;
  run_scheduler_cycle(state(), services);
  // The only task was paused by the user, so the cycle must end before it touches the credential
  // store.
  EXPECT_EQ(secrets->calls, before);

  add_task({.id = "interrupted", .state = "PAUSED", .error_key = std::string("INTERRUPTED"), .cloud_id = "b"});
  run_scheduler_cycle(state(), services);
  EXPECT_GT(secrets->calls, before);
  EXPECT_EQ(state_of("interrupted"), "RUNNING/-");
  EXPECT_EQ(state_of("user-paused"), "PAUSED/-");

  // No token stored: nothing is claimed.
  add_task({.id = "later", .state = "PAUSED", .error_key = std::string("INTERRUPTED"), .cloud_id = "c"});
  // One download is running, so a place is free for "later"; the missing token alone keeps it from
  // being claimed, and it stays resumable.
  ASSERT_TRUE(store.delete_stored_token(ACCOUNT));
  run_scheduler_cycle(state(), services);
  EXPECT_EQ(state_of("later"), "PAUSED/INTERRUPTED");
}

TEST(transfer_files, confined_paths) {
  const std::filesystem::path root = "/data/root";
  // Backslashes count as separators on every platform, and empty or "." segments inside the path
  // are dropped.
  const std::pair<const char*, const char*> good[] = {{"a\\b.part", "/data/root/a/b.part"},
                                                      {"a/./b", "/data/root/a/b"},
                                                      {"a//b", "/data/root/a/b"}};
  for (const auto& [in, out] : good) {
    auto p = resolve_transfer_path(root, in);
    ASSERT_TRUE(p) << in;
    // Normalized before comparing, so the test fixes where the path leads and not how it is
    // spelled.
    EXPECT_EQ(p->lexically_normal().string(), out);
  }
  // Refused by form, not by where they lead: "a/../b" would stay under the root, and "./x" is
  // refused although "a/./b" above is accepted.
  for (const char* bad : {"", "C:x", "/x", "./x", "a/../b", "..\\x", "\\\\server\\share"}) {
    auto p = resolve_transfer_path(root, bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error().detail(), TRANSFER_PATH_INVALID) << bad;
  }
}

TEST(transfer_files, ranged_answers_and_formats) {
  // The arguments are the status, the Content-Range header, the offset already on disk and the
  // full size. Positions count from zero, so a file of 200 bytes resumed at 100 ends at 199.
  EXPECT_TRUE(content_range_matches(206, std::string("bytes 100-199/200"), 100, 200));
  EXPECT_FALSE(content_range_matches(206, std::string("bytes 100-199/200"), 0, 200));
  EXPECT_FALSE(content_range_matches(206, std::string("bytes 100-199/201"), 100, 200));
  // A start equal to the full size leaves no byte to send, so the range is empty and refused even
  // though offset and total agree.
  EXPECT_FALSE(content_range_matches(206, std::string("bytes 200-199/200"), 200, 200));
  EXPECT_FALSE(content_range_matches(206, std::nullopt, 100, 200));
  // A plain 200 carries the whole file, which fits only when nothing is on disk; appended after
  // 100 bytes it would corrupt the file.
  EXPECT_TRUE(content_range_matches(200, std::nullopt, 0, 200));
  EXPECT_FALSE(content_range_matches(200, std::nullopt, 100, 200));
  EXPECT_FALSE(content_range_matches(416, std::string("bytes */200"), 100, 200));
  for (const char* ok : {"EPUB", "MOBI", "AZW3", "TXT", "PDF", "AZW", "FB2", "DIR"}) {
    EXPECT_TRUE(check_transfer_format(ok)) << ok;
  }
  // The match is exact in case, and an empty format is refused like an unknown one.
  for (const char* no : {"epub", "CBZ", ""}) {
    EXPECT_EQ(error_code(check_transfer_format(no).error()), "READER_RESOURCE_TRANSFER_NOT_SUPPORTED") << no;
  }
  // The folder is the first 16 hex digits of the account id's hash, so accounts are kept apart
  // without their id in the path. The result is relative to the data root.
  EXPECT_EQ(download_temporary_path("5", "t1"), "cloud-transfers/" + sha256_hex("5").substr(0, 16) + "/t1.part");
}

TEST(transfer_files, size_and_hash_check) {
  test::TempDir dir{"verify"};
  const auto path = dir.path() / "f";
  ASSERT_TRUE(write_file_atomic(path, "hello"));
  // A mismatch is a false value and not an error, hence the dereference before each check.
  EXPECT_TRUE(*verify_file_sha256(path, 5, sha256_hex("hello")));
  // The hash is right but the size is one short, so both must agree.
  EXPECT_FALSE(*verify_file_sha256(path, 4, sha256_hex("hello")));
  std::string upper = sha256_hex("hello");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Digests are compared as text in lower case; an upper-case digest of the same bytes does not
  // match.
  EXPECT_FALSE(*verify_file_sha256(path, 5, upper));
  // A file that cannot be read is an error and not false, so a caller can tell a disk problem from
  // wrong content.
  EXPECT_EQ(error_code(verify_file_sha256(dir.path() / "missing", 5, "x").error()), "LOCAL_FILE_ERROR");
}

}  // namespace
}  // namespace brelm
