// One running copy per data root. Two processes on one database would run two sync loops, two transfer schedulers
// and claims that are not shared, so a second launch only asks the first to show its library window and ends.
//
// The first process holds an exclusive flock on "<data root>/.instance.lock" for its whole life and listens on an
// abstract Unix socket named after the data root; a later process that cannot take the lock connects there, sends
// "show", and exits 0 once the first answers "shown". Only peers of the same user are heard.
//
// A copy that is quitting still holds the lock while it finishes its background work, but its loop no longer runs:
// it stops listening first (`stop_listening`), so a launch in that window hears no answer, waits for the lock and
// starts in its place (`acquire_or_show`) rather than ending with nothing on screen.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace brelm {

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Takes the lock or finds the running copy. The data root is created when missing.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& data_root);
  // The launch's way in: the primary instance, or none when the running copy showed its window. A copy that holds
  // the lock and answers nothing (starting, or quitting) is asked again and its lock tried until `wait` has passed;
  // none then too.
  static std::unique_ptr<SingleInstance> acquire_or_show(const std::filesystem::path& data_root,
                                                         std::chrono::milliseconds wait);
  ~SingleInstance();

  Role role() const { return role_; }

  // Primary only: starts hearing "show" requests; `on_show` runs on the GLib main context of the calling thread.
  void listen(std::function<void()> on_show);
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

  // One request: connects, sends "show" and waits a bounded time for "shown".
  bool ask_once() const;
  static int on_readable(int fd, unsigned condition, void* self);
};

}  // namespace brelm
