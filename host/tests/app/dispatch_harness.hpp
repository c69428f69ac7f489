// A dispatcher on a real runtime with a recording event sink, and a call helper that waits for the one answer the
// way the shell receives it (the reply may come from any thread).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_registry.hpp"
#include "app/dispatch.hpp"
#include "core/host_events.hpp"
#include "platform/runtime.hpp"

namespace brelm::test {

class RecordingEvents : public HostEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard g(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard g(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

struct Harness {
  Harness() : dispatcher(runtime, events) {}
  explicit Harness(CommandRegistry registry) : dispatcher(runtime, events, std::move(registry)) {}
  ~Harness() { runtime.shutdown(); }

  // Nothing when the call was not handled. Counts every reply so a test can check there was exactly one.
  std::optional<CommandReply> call(std::string name, std::string body = "", std::string window = "main") {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    bool handled = dispatcher.dispatch(CommandCall{std::move(window), std::move(name), std::move(body)},
                                       [this, promise](CommandReply reply) {
                                         replies.fetch_add(1);
                                         promise->set_value(std::move(reply));
                                       });
    if (!handled) return std::nullopt;
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::nullopt;
    }
    return future.get();
  }

  Runtime runtime{Runtime::Options{2, 2}};
  RecordingEvents events;
  Dispatcher dispatcher;
  std::atomic<int> replies{0};
};

}  // namespace brelm::test
