// Calls through the shell's entry: not-handled names, the refusals before a body runs, the answer forms, jobs that
// end abnormally, and the start of the sync loop. Bodies are small fakes registered the way services register
// theirs; the refusal texts are the ones the web interface sees.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "app/dispatch_harness.hpp"
#include "core/json/record_codec.hpp"
#include "support/temp_dir.hpp"

namespace brelm {

namespace dispatch_fixture {
// The locator is optional, so a record may leave it null; the publication id is required and its
// absence is refused with "missing field".
struct ProgressProbe {
  std::string publication_id;
  std::optional<std::string> locator;
};
// The order counts: the array form of a record is read by position, so ["p",null] gives
// publicationId "p" and an empty locator. Reading and writing share this one list, which keeps
// their key names the same.
constexpr auto PROBE_FIELDS =
    std::tuple{field("publicationId", &ProgressProbe::publication_id), field("locator", &ProgressProbe::locator)};
}  // namespace dispatch_fixture

// Stands in for the real "SaveProgressInput" reader: the dispatcher finds record readers by the record's name.
template <>
struct RecordCodec<dispatch_fixture::ProgressProbe> {
  static constexpr std::string_view name = "SaveProgressInput";
  static boost::system::result<dispatch_fixture::ProgressProbe, std::string> read(const boost::json::value& v) {
    return read_fields<dispatch_fixture::ProgressProbe>(v, name, dispatch_fixture::PROBE_FIELDS);
  }
  static boost::json::value write(const dispatch_fixture::ProgressProbe& r) {
    return write_fields(r, dispatch_fixture::PROBE_FIELDS);
  }
};

namespace {

namespace json = boost::json;
using dispatch_fixture::ProgressProbe;
using test::Harness;

// Refusals travel as JSON strings, so an expected text has to be quoted and escaped before it is
// compared with a reply body.
std::string json_string(std::string_view text) { return json::serialize(json::string(text)); }

// Echoes what the body received, so a test can see how each argument was read.
CommandOutcome echo(const CommandArgs& args, std::initializer_list<std::pair<const char*, ArgKind>> keys) {
  // Each key must be asked for with the kind its command declares, since each kind has its own
  // accessor. Keys that the caller does not list stay out of the answer, which is how the tests
  // see that an extra argument is ignored.
  json::object o;
  for (auto [key, kind] : keys) {
    switch (kind) {
      case ArgKind::Text:
        o[key] = args.text(key);
        break;
      // A missing key and an explicit null both arrive as an empty optional, and both are echoed
      // as null.
      case ArgKind::OptText: {
        auto& v = args.optional_text(key);
        o[key] = v ? json::value(*v) : json::value(nullptr);
        break;
      }
      case ArgKind::Bool:
        o[key] = args.flag(key);
        break;
      case ArgKind::Byte:
        o[key] = args.byte(key);
        break;
      case ArgKind::Uint:
        o[key] = args.uint(key);
        break;
      case ArgKind::Json:
        o[key] = args.json(key);
        break;
      case ArgKind::Bytes:
        // Only the length is echoed, so the three values [0,255,7] give 3.
        o[key] = args.bytes(key).size();
        break;
      default:
        break;
    }
  }
  return CommandOutcome::json(o);
}

// The state's data root lies inside the temporary directory, so the tests declare the TempDir
// first and it is destroyed last.
AppState temp_state(const test::TempDir& dir) { return create_app_state(dir.path()); }

// The client gets no base URL here, unlike in the account fixture, because these tests never send
// a request with it.
SyncWorker test_worker() {
  auto worker = new_reader_api_client();
  EXPECT_TRUE(worker);
  return *worker;
}

// Fake bodies for a handful of commands, covering every mode, argument kind and error form.
CommandRegistry fake_registry(std::atomic<int>* body_runs = nullptr) {
  // The names are those of real commands because the argument list of a command is not given here:
  // a registration adds only the needs and the body. The bodies can therefore be fakes while the
  // arguments are read and refused as for the real command.
  CommandRegistry r;
  // The pointer is copied into each body, so the counter must outlive the registry. Without a
  // counter the call does nothing. Bodies call it first, so even a body that then answers with a
  // failure has been counted.
  auto count = [body_runs] {
    if (body_runs) body_runs->fetch_add(1);
  };
  // With NEEDS_NOTHING the command can answer before a state or worker has been registered, which
  // two of the tests rely on.
  r.add_sync("get_app_platform", NEEDS_NOTHING, [](CommandContext&, const CommandArgs&) {
    return CommandOutcome::json(json::object{{"os", "linux"}});
  });
  r.add_sync("set_close_to_tray", NEEDS_STATE, [count](CommandContext&, const CommandArgs& a) {
    count();
    return echo(a, {{"enabled", ArgKind::Bool}});
  });
  r.add_sync("set_reader_window_opacity", NEEDS_NOTHING, [count](CommandContext& ctx, const CommandArgs& a) {
    count();
    // The window name is put in the answer to show that the caller's window reaches the body
    // through the context.
    json::object o{{"percent", a.byte("percent")}, {"window", ctx.window}};
    return CommandOutcome::json(o);
  });
  r.add_sync("move_publication_to_shelf", NEEDS_STATE | NEEDS_WORKER, [count](CommandContext&, const CommandArgs& a) {
    count();
    return echo(a, {{"publicationId", ArgKind::Text}, {"shelfId", ArgKind::OptText}});
  });
  // A pool command has two stages. The function here reads the arguments and returns a PoolStart,
  // which holds either a job to run or, with an empty job, an outcome that is already final. The
  // second member of PoolCommand is a step for after the job, left empty here.
  r.add_pool("set_content_cache_max_mb", NEEDS_STATE,
             PoolCommand{[count](CommandContext&, const CommandArgs& a) {
                           count();
                           std::uint64_t mb = a.uint("maxMb");
                           // Both limits are allowed values. With maxMb 8 the argument itself is
                           // read without complaint, but no job is started and the failure text is
                           // the answer; with 64 the job below runs and echoes the number.
                           if (mb < 16 || mb > 2048) {
                             return PoolStart{{}, CommandOutcome::failure_text("缓存上限必须在 16 MB 到 2048 MB 之间")};
                           }
                           // The job captures the number by value because it runs after this
                           // function has returned and must not reach back to the arguments.
                           return PoolStart{[mb] { return CommandOutcome::json(json::object{{"maxMb", mb}}); }, {}};
                         },
                         {}});
  // An async body takes its context and arguments by value: the coroutine keeps its own copies,
  // whereas references could dangle once it is suspended.
  r.add_async("send_reader_login_email_code", NEEDS_STATE, [count](CommandContext, CommandArgs) -> Task<CommandOutcome> {
    count();
    co_return CommandOutcome::null();
  });
  r.add_pool("save_roaming_preference_field", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext&, const CommandArgs& a) {
                           // The value is copied as parsed JSON and handed back unchanged, so an
                           // explicit null comes through as the answer null.
                           json::value value = a.json("value");
                           return PoolStart{[value] { return CommandOutcome::json(value); }, {}};
                         },
                         {}});
  // Makes the probe's codec known to the registry. The "input" argument of save_reading_progress
  // is read through it, found by the codec's name and not by the C++ type.
  r.add_record<ProgressProbe>();
  r.add_pool("save_reading_progress", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[count](CommandContext&, const CommandArgs& a) {
                           count();
                           // The record and the optional time are both read before the job is
                           // built, so a malformed one is refused without a job. The job then
                           // works on its own copies.
                           ProgressProbe input = a.record<ProgressProbe>("input");
                           std::optional<std::string> at = a.optional_text("occurredAt");
                           return PoolStart{[input, at] {
                                              return CommandOutcome::json(json::object{
                                                  {"publicationId", input.publication_id},
                                                  {"locator", input.locator ? json::value(*input.locator) : nullptr},
                                                  {"occurredAt", at ? json::value(*at) : nullptr}});
                                            },
                                            {}};
                         },
                         {}});
  r.add_pool("export_reader_notes_markdown", NEEDS_STATE, PoolCommand{[count](CommandContext&, const CommandArgs& a) {
                                                           count();
                                                           // The note list may be left out altogether, which
                                                           // counts as 0 here; a list with two ids gives 2.
                                                           auto ids = a.optional_texts("noteIds");
                                                           const std::size_t n = ids ? ids->size() : 0u;
                                                           return PoolStart{[n] { return CommandOutcome::json(n); }, {}};
                                                         },
                                                         {}});
  r.add_pool("save_publication_cover", NEEDS_STATE | NEEDS_WORKER, PoolCommand{[count](CommandContext&, const CommandArgs& a) {
                                                     count();
                                                     auto n = a.bytes("bytes").size();
                                                     return PoolStart{[n] { return CommandOutcome::json(n); }, {}};
                                                   },
                                                   {}});
  return r;
}

TEST(dispatch_calls, unknown_and_unregistered_names_are_not_handled) {
  Harness h(fake_registry());
  // The first three differ from a registered name by a trailing space, a capital letter and a
  // missing last letter, so a lookup that trims, ignores case or accepts a prefix would fail here.
  const char* names[] = {"set_close_to_tray ",
                         "Set_close_to_tray",
                         "set_close_to_tra",
                         "abcdefghijk",
                         "abcdefghijklmnopqrstuvwxyz01234567890",
                         "list_publications" /* in the table, no body */};
  for (const char* name : names) EXPECT_FALSE(h.call(name, "{\"enabled\":true}").has_value()) << name;
  // A name that is not handled must produce no reply at all. Sending an error as well as reporting
  // "not handled" would give the caller two answers.
  EXPECT_EQ(h.replies.load(), 0);
  EXPECT_EQ(command_not_found_text("list_publications"), "Command list_publications not found");
  EXPECT_TRUE(h.call("get_app_platform").has_value());
}

TEST(dispatch_calls, managed_values_are_refused_until_registered_and_named_in_order) {
  test::TempDir dir;
  Harness h;  // the real registrations
  // Builds the expected refusal, already in JSON form. Only the key and the command vary, so a
  // change in the wording shows up in each case below.
  auto not_managed = [](const char* key, const char* command) {
    return json_string(std::string("state not managed for field `") + key + "` on command `" + command +
                       "`; start-up registers it before using this command");
  };
  struct Case {
    const char* command;
    const char* expected_key;
  };
  // start_reader_sync needs both values but names only "state" here: the first missing one is
  // reported. The worker is named once the state has been registered, as checked further down.
  for (Case c : {Case{"current_reader_publication_id", "state"}, Case{"trigger_reader_sync", "worker"},
                 Case{"start_reader_sync", "state"}, Case{"get_publication_export_status", "state"}}) {
    auto reply = h.call(c.command);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, not_managed(c.expected_key, c.command));
    EXPECT_NE(reply->body.find("state not managed"), std::string::npos);
    EXPECT_NE(reply->body.find("before using this command"), std::string::npos);
  }
  h.dispatcher.managed().manage_state(temp_state(dir));
  auto start = h.call("start_reader_sync");
  EXPECT_EQ(start->body, not_managed("worker", "start_reader_sync"));
  // The state alone is enough for this command. It answers null because no publication is open in
  // the new state.
  auto current = h.call("current_reader_publication_id");
  EXPECT_TRUE(current->ok);
  EXPECT_EQ(current->body, "null");
  // A command that takes neither value works before start-up has registered anything.
  Harness early(fake_registry());
  EXPECT_TRUE(early.call("get_app_platform")->ok);
}

// The ok flag does double duty: it is the expected result and it also picks the window from which
// the call is made.
struct RefusalCase {
  const char* command;
  const char* body;
  const char* answer;  // the JSON text of the answer
  bool ok;
};

TEST(dispatch_calls, arguments_are_read_by_kind_and_refused_before_the_body) {
  test::TempDir dir;
  // Declared before the harness so that it outlives the bodies that count into it.
  std::atomic<int> runs{0};
  Harness h(fake_registry(&runs));
  h.dispatcher.managed().manage_state(temp_state(dir));
  h.dispatcher.managed().manage_worker(test_worker());
  // Each answer is compared character by character, so escaping and member order matter. The rows
  // go from commands without arguments through the single kinds to lists, raw JSON and records.
  const RefusalCase cases[] = {
      // A command without arguments takes an empty body or any object, and refuses what is no object.
      {"get_app_platform", "", "{\"os\":\"linux\"}", true},
      {"get_app_platform", "{\"ignored\":1}", "{\"os\":\"linux\"}", true},
      {"get_app_platform", "{", "\"invalid args for command `get_app_platform`: the IPC call used a bytes payload\"",
       false},
      {"get_app_platform", "[1,2]", "\"invalid args for command `get_app_platform`: expected an object\"", false},
      {"get_app_platform", "null", "\"invalid args for command `get_app_platform`: expected an object\"", false},
      {"set_close_to_tray", "{\"enabled\":false}", "{\"enabled\":false}", true},
      {"set_close_to_tray", "", "\"command set_close_to_tray missing required key enabled\"", false},
      {"set_close_to_tray", "{\"enabled\":null}",
       "\"invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean\"", false},
      {"set_close_to_tray", "[true]", "\"command set_close_to_tray missing required key enabled\"", false},
      {"set_close_to_tray", "{\"enabled\":true,\"extra\":[1,2]}", "{\"enabled\":true}", true},
      {"set_reader_window_opacity", "{\"percent\":255}", "{\"percent\":255,\"window\":\"reader\"}", true},
      {"set_reader_window_opacity", "{\"percent\":256}",
       "\"invalid args `percent` for command `set_reader_window_opacity`: invalid value: integer `256`, expected "
       "u8\"",
       false},
      {"set_content_cache_max_mb", "{\"maxMb\":-1}",
       "\"invalid args `maxMb` for command `set_content_cache_max_mb`: invalid value: integer `-1`, expected u64\"",
       false},
      {"set_content_cache_max_mb", "{\"maxMb\":64.5}",
       "\"invalid args `maxMb` for command `set_content_cache_max_mb`: invalid type: floating point `64.5`, expected "
       "u64\"",
       false},
      {"set_content_cache_max_mb", "{\"maxMb\":64}", "{\"maxMb\":64}", true},
      // The owner's own range check runs in the task, after the argument was read.
      {"set_content_cache_max_mb", "{\"maxMb\":8}", "\"缓存上限必须在 16 MB 到 2048 MB 之间\"", false},
      {"move_publication_to_shelf", "{\"publicationId\":\"p1\",\"shelfId\":null}",
       "{\"publicationId\":\"p1\",\"shelfId\":null}", true},
      {"move_publication_to_shelf", "{\"publicationId\":\"p1\"}", "{\"publicationId\":\"p1\",\"shelfId\":null}", true},
      {"move_publication_to_shelf", "{\"shelfId\":\"s1\"}",
       "\"command move_publication_to_shelf missing required key publicationId\"", false},
      {"move_publication_to_shelf", "{\"publicationId\":\"p1\",\"publicationId\":\"p2\"}",
       "\"invalid args `publicationId` for command `move_publication_to_shelf`: duplicate field `publicationId`\"",
       false},
      {"move_publication_to_shelf", "\x89PNG\r\n",
       "\"command move_publication_to_shelf expected a value for key publicationId but the IPC call used a bytes "
       "payload\"",
       false},
      {"export_reader_notes_markdown", "{\"path\":\"/tmp/x.md\",\"noteIds\":[\"a\",\"b\"]}", "2", true},
      {"export_reader_notes_markdown", "{\"path\":\"/tmp/x.md\",\"noteIds\":[\"a\",3]}",
       "\"invalid args `noteIds` for command `export_reader_notes_markdown`: invalid type: integer `3`, expected a "
       "string\"",
       false},
      {"save_publication_cover",
       "{\"publicationId\":\"p\",\"bytes\":[0,255,7],\"mimeType\":\"image/png\","
       "\"coverSource\":\"USER_CUSTOM\"}",
       "3", true},
      {"save_publication_cover",
       "{\"publicationId\":\"p\",\"bytes\":[0,256],\"mimeType\":\"image/png\","
       "\"coverSource\":\"USER_CUSTOM\"}",
       "\"invalid args `bytes` for command `save_publication_cover`: invalid value: integer `256`, expected u8\"",
       false},
      // JSON: null is a value, but the key must be there.
      {"save_roaming_preference_field", "{\"field\":\"theme\",\"value\":null,\"fieldClocks\":{}}", "null", true},
      {"save_roaming_preference_field", "{\"field\":\"theme\",\"fieldClocks\":{}}",
       "\"command save_roaming_preference_field missing required key value\"", false},
      // A record argument: object or array form, its own field messages.
      {"save_reading_progress", "{\"input\":{\"publicationId\":\"p\",\"locator\":\"c1\"},\"occurredAt\":null}",
       "{\"publicationId\":\"p\",\"locator\":\"c1\",\"occurredAt\":null}", true},
      {"save_reading_progress", "{\"input\":[\"p\",null],\"occurredAt\":\"2026-01-01T00:00:00Z\"}",
       "{\"publicationId\":\"p\",\"locator\":null,\"occurredAt\":\"2026-01-01T00:00:00Z\"}", true},
      {"save_reading_progress", "{\"input\":{\"locator\":\"c1\"}}",
       "\"invalid args `input` for command `save_reading_progress`: missing field `publicationId`\"", false},
      {"save_reading_progress", "{}", "\"command save_reading_progress missing required key input\"", false},
  };
  for (const RefusalCase& c : cases) {
    int before = runs.load();
    // Accepted calls come from "reader" and refused ones from "main". The opacity row depends on
    // this, as its answer contains the window name "reader".
    auto reply = h.call(c.command, c.body, c.ok ? "reader" : "main");
    ASSERT_TRUE(reply) << c.command << " " << c.body;
    EXPECT_EQ(reply->ok, c.ok) << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.body;
    EXPECT_EQ(reply->content_type, JSON_CONTENT_TYPE);
    // The cache limit text comes from the fake body, which has already counted its run. For that
    // row a higher counter is right, so it is left out of the check that the body did not run.
    bool refused_by_reader = !c.ok && std::string(c.answer).find("缓存上限") == std::string::npos;
    if (refused_by_reader) {
      EXPECT_EQ(runs.load(), before) << "the body ran for " << c.body;
    }
  }
  // One reply for each row, whether it was accepted or refused; a command that answered twice or
  // not at all would change the sum.
  EXPECT_EQ(h.replies.load(), static_cast<int>(std::size(cases)));
}

TEST(dispatch_calls, secret_arguments_are_not_echoed_in_refusals) {
  test::TempDir dir;
  Harness h(fake_registry());
  h.dispatcher.managed().manage_state(temp_state(dir));
  // The password is sent as a number to force a type refusal, the kind of text that otherwise
  // quotes the value it received. The refusal must still name the argument, so that the caller
  // knows which one was wrong.
  auto reply = h.call("send_reader_login_email_code", "{\"userName\":\"ann\",\"password\":918273645}");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->body.find("918273645"), std::string::npos) << reply->body;
  EXPECT_NE(reply->body.find("invalid args `password`"), std::string::npos) << reply->body;
  // The counterpart: a user name of the wrong type is quoted in the text. This shows that the
  // value is withheld for the password in particular and not for every argument.
  auto named = h.call("send_reader_login_email_code", "{\"userName\":4417,\"password\":\"x\"}");
  EXPECT_NE(named->body.find("4417"), std::string::npos) << "a plain field keeps its value in the text";
}

TEST(dispatch_calls, command_error_commands_fail_with_an_object_and_the_rest_with_a_string) {
  test::TempDir dir;
  CommandRegistry r;
  r.add_sync("pause_reader_transfer", NEEDS_STATE, [](CommandContext&, const CommandArgs& a) {
    // Two ways to fail. An error made with LibraryError::other uses its one text as both errorKey
    // and message, while a CommandError carries the two separately.
    if (a.text("taskId") == "gone") return CommandOutcome::failure(LibraryError::other("TRANSFER_NOT_FOUND"));
    return CommandOutcome::failure(CommandError{"TRANSFER_BUSY", "传输任务正在运行"});
  });
  r.add_async("cancel_reader_transfer", NEEDS_STATE, [](CommandContext, CommandArgs) -> Task<CommandOutcome> {
    co_return CommandOutcome::failure(LibraryError::database("database is locked"));
  });
  // The same database error as in cancel_reader_transfer, which comes out as an object there and
  // as a plain string here. The form depends on the command and not on the error.
  r.add_sync("list_shelves", NEEDS_STATE, [](CommandContext&, const CommandArgs&) {
    return CommandOutcome::failure(LibraryError::database("database is locked"));
  });
  r.add_async("delete_reader_cloud_publication", NEEDS_STATE, [](CommandContext, CommandArgs) -> Task<CommandOutcome> {
    co_return CommandOutcome::failure_text("CLOUD_PUBLICATION_NOT_FOUND");
  });
  Harness h(std::move(r));
  // Before start-up a transfer command is refused like any other: with a string.
  EXPECT_EQ(h.call("pause_reader_transfer", "{\"taskId\":\"t\"}")->body.front(), '"');
  h.dispatcher.managed().manage_state(temp_state(dir));
  struct Case {
    const char* command;
    const char* body;
    const char* answer;
  };
  // The row with an empty object shows the limit of the object form: a transfer command whose
  // argument is missing is refused with a string, because its body never ran.
  const Case cases[] = {
      {"pause_reader_transfer", "{\"taskId\":\"gone\"}",
       "{\"errorKey\":\"TRANSFER_NOT_FOUND\",\"message\":\"TRANSFER_NOT_FOUND\"}"},
      {"pause_reader_transfer", "{\"taskId\":\"t\"}",
       "{\"errorKey\":\"TRANSFER_BUSY\",\"message\":\"传输任务正在运行\"}"},
      {"cancel_reader_transfer", "{\"taskId\":\"t\"}",
       "{\"errorKey\":\"LOCAL_DATABASE_ERROR\",\"message\":\"数据库操作失败：database is locked\"}"},
      {"pause_reader_transfer", "{}", "\"command pause_reader_transfer missing required key taskId\""},
      {"list_shelves", "", "\"数据库操作失败：database is locked\""},
      {"delete_reader_cloud_publication", "{\"cloudPublicationId\":\"c\"}", "\"CLOUD_PUBLICATION_NOT_FOUND\""},
  };
  for (const Case& c : cases) {
    auto reply = h.call(c.command, c.body);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, c.answer) << c.command;
  }
}

TEST(dispatch_calls, jobs_and_bodies_that_throw_still_answer_once) {
  test::TempDir dir;
  std::atomic<int> finished{0};
  CommandRegistry r;
  // The exception is thrown by the job, not by the function that starts it. The step after the job
  // only counts, so that the test can see that it was skipped.
  r.add_pool("get_cache_info", NEEDS_STATE,
             PoolCommand{[](CommandContext&, const CommandArgs&) {
                           return PoolStart{[]() -> CommandOutcome { throw std::runtime_error("disk vanished"); }, {}};
                         },
                         [&finished](CommandContext&, CommandOutcome&) { finished.fetch_add(1); }});
  // The co_return is never reached but is needed: it makes the lambda a coroutine, so the
  // exception is raised inside the task. Without it the throw would happen in an ordinary call,
  // before there is a task.
  r.add_async("get_reader_account", NEEDS_STATE, [](CommandContext, CommandArgs) -> Task<CommandOutcome> {
    throw std::runtime_error("server went away");
    co_return CommandOutcome::null();
  });
  r.add_sync("list_shelves", NEEDS_STATE, [](CommandContext&, const CommandArgs& a) -> CommandOutcome {
    (void)a.text("noSuchArgument");  // a body asking for what it did not declare
    return CommandOutcome::null();
  });
  // Here the exception comes from the starting function, so no job exists yet. This path has to
  // turn it into an answer too.
  r.add_pool("list_cloud_publication_projections", NEEDS_STATE,
             PoolCommand{[](CommandContext&, const CommandArgs&) -> PoolStart { throw std::bad_alloc(); }, {}});
  // A body reading a state it did not declare gets an error, not an empty value to run on through.
  r.add_sync("get_data_paths", NEEDS_NOTHING, [](CommandContext& ctx, const CommandArgs&) {
    // A state is registered by the time this runs, but the command declared NEEDS_NOTHING. What
    // the body may use follows from its declaration, not from what happens to be available.
    return CommandOutcome::json_text("\"" + ctx.state->data_root.string() + "\"");
  });
  Harness h(std::move(r));
  h.dispatcher.managed().manage_state(temp_state(dir));
  auto job = h.call("get_cache_info");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->ok);
  EXPECT_EQ(job->body, json_string("后台任务异常结束：disk vanished"));
  EXPECT_EQ(finished.load(), 0) << "nothing runs after a job that ended abnormally";
  auto task = h.call("get_reader_account");
  EXPECT_EQ(task->body, json_string("后台任务异常结束：server went away"));
  auto sync = h.call("list_shelves");
  EXPECT_FALSE(sync->ok);
  // Searched for and not compared whole, so the text may go on after the argument name.
  EXPECT_NE(sync->body.find("后台任务异常结束：command list_shelves has no argument noSuchArgument"),
            std::string::npos);
  auto start = h.call("list_cloud_publication_projections");
  EXPECT_EQ(start->body, json_string("后台任务异常结束：std::bad_alloc"));
  auto undeclared = h.call("get_data_paths");
  EXPECT_FALSE(undeclared->ok);
  EXPECT_NE(undeclared->body.find("did not declare"), std::string::npos) << undeclared->body;
  // Five calls in this test and five replies: an exception must neither swallow the answer nor
  // cause a second one.
  EXPECT_EQ(h.replies.load(), 5);
}

TEST(dispatch_calls, pool_job_owns_its_claim_and_the_task_emits_after_it) {
  test::TempDir dir;
  CommandRegistry r;
  r.add_pool("remove_publication", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[](CommandContext& ctx, const CommandArgs& a) {
                           // The claim is taken before a job exists, so a publication that is in
                           // use is refused straight away with the claim's own error text.
                           auto claim = claim_publications_for_edit(*ctx.state, {a.text("publicationId")});
                           if (!claim) return PoolStart{{}, CommandOutcome::failure_text(claim.error())};
                           // The job closure holds the claim through this pointer, so the
                           // publication stays claimed while the job runs and is freed when the
                           // last holder goes. A claim left as a local would end as soon as this
                           // function returned.
                           auto held = std::make_shared<PublicationClaim>(std::move(*claim));
                           // The job needs its own copy of the state, as the context is only lent
                           // to this function. The copy still refers to the same set of claimed
                           // publications.
                           AppState state = *ctx.state;
                           return PoolStart{[held, state] {
                                              bool claimed = state.modifying_publications->lock()->count("p1") == 1;
                                              return claimed ? CommandOutcome::null()
                                                             : CommandOutcome::failure_text("not claimed");
                                            },
                                            {}};
                         },
                         [](CommandContext& ctx, CommandOutcome& outcome) {
                           // This step follows the job and receives its outcome. Without the check
                           // a failed removal would still tell the windows to drop the publication
                           // and would wake the sync worker.
                           if (!outcome.ok()) return;
                           ctx.events->emit("reader-publication-invalidated", "\"p1\"");
                           ctx.worker->wake->notify();
                         }});
  Harness h(std::move(r));
  // Kept as locals so that the test can look at the claims and the wake signal afterwards; the
  // registered values share them.
  AppState state = temp_state(dir);
  SyncWorker worker = test_worker();
  h.dispatcher.managed().manage_state(state);
  h.dispatcher.managed().manage_worker(worker);
  auto reply = h.call("remove_publication", "{\"publicationId\":\"p1\"}");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->body;
  EXPECT_EQ(reply->body, "null");
  // The claim must be gone by the time the answer has arrived, or a second command for the same
  // publication could be refused without cause.
  EXPECT_TRUE(state.modifying_publications->lock()->empty()) << "the claim ends with its job";
  // No sync loop was started here, so nobody takes the wake-up and it stays pending where the test
  // can see it.
  EXPECT_TRUE(worker.wake->pending());
  auto events = h.events.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "reader-publication-invalidated");
  // The publication open in the reader is refused by the claim, before any job runs.
  *state.current_reader_publication->lock() = "p1";
  auto refused = h.call("remove_publication", "{\"publicationId\":\"p1\"}");
  EXPECT_EQ(refused->body, json_string(CLAIM_IN_USE));
  // Still the one event from the first call: a refused removal announces nothing.
  EXPECT_EQ(h.events.events().size(), 1u);
}

TEST(dispatch_calls, binary_answer_for_the_chunk_command) {
  test::TempDir dir;
  CommandRegistry r;
  r.add_pool(
      "read_managed_publication_file_chunk", NEEDS_STATE,
      PoolCommand{[](CommandContext&, const CommandArgs& a) {
                    auto length = a.uint("length");
                    // The explicit length 3 is needed because the first byte is zero, where a
                    // plain C string would end. The byte 0xff is never valid in UTF-8, so an
                    // answer treated as text could not carry it unchanged.
                    return PoolStart{
                        [length] { return CommandOutcome::bytes(std::string("\0\x01\xff", 3).substr(0, length)); }, {}};
                  },
                  {}});
  Harness h(std::move(r));
  h.dispatcher.managed().manage_state(temp_state(dir));
  auto reply = h.call("read_managed_publication_file_chunk", "{\"publicationId\":\"p\",\"offset\":0,\"length\":3}");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  // The content type tells the receiver that the body is raw bytes; the comparison below then
  // shows that no byte was escaped or cut off.
  EXPECT_EQ(reply->content_type, BYTES_CONTENT_TYPE);
  EXPECT_EQ(reply->body, std::string("\0\x01\xff", 3));
}

TEST(dispatch_calls, text_answer_is_the_text_itself) {
  // A stored document goes out as it lies: no JSON string around it, quotes and backslashes unescaped.
  test::TempDir dir;
  // Once the C++ escapes are resolved, the title holds an escaped backslash and two escaped quotes
  // in JSON form. Wrapping the document in a JSON string would escape them again, and the
  // comparison at the end would fail.
  const std::string document = "{\"title\":\"\u96e8 \\\\ \\\"x\\\"\"}";
  CommandRegistry r;
  r.add_pool("read_narvok_parse_cache", NEEDS_STATE,
             PoolCommand{[document](CommandContext&, const CommandArgs&) {
                           return PoolStart{[document] { return CommandOutcome::text(document); }, {}};
                         },
                         {}});
  Harness h(std::move(r));
  h.dispatcher.managed().manage_state(temp_state(dir));
  auto reply = h.call("read_narvok_parse_cache", "{\"publicationId\":\"p\"}");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  // A type of its own, since the answer is not a JSON string produced by the dispatcher even
  // though this document happens to contain JSON.
  EXPECT_EQ(reply->content_type, TEXT_CONTENT_TYPE);
  EXPECT_EQ(reply->body, document);
}

TEST(dispatch_sync_loop, concurrent_starts_spawn_one_loop_and_later_calls_wake_it) {
  test::TempDir dir;
  std::atomic<int> loops{0};
  std::atomic<int> wakes{0};
  CommandRegistry r;
  r.set_sync_loop([&](SyncLoopStart start) -> Task<void> {
    loops.fetch_add(1);
    while (co_await start.runtime->wait_for(*start.worker.wake, std::chrono::milliseconds(500))) wakes.fetch_add(1);
  });
  Harness h(std::move(r));
  SyncWorker worker = test_worker();
  h.dispatcher.managed().manage_state(temp_state(dir));
  h.dispatcher.managed().manage_worker(worker);
  // Both windows call at the same moment, many times over.
  std::vector<std::thread> callers;
  std::atomic<int> answered_null{0};
  // Eight threads with 25 calls each make the 200 answers expected below. Odd threads call as
  // "reader" and even ones as "main", so the starts race across both windows.
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto reply = h.call("start_reader_sync", "", t % 2 ? "reader" : "main");
        // A start that finds the loop already running is no error: it answers null just like the
        // call that started it.
        if (reply && reply->ok && reply->body == "null") answered_null.fetch_add(1);
      }
    });
  }
  for (auto& th : callers) th.join();
  EXPECT_EQ(answered_null.load(), 200);
  // The flag is shared between this worker and the registered copy, so it shows here that a start
  // took place.
  EXPECT_TRUE(worker.started->load());
  // Wake-ups reach the one loop (or wait for it as a permit).
  for (int i = 0; i < 100 && wakes.load() == 0 && !worker.wake->pending(); ++i) {
    // Waits at most 100 times 5 ms, about half a second, and stops as soon as a wake-up was
    // counted or is pending. Either one will do, because the loop may not have got round to taking
    // the permit.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(wakes.load() > 0 || worker.wake->pending());
  // Gives a second loop, if one had been spawned by mistake, time to start and be counted before
  // the number is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(loops.load(), 1);
}

}  // namespace
}  // namespace brelm
