// The command table against the protocol list the web side is checked against, its counts, and the registered
// bodies (printed, so the commands still waiting for their services stay visible).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "app/command_registry.hpp"
#include "app/command_table.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

json::value load_protocol_list() {
  std::string text = test::read_file(std::string(BRELM_TEST_SOURCE_DIR) + "/../../../protocol/commands.json");
  return json::parse(text);
}

std::string context_names(std::uint8_t bits) {
  std::string out;
  const std::pair<ContextBits, const char*> order[] = {
      {CTX_APP, "app"}, {CTX_WINDOW, "window"}, {CTX_STATE, "state"}, {CTX_WORKER, "worker"}};
  for (auto [bit, name] : order) {
    if (bits & bit) out += std::string(out.empty() ? "" : ",") + name;
  }
  return out;
}

TEST(dispatch_table, equals_the_protocol_list_row_for_row) {
  json::value doc = load_protocol_list();
  const json::array& rows = doc.at("commands").as_array();
  auto table = command_table();
  ASSERT_EQ(rows.size(), table.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::object& row = rows[i].as_object();
    const CommandSpec& spec = table[i];
    SCOPED_TRACE(std::string(spec.name));
    EXPECT_EQ(row.at("name").as_string(), spec.name);
    EXPECT_EQ(row.at("owner").as_int64(), spec.owner);
    EXPECT_EQ(row.at("mode").as_string(), mode_name(spec.mode));
    std::string ctx;
    for (const auto& c : row.at("context").as_array())
      ctx += std::string(ctx.empty() ? "" : ",") + c.as_string().c_str();
    EXPECT_EQ(ctx, context_names(spec.context));  // also proves the list keeps the order app, window, state, worker
    const json::array& args = row.at("arguments").as_array();
    auto declared = spec.arguments();
    ASSERT_EQ(args.size(), declared.size());
    for (std::size_t a = 0; a < args.size(); ++a) {
      const json::object& arg = args[a].as_object();
      EXPECT_EQ(arg.at("key").as_string(), declared[a].key);
      EXPECT_EQ(arg.at("kind").as_string(), kind_name(declared[a].kind));
      std::string record = arg.contains("record") ? std::string(arg.at("record").as_string()) : std::string();
      EXPECT_EQ(record, declared[a].record);
    }
    EXPECT_EQ(row.at("result").as_string(), spec.result);
    EXPECT_EQ(row.at("answer").as_string(), spec.answer == AnswerForm::Bytes ? "bytes" : "json");
    EXPECT_EQ(row.at("error").as_string(), spec.error == ErrorForm::CommandError ? "CommandError" : "message");
    EXPECT_EQ(row.at("webInterface").as_bool(), spec.web_interface);
  }
}

TEST(dispatch_table, modes_forms_and_names_add_up) {
  int sync = 0, async = 0, pool = 0, command_error = 0, not_web = 0, bytes = 0, neither = 0;
  std::set<std::string_view> names;
  for (const CommandSpec& spec : command_table()) {
    names.insert(spec.name);
    EXPECT_GE(spec.name.size(), MIN_COMMAND_NAME) << spec.name;
    EXPECT_LE(spec.name.size(), MAX_COMMAND_NAME) << spec.name;
    sync += spec.mode == CommandMode::Sync;
    async += spec.mode == CommandMode::Async;
    pool += spec.mode == CommandMode::AsyncPool;
    command_error += spec.error == ErrorForm::CommandError;
    not_web += !spec.web_interface;
    bytes += spec.answer == AnswerForm::Bytes;
    neither += !spec.takes(CTX_STATE) && !spec.takes(CTX_WORKER);
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  EXPECT_EQ(names.size(), 108u);
  EXPECT_EQ(sync, 40);
  EXPECT_EQ(async, 23);
  EXPECT_EQ(pool, 45);
  EXPECT_EQ(command_error, 7);
  EXPECT_EQ(not_web, 6);
  EXPECT_EQ(bytes, 1);
  // "preview_comic_import" takes the state for its scratch folder under the data root, and "prepare_reader_avatar"
  // for the data root its path check needs.
  EXPECT_EQ(neither, 8);
  EXPECT_EQ(find_command("read_managed_publication_file_chunk")->answer, AnswerForm::Bytes);
}

TEST(dispatch_table, near_miss_names_find_nothing) {
  const char* misses[] = {"list_publications ", " list_publications", "List_publications",
                          "LIST_PUBLICATIONS",  "list_publication",   "list_publicationss",
                          "list_shelve",        "abcdefghijk",        "abcdefghijklmnopqrstuvwxyz01234567890"};
  for (const char* m : misses) EXPECT_EQ(find_command(m), nullptr) << m;
  EXPECT_EQ(find_command(std::string_view("list_shelves\0", 13)), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
  ASSERT_NE(find_command("list_shelves"), nullptr);                          // 12 bytes, the shortest
  ASSERT_NE(find_command("managed_publication_file_fingerprint"), nullptr);  // 36 bytes, the longest
}

// A body that dereferences a managed value its row never hands it takes the host down (the avatar command did). Every
// registration declares what its body reads, and the registry refuses one that asks for more than its row gives, so
// registering all commands is the check over every row.
TEST(dispatch_table, registrations_read_only_what_their_rows_give) {
  CommandRegistry registry;
  ASSERT_NO_THROW(register_all_commands(registry));
  for (std::string_view name : registry.registered_names()) {
    const CommandSpec* spec = find_command(name);
    Needs needs = registry.needs(name);
    EXPECT_TRUE(!needs.has(CTX_STATE) || spec->takes(CTX_STATE)) << name;
    EXPECT_TRUE(!needs.has(CTX_WORKER) || spec->takes(CTX_WORKER)) << name;
  }
  EXPECT_TRUE(registry.needs("prepare_reader_avatar").has(CTX_STATE));

  const auto sync_body = [](CommandContext&, const CommandArgs&) { return CommandOutcome::null(); };
  const auto async_body = [](CommandContext, CommandArgs) -> Task<CommandOutcome> { co_return CommandOutcome::null(); };
  const auto pool = PoolCommand{[](CommandContext&, const CommandArgs&) { return PoolStart{{}, CommandOutcome::null()}; },
                                {}};
  struct Case {
    const char* name;
    Needs needs;
    bool refused;
  };
  const Case cases[] = {
      {"get_app_platform", NEEDS_STATE, true},       // sync, row gives nothing
      {"trigger_reader_sync", NEEDS_STATE, true},    // sync, row gives the worker only
      {"list_shelves", NEEDS_WORKER, true},          // sync, row gives the state only
      {"get_reader_login_security", NEEDS_STATE, true},  // async, row gives nothing
      {"list_publications", NEEDS_STATE | NEEDS_WORKER, true},  // pool, row gives the state only
      {"list_publications", NEEDS_STATE, false},
      {"get_app_platform", NEEDS_NOTHING, false},
  };
  for (const Case& c : cases) {
    CommandRegistry r;
    const CommandSpec* spec = find_command(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    auto add = [&] {
      switch (spec->mode) {
        case CommandMode::Sync:
          return r.add_sync(c.name, c.needs, sync_body);
        case CommandMode::Async:
          return r.add_async(c.name, c.needs, async_body);
        case CommandMode::AsyncPool:
          return r.add_pool(c.name, c.needs, pool);
      }
    };
    if (c.refused) {
      EXPECT_THROW(add(), std::logic_error) << c.name;
    } else {
      EXPECT_NO_THROW(add()) << c.name;
    }
  }
}

TEST(dispatch_table, prints_which_commands_have_bodies) {
  CommandRegistry registry;
  register_all_commands(registry);
  // The dispatcher adds its own two to every registry; count them here as the shell will see them.
  auto names = registry.registered_names();
  std::set<std::string_view> registered(names.begin(), names.end());
  registered.insert("start_reader_sync");
  registered.insert("get_publication_export_status");
  std::string waiting;
  int count = 0;
  for (const CommandSpec& spec : command_table()) {
    if (registered.count(spec.name)) {
      ++count;
      std::printf("registered  %-38s %s\n", std::string(spec.name).c_str(), std::string(mode_name(spec.mode)).c_str());
    } else {
      waiting += "  " + std::string(spec.name) + " (owner " + std::to_string(spec.owner) + ")\n";
    }
  }
  std::printf("%d of 108 commands registered; waiting for their services:\n%s", count, waiting.c_str());
  EXPECT_EQ(registered.size(), static_cast<std::size_t>(count));  // every registration names a table command
  EXPECT_TRUE(registered.count("trigger_reader_sync"));
}

}  // namespace
}  // namespace brelm
