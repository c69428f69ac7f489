/*
 * Creates throwaway certificates with the openssl command and runs a Python test server as a child
 * process for as long as its owning object lives. The constructor spawns the server and polls a
 * file until enough port numbers appear in it; the destructor terminates the process and waits for
 * it. The process id ties them together: it is positive only while there is a child left to reap.
 */
#include "support/loopback_peer.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brelm::test {

// The arguments and the folder are placed inside single quotes in a shell command, so none of them
// may contain a single quote. The tool's output is discarded, and failure shows only in the exit
// status.
TestCertificate make_test_certificate(const std::filesystem::path& folder, const std::string& common_name,
                                      const std::string& alt_names) {
  TestCertificate made{(folder / "cert.pem").string(), (folder / "key.pem").string()};
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                              "-subj '/CN=" + common_name + "' -addext 'subjectAltName=" + alt_names +
                              "' -keyout '" + made.key_file + "' -out '" + made.cert_file + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  return made;
}

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& args,
                       const std::filesystem::path& port_file, std::size_t port_count,
                       std::chrono::milliseconds start_timeout) {
  std::vector<std::string> command = {BRELM_TEST_PYTHON, std::string(BRELM_REPOSITORY_DIR) + "/tests/servers/" + script};
  command.insert(command.end(), args.begin(), args.end());
  // These pointers lead into the strings of `command`, which must not change until the spawn is
  // done. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, BRELM_TEST_PYTHON, nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error(std::string(BRELM_TEST_PYTHON) + " could not be started");
  const auto deadline = std::chrono::steady_clock::now() + start_timeout;
  while (ports_.size() < port_count && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    // The file is read afresh on each pass, since it may be missing or only partly written;
    // keeping the earlier numbers would count them twice.
    ports_.clear();
    int port = 0;
    while (in >> port) ports_.push_back(port);
    if (ports_.size() >= port_count) break;
    // With WNOHANG the call returns 0 while the server runs. Getting its id back means it has been
    // reaped, so the id is cleared.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it ended without publishing its ports
      pid_ = -1;
      throw std::runtime_error("the test server " + script + " stopped while starting");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ports_.size() < port_count) {
    kill(pid_, SIGTERM);  // no destructor runs for a constructor that throws
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the test server " + script + " did not start");
  }
}

PythonPeer::~PythonPeer() {
  // Signalling -1 would reach every process the user may signal, so an unset id must stop here.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace brelm::test
