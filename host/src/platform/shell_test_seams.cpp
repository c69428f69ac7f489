// Test build only: the end-to-end tests' commands (see shell_test_seams.hpp).
#include "platform/shell_test_seams.hpp"

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/startup_trace.hpp"

namespace brelm {
namespace json = boost::json;

void apply_test_arguments(int argc, char** argv, ShellOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
}

CommandHandler with_e2e_test_commands(Shell& shell, CommandHandler next) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  return [&shell, next = std::move(next), calls](const ShellCommandCall& call, ShellReplyFn reply) -> bool {
    if (!call.name.starts_with("e2e_")) return next ? next(call, std::move(reply)) : false;
    const int count = call.name == "e2e_call_count" ? calls->load() : ++*calls;
    boost::system::error_code ec;
    json::value args = json::parse(call.body, ec);
    if (ec) args = nullptr;
    if (call.name == "e2e_echo") {
      json::object out{{"echo", args}, {"window", call.window_label}, {"calls", count}};
      reply({true, json::serialize(out), "application/json"});
    } else if (call.name == "e2e_delayed_echo") {
      std::thread([reply = std::move(reply), args, label = call.window_label] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        json::object out{{"echo", args}, {"window", label}, {"async", true}};
        reply({true, json::serialize(out), "application/json"});
      }).detach();
    } else if (call.name == "e2e_binary") {
      std::string bytes;
      for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
      reply({true, bytes, "application/octet-stream"});
    } else if (call.name == "e2e_large_answer") {
      // A JSON array of `count` texts, large enough to leave the response stream; with "invalid" the first text holds
      // a byte that is not UTF-8, which the page must see as the stream would have decoded it.
      const json::value* n = args.is_object() ? args.as_object().if_contains("count") : nullptr;
      const json::value* invalid = args.is_object() ? args.as_object().if_contains("invalid") : nullptr;
      const std::int64_t items = n && n->is_int64() ? std::clamp<std::int64_t>(n->as_int64(), 0, 1'000'000) : 0;
      std::string body = "[";
      for (std::int64_t i = 0; i < items; ++i) {
        if (i > 0) body += ',';
        body += "\"\xe6\x9b\xb8 \xc3\xbc-" + std::to_string(i) + "\"";
      }
      body += ']';
      if (invalid && invalid->is_bool() && invalid->as_bool() && items > 0) body.insert(2, "\xff");
      reply({true, std::move(body), "application/json"});
    } else if (call.name == "e2e_large_text") {
      // `count` lines of text, answered as text (not as a JSON string), large enough to leave the response stream.
      const json::value* n = args.is_object() ? args.as_object().if_contains("count") : nullptr;
      const std::int64_t lines = n && n->is_int64() ? std::clamp<std::int64_t>(n->as_int64(), 0, 1'000'000) : 0;
      std::string body;
      for (std::int64_t i = 0; i < lines; ++i) body += "\xe6\x9b\xb8 \xc3\xbc-" + std::to_string(i) + "\n";
      reply({true, std::move(body), "text/plain; charset=utf-8"});
    } else if (call.name == "e2e_fail") {
      reply({false, R"({"errorKey":"E2E_FAILURE","message":"failed on purpose"})", "application/json"});
    } else if (call.name == "e2e_broadcast") {
      const json::value* event = args.is_object() ? args.as_object().if_contains("event") : nullptr;
      const json::value* payload = args.is_object() ? args.as_object().if_contains("payload") : nullptr;
      std::string name = event && event->is_string() ? std::string(event->as_string()) : "e2e-host-event";
      std::string body = payload ? json::serialize(*payload) : "null";
      // From another thread: the shell must carry the event over to the GTK thread itself.
      std::thread([&shell, name, body, reply = std::move(reply)] {
        shell.emit_to_all(name, body);
        reply({true, "null", "application/json"});
      }).detach();
    } else if (call.name == "e2e_guard_close") {
      // Commands arrive on the GTK thread, where close handlers are set and run.
      const std::string label = call.window_label;
      shell.set_close_request_handler(label, [&shell, label] {
        shell.emit_to_all("e2e-close-requested", "\"" + label + "\"");
        return true;
      });
      reply({true, "null", "application/json"});
    } else if (call.name == "e2e_startup_mark") {
      // A step the page reached, such as its first paint; only plain step names reach the trace.
      const json::value* step = args.is_object() ? args.as_object().if_contains("step") : nullptr;
      std::string name = step && step->is_string() ? std::string(step->as_string()) : "";
      bool plain = !name.empty() && name.size() <= 64;
      for (char c : name) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ' ');
      if (plain) startup_trace("page " + call.window_label + " " + name);
      if (plain) startup_trace_cpu(call.window_label + " " + name);
      reply({true, "null", "application/json"});
    } else if (call.name == "e2e_start_page") {
      // The host loads the reader window's page once the library window has painted; tests that need it sooner
      // (or again at once after a close) start it here.
      const json::value* label = args.is_object() ? args.as_object().if_contains("label") : nullptr;
      const bool started = label && label->is_string() && shell.start_page(std::string(label->as_string()));
      reply({started, started ? "null" : "\"no such window\"", "application/json"});
    } else if (call.name == "e2e_frames_drawn") {
      // The frames a window's view has drawn so far: a benchmark or test reads it twice around a still stretch.
      const json::value* label = args.is_object() ? args.as_object().if_contains("label") : nullptr;
      const auto frames =
          label && label->is_string() ? shell.frames_drawn(std::string(label->as_string())) : std::nullopt;
      reply({frames.has_value(), frames ? std::to_string(*frames) : "\"no such window\"", "application/json"});
    } else if (call.name == "e2e_call_count") {
      reply({true, std::to_string(count), "application/json"});  // calls before this one, itself not counted
    } else {
      return false;
    }
    return true;
  };
}

CommandHandler with_startup_trace(CommandHandler next) {
  struct Seen {
    std::mutex mutex;
    std::set<std::string> calls;
  };
  auto seen = std::make_shared<Seen>();
  return [next = std::move(next), seen](const ShellCommandCall& call, ShellReplyFn reply) -> bool {
    const std::string key = call.window_label + " " + call.name;
    bool first = false;
    {
      std::lock_guard lock(seen->mutex);
      first = call.name != "e2e_startup_mark" && seen->calls.insert(key).second;
    }
    if (!first) return next ? next(call, std::move(reply)) : false;
    startup_trace("call " + key);
    // A refused call (such as one before setup registered the state) leaves the command unseen: its retry is traced.
    return next ? next(call, [key, seen, reply = std::move(reply)](ShellReply r) {
      startup_trace((r.ok ? "answer " : "refused ") + key);
      if (!r.ok) {
        std::lock_guard lock(seen->mutex);
        seen->calls.erase(key);
      }
      reply(std::move(r));
    })
                : false;
  };
}

}  // namespace brelm
