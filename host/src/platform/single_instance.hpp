// One running copy per data root. Two processes on one database would run two sync loops, two transfer schedulers
// and claims that are not shared, so a second launch only asks the first to show its library window and ends.
//
// The first process holds an exclusive flock on "<data root>/.instance.lock" for its whole life and listens on an
// abstract Unix socket named after the data root; a later process that cannot take the lock connects there, sends
// "show", and exits 0 once the first answers "shown". Only peers of the same user are heard.
//
// A copy that is quitting holds the lock until its windows have saved and its background work has ended. While its
// windows save, its loop still runs and answers "quitting"; once the loop has ended it stops listening
// (`stop_listening`) and answers nothing. A launch that hears either waits for the lock and starts in its place
// (`acquire_or_show`) rather than ending with nothing on screen: a window shown then would close with the quit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace brelm {

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // How a launch came out: the primary instance, or none and whether the running copy showed its window (when it
  // did not, the launch waited its whole bound and gives up).
  struct Handover {
    std::unique_ptr<SingleInstance> instance;
    bool shown = false;
  };

  // Takes the lock or finds the running copy. The data root is created when missing.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& data_root);
  // The launch's way in. A copy that holds the lock and answers "quitting" or nothing (starting, or quitting) is
  // asked again and its lock tried until `wait` has passed; the launch then says so on stderr.
  static Handover acquire_or_show(const std::filesystem::path& data_root, std::chrono::milliseconds wait);
  ~SingleInstance();

  Role role() const { return role_; }

  // Primary only: starts hearing "show" requests; `on_show` runs on the GLib main context of the calling thread.
  // Once `quitting` holds (asked at each request, on that context), requests are answered "quitting" and nothing is
  // shown.
  void listen(std::function<void()> on_show, std::function<bool()> quitting = {});
  // Primary only: stops hearing requests (the loop has ended; see above).
  void stop_listening();
  // Secondary only: asks the primary to show its library window. False when no primary answered "shown".
  bool ask_primary_to_show() const;

 private:
  SingleInstance(Role role, int lock_fd, std::string socket_name);
  Role role_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  std::string socket_name_;  // abstract namespace, without the leading NUL
  std::function<void()> on_show_;
  std::function<bool()> quitting_;

  // What the copy holding the lock said to one request.
  enum class Answer { Shown, Quitting, None };
  // One request: connects, sends "show" and waits a bounded time for the answer.
  Answer ask_once() const;
  static int on_readable(int fd, unsigned condition, void* self);
};

}  // namespace brelm
