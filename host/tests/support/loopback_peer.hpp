// Test peers on 127.0.0.1: the Python stdlib servers of tests/servers/, started by a test and stopped with it, and
// the self-signed certificates the HTTPS ones speak with (made with the openssl tool).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace brelm::test {

struct TestCertificate {
  std::string cert_file;
  std::string key_file;
};

// A two-day EC certificate for `common_name` with the subject alternative names `alt_names` (for example
// "IP:127.0.0.1" or "DNS:dav.test,DNS:files.test"), written into `folder`. Throws when openssl fails.
TestCertificate make_test_certificate(const std::filesystem::path& folder, const std::string& common_name,
                                      const std::string& alt_names);

// `/usr/bin/python3 tests/servers/<script> <args...>` (BRELM_TEST_PYTHON); the server writes its listening ports
// (whitespace-separated) to `port_file`, which the constructor waits for (up to `start_timeout`, then throws; a minute, since a loaded two-core
// machine running tests side by side may take many seconds to start Python). The destructor stops and reaps it.
class PythonPeer {
 public:
  PythonPeer(const std::string& script, const std::vector<std::string>& args, const std::filesystem::path& port_file,
             std::size_t port_count, std::chrono::milliseconds start_timeout = std::chrono::seconds(60));
  ~PythonPeer();
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  const std::vector<int>& ports() const { return ports_; }

 private:
  pid_t pid_ = -1;
  std::vector<int> ports_;
};

}  // namespace brelm::test
