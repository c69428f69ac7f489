// The roaming preference commands and the library-folder command end to end through the dispatcher: the owner's
// document as the preference store reads, initialises and saves it, the refusals the store's checks give, and the
// folder that the file manager is asked to show.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/library_commands_fixture.hpp"

namespace brelm {
namespace {

// Runs the preference commands against a real database and checks the answer, the stored rows and
// the sync wake-up after each step. A document belongs to an owner, which is LOCAL until an
// account is active, and the first initialisation for that owner decides its values. Refused calls
// must leave no row and no wake-up behind. The last test covers the command that opens the managed
// library folder and uses the recorded folder list in place of a file manager.
TEST(library_commands_preferences, the_first_initialisation_wins_and_saved_fields_read_back) {
  test::LibraryCommands lib;
  EXPECT_EQ(lib.answer("load_roaming_preferences"), "ok {}");
  EXPECT_FALSE(lib.woken());

  // The first call answers with the values as given, a later one with the stored document.
  EXPECT_EQ(lib.answer("initialize_roaming_preferences",
                       "{\"values\":{\"language\":\"en\",\"appTheme\":\"dark\"}}"),
            "ok {\"language\":\"en\",\"appTheme\":\"dark\"}");
  // Takes the wake-up of the first call, so that the check after the second call can only see a
  // new one.
  EXPECT_TRUE(lib.woken());
  // The zh-TW given here is dropped in favour of the stored en. The changed key order also shows
  // that the answer comes from the stored document and not from the arguments.
  EXPECT_EQ(lib.answer("initialize_roaming_preferences", "{\"values\":{\"language\":\"zh-TW\"}}"),
            "ok {\"appTheme\":\"dark\",\"language\":\"en\"}");
  EXPECT_TRUE(lib.woken());  // woken after either outcome

  // The clock is keyed by the path inside the field's value, here fontSize within ebook.
  EXPECT_EQ(lib.answer("save_roaming_preference_field",
                       "{\"field\":\"ebook\",\"value\":{\"fontSize\":18},\"fieldClocks\":{\"fontSize\":1700000000000}}"),
            "ok null");
  EXPECT_TRUE(lib.woken());
  auto stored = boost::json::parse(lib.h.call("load_roaming_preferences")->body);
  EXPECT_EQ(stored.at("ebook").at("fontSize"), 18) << stored;
  // Saving one field must merge into the document; a save that replaced it would lose the language
  // set earlier.
  EXPECT_EQ(stored.at("language"), "en") << stored;
}

// The cases cover the shape and size of the document, the exact field names, the form of clock
// paths and the range of clock values. The largest clock tried is 9223372036854775808, one more
// than a signed 64-bit integer holds.
TEST(library_commands_preferences, refusals_leave_the_document_alone_and_the_sync_loop_asleep) {
  test::LibraryCommands lib;
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  } cases[] = {
      {"initialize_roaming_preferences", "{\"values\":[1,2]}", "\"漫游设置必须是对象\""},
      {"initialize_roaming_preferences", "{\"values\":null}", "\"漫游设置必须是对象\""},
      {"initialize_roaming_preferences",
       "{\"values\":{\"language\":\"" + std::string(65'600, 'a') + "\"}}", "\"漫游设置超过允许大小\""},
      {"save_roaming_preference_field", "{\"field\":\"fontSize\",\"value\":1,\"fieldClocks\":{\"\":1}}",
       "\"该设置不允许漫游\""},
      {"save_roaming_preference_field", "{\"field\":\"Language\",\"value\":\"en\",\"fieldClocks\":{\"\":1}}",
       "\"该设置不允许漫游\""},
      {"save_roaming_preference_field", "{\"field\":\"ebook\",\"value\":{},\"fieldClocks\":{\"a..b\":1}}",
       "\"LOCAL_PREFERENCE_INVALID\""},
      {"save_roaming_preference_field", "{\"field\":\"ebook\",\"value\":{},\"fieldClocks\":{\"a-b\":1}}",
       "\"LOCAL_PREFERENCE_INVALID\""},
      {"save_roaming_preference_field", "{\"field\":\"language\",\"value\":\"en\",\"fieldClocks\":{\"\":0}}",
       "\"OPERATION_TIME_INVALID\""},
      {"save_roaming_preference_field", "{\"field\":\"language\",\"value\":\"en\",\"fieldClocks\":{\"\":1.5}}",
       "\"OPERATION_TIME_INVALID\""},
      {"save_roaming_preference_field",
       "{\"field\":\"language\",\"value\":\"en\",\"fieldClocks\":{\"\":9223372036854775808}}",
       "\"OPERATION_TIME_INVALID\""},
      {"save_roaming_preference_field", "{\"field\":\"language\",\"value\":\"en\"}",
       "\"command save_roaming_preference_field missing required key fieldClocks\""},
  };
  // The message is cut to 80 characters because one case carries a value of 65,600 characters.
  for (const auto& c : cases) EXPECT_EQ(lib.answer(c.command, c.args), "error " + c.error) << c.args.substr(0, 80);
  // Checked once after all the cases, so a row or wake-up left by any one of them fails the test.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM reader_roaming_preference"), 0);
  EXPECT_FALSE(lib.woken());

  // The same call with clock 1 succeeds where clock 0 was refused, so 1 is the lowest valid clock
  // and the refusals above did not come from the field or its value.
  EXPECT_EQ(lib.answer("save_roaming_preference_field",
                       "{\"field\":\"language\",\"value\":\"en\",\"fieldClocks\":{\"\":1}}"),
            "ok null");
}

// Switches the owner by editing the account row directly, and expects each owner to keep its own
// values.
TEST(library_commands_preferences, the_active_account_owns_its_own_document) {
  test::LibraryCommands lib;
  EXPECT_EQ(lib.answer("initialize_roaming_preferences", "{\"values\":{\"motion\":\"reduced\"}}"),
            "ok {\"motion\":\"reduced\"}");
  lib.exec("INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('acct', 1, 't')");
  // The new account starts empty and does not inherit the local document.
  EXPECT_EQ(lib.answer("load_roaming_preferences"), "ok {}");
  EXPECT_EQ(lib.answer("initialize_roaming_preferences", "{\"values\":{\"motion\":\"full\"}}"),
            "ok {\"motion\":\"full\"}");
  // The inner query sorts the keys first so that the joined text has a predictable order.
  EXPECT_EQ(lib.text("SELECT group_concat(owner_key, ' ') FROM (SELECT owner_key FROM reader_roaming_preference "
                     "ORDER BY owner_key)"),
            "ACCOUNT:acct LOCAL");
  // With no active account the owner is LOCAL again, and its document is unchanged by what the
  // account stored.
  lib.exec("UPDATE reader_account_cache SET is_active = 0");
  EXPECT_EQ(lib.answer("load_roaming_preferences"), "ok {\"motion\":\"reduced\"}");
}

TEST(library_commands_preferences, an_unreadable_document_is_reported) {
  test::LibraryCommands lib;
  // Written by SQL to get text into the table that is not valid JSON.
  lib.exec("INSERT INTO reader_roaming_preference (owner_key, value_json, field_versions_json, entity_version, "
           "migrated_from_local_storage, updated_at) VALUES ('LOCAL', '{broken', '{}', 1, 1, 't')");
  EXPECT_EQ(lib.answer("load_roaming_preferences"), "error \"漫游设置缓存已损坏\"");
}

TEST(library_commands_folder, the_managed_library_folder_is_created_and_opened) {
  test::LibraryCommands lib;
  const auto library = lib.state.data_root / "library";
  // Removes the folder first, so that its existence afterwards is the work of the command.
  std::filesystem::remove_all(library);
  // The path argument has no effect: the folder recorded below is still the library folder under
  // the data root.
  EXPECT_EQ(lib.answer("open_managed_library_directory", "{\"path\":\"/etc\"}"), "ok null");
  EXPECT_TRUE(std::filesystem::is_directory(library));
  ASSERT_EQ(lib.opened_folders.size(), 1u);
  EXPECT_EQ(lib.opened_folders[0], library);
  EXPECT_TRUE(lib.h.events.events().empty());
  EXPECT_FALSE(lib.woken());

  // A file where the folder should be: the system's error text, and nothing is opened.
  std::filesystem::remove_all(library);
  // A plain file now holds the folder's name, so creating the directory must fail.
  test::write_file(library, "not a folder");
  const std::string answer = lib.answer("open_managed_library_directory");
  // Only the start is compared, since the rest is the system's own error text and differs between
  // platforms.
  EXPECT_EQ(answer.rfind("error \"", 0), 0u) << answer;
  EXPECT_EQ(lib.opened_folders.size(), 1u);
}

}  // namespace
}  // namespace brelm
