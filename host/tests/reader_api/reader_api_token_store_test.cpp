// The session-token store: account-id and token checks, untrimmed round trips, missing and blank entries, store
// failures turned into fixed texts, the quiet read, and the pairing with the active account. The same contract
// runs once against the in-memory store and once against a real Secret Service (gnome-keyring in a private D-Bus
// session started by the test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

std::string token_error_text(const LibraryError& e) { return library_error_message(e); }

// The contract every credential store must keep through the token store.
void check_token_store_contract(const AccountTokenStore& store) {
  const std::string id128(128, '7');
  const std::string id129(129, '7');
  ASSERT_TRUE(store.write_stored_token(id128, "t128"));
  EXPECT_EQ(*store.read_stored_token(id128), std::optional<std::string>("t128"));
  ASSERT_TRUE(store.delete_stored_token(id128));

  for (const std::string& bad : {id129, std::string("   "), std::string(""), std::string("\xE3\x80\x80")}) {
    EXPECT_EQ(token_error_text(store.write_stored_token(bad, "t").error()), TOKEN_ACCOUNT_ID_INVALID) << bad;
    EXPECT_EQ(token_error_text(store.read_stored_token(bad).error()), TOKEN_ACCOUNT_ID_INVALID) << bad;
    EXPECT_EQ(token_error_text(store.delete_stored_token(bad).error()), TOKEN_ACCOUNT_ID_INVALID) << bad;
  }

  // Untrimmed round trip; an id with a leading space is its own entry.
  ASSERT_TRUE(store.write_stored_token("42", "  tok en  "));
  EXPECT_EQ(*store.read_stored_token("42"), std::optional<std::string>("  tok en  "));
  EXPECT_EQ(*store.read_stored_token(" 42"), std::nullopt);
  ASSERT_TRUE(store.write_stored_token(" 42", "other"));
  EXPECT_EQ(*store.read_stored_token(" 42"), std::optional<std::string>("other"));
  EXPECT_EQ(*store.read_stored_token("42"), std::optional<std::string>("  tok en  "));

  // A blank token is refused and leaves the entry as it was; a new login overwrites it.
  EXPECT_EQ(token_error_text(store.write_stored_token("42", " \t\n").error()), TOKEN_INVALID);
  EXPECT_EQ(*store.read_stored_token("42"), std::optional<std::string>("  tok en  "));
  ASSERT_TRUE(store.write_stored_token("42", "second"));
  EXPECT_EQ(*store.read_stored_token("42"), std::optional<std::string>("second"));

  // Never written: no token, no error. Deleting twice succeeds twice.
  EXPECT_EQ(*store.read_stored_token("-9"), std::nullopt);
  ASSERT_TRUE(store.delete_stored_token("42"));
  ASSERT_TRUE(store.delete_stored_token("42"));
  EXPECT_EQ(*store.read_stored_token("42"), std::nullopt);
  ASSERT_TRUE(store.delete_stored_token(" 42"));
}

TEST(reader_api_token_store, the_in_memory_store_keeps_the_contract) {
  check_token_store_contract(AccountTokenStore(std::make_shared<MemoryCredentialStore>()));
}

TEST(reader_api_token_store, store_failures_become_fixed_texts_and_reads_become_none) {
  auto memory = std::make_shared<MemoryCredentialStore>();
  AccountTokenStore store(memory);
  ASSERT_TRUE(store.write_stored_token("1", "tok"));

  memory->fail_reads = true;
  EXPECT_EQ(*store.read_stored_token("1"), std::nullopt);
  memory->fail_reads = false;

  memory->fail_writes = true;
  EXPECT_EQ(token_error_text(store.write_stored_token("1", "new").error()), TOKEN_SAVE_FAILED);
  memory->fail_writes = false;
  EXPECT_EQ(*store.read_stored_token("1"), std::optional<std::string>("tok"));

  memory->refuse_accounts = true;
  EXPECT_EQ(token_error_text(store.write_stored_token("1", "t").error()), TOKEN_STORE_UNAVAILABLE);
  EXPECT_EQ(token_error_text(store.read_stored_token("1").error()), TOKEN_STORE_UNAVAILABLE);
  EXPECT_EQ(token_error_text(store.delete_stored_token("1").error()), TOKEN_STORE_UNAVAILABLE);
  EXPECT_EQ(read_stored_token_quietly(store, std::string("1")), std::nullopt);
  memory->refuse_accounts = false;

  // A secret of white space only reads as no token.
  ASSERT_TRUE(memory->store("app.brelm.reader", "2", "   "));
  EXPECT_EQ(*store.read_stored_token("2"), std::nullopt);

  // Without an account id the store is not asked at all.
  const int before = memory->calls;
  EXPECT_EQ(read_stored_token_quietly(store, std::nullopt), std::nullopt);
  EXPECT_EQ(memory->calls, before);
  EXPECT_EQ(read_stored_token_quietly(store, std::string("1")), std::optional<std::string>("tok"));
}

TEST(reader_api_token_store, require_account_session_needs_an_active_account_with_a_token) {
  test::TempDir dir("token-session");
  auto state = create_app_state(dir.path());
  ASSERT_TRUE(migrate_database(state));
  auto memory = std::make_shared<MemoryCredentialStore>();
  AccountTokenStore store(memory);
  ASSERT_TRUE(store.write_stored_token("1", "tok"));

  auto none = require_account_session(state, store);
  ASSERT_FALSE(none);
  EXPECT_EQ(token_error_text(none.error()), READER_LOGIN_FORBIDDEN);

  auto db = open_connection(state);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("INSERT INTO reader_account_cache(account_id, is_active, refreshed_at) VALUES (?, 1, ?)",
                          std::string("1"), std::string("2026-01-01T00:00:00Z")));
  auto session = require_account_session(state, store);
  ASSERT_TRUE(session) << token_error_text(session.error());
  EXPECT_EQ(session->account_id, "1");
  EXPECT_EQ(session->token, "tok");

  // The entry removed outside the application: the session is gone.
  ASSERT_TRUE(memory->remove("app.brelm.reader", "1") == CredentialStore::Removal::removed);
  auto removed = require_account_session(state, store);
  ASSERT_FALSE(removed);
  EXPECT_EQ(token_error_text(removed.error()), READER_LOGIN_FORBIDDEN);
}

// Runs inside the private D-Bus session that the next test starts.
TEST(reader_api_token_store, secret_service_inner) {
  if (!std::getenv("BRELM_SECRET_SERVICE_INNER")) GTEST_SKIP() << "run by secret_service_keeps_the_contract";
  check_token_store_contract(system_account_token_store());
}

TEST(reader_api_token_store, secret_service_keeps_the_contract) {
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0) {
    GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
  }
  test::TempDir home("keyring-home");
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "cd '" + home.path().string() + "' && HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
      (home / "data").string() +
      "' dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
      "2>&1; BRELM_SECRET_SERVICE_INNER=1 \"" +
      self + "\" --gtest_filter=reader_api_token_store.secret_service_inner' > '" + (home / "out.txt").string() +
      "' 2>&1";
  int rc = std::system(command.c_str());
  std::string out;
  {
    std::ifstream in(home / "out.txt");
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
}  // namespace brelm
