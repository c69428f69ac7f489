// The single-instance guard on Linux: a lock file in the data root and an abstract socket named after the root,
// on which the first copy hears a second launch ask it to show its window.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace brelm {
namespace {

sockaddr_un abstract_address(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  addr.sun_path[0] = '\0';
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

// The data root's SHA-256 in hexadecimal, as every version names its socket. GLib's checksum, as the name is made
// first thing at every start: OpenSSL's digests would load its providers for it (some 2 MiB of the host's pages).
std::string instance_digest(const std::string& path) {
  gchar* hex =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(path.data()), path.size());
  std::string digest(hex);
  g_free(hex);
  return digest;
}

}  // namespace

SingleInstance::SingleInstance(Role role, int lock_fd, std::string socket_name)
    : role_(role), lock_fd_(lock_fd), socket_name_(std::move(socket_name)) {}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& data_root) {
  std::error_code ec;
  std::filesystem::create_directories(data_root, ec);
  std::string name = "brelm-reader-" + instance_digest(std::filesystem::absolute(data_root).string()).substr(0, 32);
  int fd = ::open((data_root / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A data root where no lock file can be made still runs: the guard is a safety net, not a gate.
  if (fd < 0) return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Primary, -1, name));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Primary, fd, name));
  ::close(fd);
  return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Secondary, -1, name));
}

SingleInstance::Handover SingleInstance::acquire_or_show(const std::filesystem::path& data_root,
                                                         std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Two launches that wait at once both try the lock: one takes it, and the other then hears it answer "shown"
    // once it listens.
    auto instance = acquire(data_root);
    if (instance->role() == Role::Primary) return {std::move(instance), false};
    const Answer answer = instance->ask_once();
    if (answer == Answer::Shown) return {nullptr, true};
    if (std::chrono::steady_clock::now() >= deadline) {
      if (answer == Answer::Quitting)
        std::fprintf(stderr, "another copy holds this data root and was still quitting after %lld ms\n",
                     static_cast<long long>(wait.count()));
      else
        std::fprintf(stderr, "another copy holds this data root and does not answer\n");
      return {};
    }
    ::usleep(100'000);
  }
}

SingleInstance::~SingleInstance() {
  stop_listening();
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing releases the flock
}

void SingleInstance::stop_listening() {
  if (watch_id_) g_source_remove(watch_id_);
  watch_id_ = 0;
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

void SingleInstance::listen(std::function<void()> on_show, std::function<bool()> quitting) {
  if (role_ != Role::Primary || listen_fd_ >= 0) return;
  on_show_ = std::move(on_show);
  quitting_ = std::move(quitting);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  socklen_t len;
  auto addr = abstract_address(socket_name_, len);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  watch_id_ = g_unix_fd_add(fd, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable), this);
}

int SingleInstance::on_readable(int fd, unsigned, void* self_ptr) {
  auto* self = static_cast<SingleInstance*>(self_ptr);
  int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  ucred cred{};
  socklen_t cred_len = sizeof cred;
  bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0 && cred.uid == ::getuid();
  char buf[8] = {};
  timeval tv{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ssize_t n = ::recv(peer, buf, sizeof buf - 1, 0);
  if (same_user && n >= 4 && std::strncmp(buf, "show", 4) == 0 && self->on_show_) {
    // A window shown now would close with the quit a moment later: the launch is told to wait and start instead.
    if (self->quitting_ && self->quitting_()) {
      ::send(peer, "quitting\n", 9, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      self->on_show_();
      ::send(peer, "shown\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
  ::close(peer);
  return G_SOURCE_CONTINUE;
}

SingleInstance::Answer SingleInstance::ask_once() const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Answer::None;
  socklen_t len;
  auto addr = abstract_address(socket_name_, len);
  Answer answer = Answer::None;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5) {
    // A primary whose loop is busy answers within a few seconds; one whose loop has ended never does.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A primary whose loop ends with this request in its queue closes it unanswered: None, as for no primary.
    char buf[16] = {};
    const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    if (n >= 5 && std::strncmp(buf, "shown", 5) == 0) answer = Answer::Shown;
    else if (n >= 8 && std::strncmp(buf, "quitting", 8) == 0) answer = Answer::Quitting;
  }
  ::close(fd);
  return answer;
}

bool SingleInstance::ask_primary_to_show() const {
  // The primary may still be starting (lock taken, socket not yet bound): try for about two seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (ask_once() == Answer::Shown) return true;
    ::usleep(100'000);
  }
  return false;
}

}  // namespace brelm
