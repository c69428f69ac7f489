// The loopback reader-account stand-in for the reader API tests: a self-signed certificate for 127.0.0.1 made
// with the openssl tool, the Python server of tests/servers started on two ports (two origins), the client's
// trusted CA pointed at the certificate, and helpers that build the paths the server answers by.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reader_api/reader_api_client.hpp"
#include "reader_api/reader_api_test_seams.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace brelm::test {

class ReaderApiServer {
 public:
  ReaderApiServer() : dir_("reader-api-server") {
    const auto cert = (dir_ / "cert.pem").string();
    const auto key = (dir_ / "key.pem").string();
    std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    const auto port_file = (dir_ / "ports").string();
    std::string script = std::string(BRELM_TEST_SOURCE_DIR) + "/../../../tests/servers/reader_api_server.py";
    std::vector<std::string> args = {"python3", script, cert, key, port_file, "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("python3 could not be started");
    }
    for (int i = 0; i < 200 && ports_.size() < 2; ++i) {
      std::ifstream in(port_file);
      int port = 0;
      ports_.clear();
      while (in >> port) ports_.push_back(port);
      if (ports_.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ports_.size() < 2) throw std::runtime_error("the test server did not start");
    cert_ = cert;
    set_reader_api_test_ca_file(cert);
  }

  ~ReaderApiServer() {
    set_reader_api_test_ca_file(std::nullopt);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  ReaderApiServer(const ReaderApiServer&) = delete;
  ReaderApiServer& operator=(const ReaderApiServer&) = delete;

  const std::string& cert_file() const { return cert_; }
  int port(int which = 0) const { return ports_.at(which); }
  std::string origin(int which = 0) const { return "https://127.0.0.1:" + std::to_string(port(which)); }
  std::string base_url(int which = 0) const { return origin(which) + "/api/"; }

  ReaderApiClient client(int which = 0) const {
    auto c = build_reader_api_client(base_url(which));
    if (!c) throw std::runtime_error("client");
    return *c;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::vector<int> ports_;
  std::string cert_;
};

// One server for a whole test program: started on first use.
inline ReaderApiServer& reader_api_server() {
  static std::unique_ptr<ReaderApiServer> server = [] {
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    return std::make_unique<ReaderApiServer>();
  }();
  return *server;
}

inline std::string query_escape(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// The path of an answer with this status and body ("respond?status=..&body=..").
inline std::string respond_path(int status, std::string_view body) {
  return "respond?status=" + std::to_string(status) + "&body=" + query_escape(body);
}

}  // namespace brelm::test
