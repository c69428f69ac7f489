// The loopback WebDAV/OPDS stand-in for the online-source tests: the Python server of tests/servers started on
// 127.0.0.1, its routes written by the test, its request log read back, and the source network seam that maps the
// test host names (dav.test, files.test, mixed.test) to loopback addresses.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "online/source_network_test_seams.hpp"
#include "platform/http_client.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace brelm::test {

class OnlineServer {
 public:
  // `tls`: the server speaks HTTPS with a certificate for the test host names, which source clients then trust.
  explicit OnlineServer(bool tls = false) : dir_("online-server"), tls_(tls) {
    routes_ = (dir_ / "routes.json").string();
    set_routes(boost::json::object{});
    const auto port_file = (dir_ / "port").string();
    std::string script = std::string(BRELM_TEST_SOURCE_DIR) + "/../../../tests/servers/online_source_server.py";
    std::vector<std::string> args = {"python3", script, routes_, port_file};
    if (tls) {
      const auto cert = (dir_ / "cert.pem").string();
      const auto key = (dir_ / "key.pem").string();
      std::string make_cert =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=dav.test "
          "-addext subjectAltName=DNS:dav.test,DNS:files.test -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
      if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
      args.push_back(cert);
      args.push_back(key);
      ca_file_ = cert;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("python3 could not be started");
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::ifstream in(port_file);
      in >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) throw std::runtime_error("the test server did not start");
    SourceNetworkSeam seam;
    seam.hosts = {{"dav.test", {"127.0.0.1"}},
                  {"files.test", {"127.0.0.1"}},
                  {"mixed.test", {"127.0.0.1", "127.0.0.2"}},
                  {"inner.test", {"127.0.0.2"}}};
    seam.private_addresses = {"127.0.0.2"};
    if (tls) seam.ca_file = ca_file_;
    // A plain server started beside a TLS one keeps the TLS server's CA trusted.
    if (auto existing = source_network_seam(); !tls && existing) seam.ca_file = existing->ca_file;
    set_source_network_seam(seam);
  }

  ~OnlineServer() {
    set_source_network_seam(std::nullopt);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  OnlineServer(const OnlineServer&) = delete;
  OnlineServer& operator=(const OnlineServer&) = delete;

  int port() const { return port_; }
  // "http://host:port" for a test host name.
  std::string origin(const std::string& host = "dav.test") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }

  void set_routes(const boost::json::object& routes) {
    const auto tmp = routes_ + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << boost::json::serialize(routes);
    }
    std::filesystem::rename(tmp, routes_);
  }

  // Every request the server saw, oldest first.
  std::vector<boost::json::object> hits() const {
    HttpRequestSpec spec;
    spec.url = origin() + "/__hits";
    spec.https_only = false;
    spec.resolve_entries = {"dav.test:" + std::to_string(port_) + ":127.0.0.1"};
    if (tls_) spec.ca_file = ca_file_;
    spec.ignore_environment_proxy = true;
    spec.max_body_bytes = 64 << 20;
    auto answer = perform_http_request(spec);
    std::vector<boost::json::object> out;
    if (!answer) return out;
    std::istringstream lines(answer->body);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty()) out.push_back(boost::json::parse(line).as_object());
    }
    return out;
  }

 private:
  TempDir dir_;
  bool tls_ = false;
  std::string ca_file_;
  std::string routes_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A route answering `status` with `body` and `headers`.
inline boost::json::object route(int status, std::string body = {}, boost::json::object headers = {}) {
  return boost::json::object{{"status", status}, {"body", body}, {"headers", headers}};
}

inline std::string error_key(const LibraryError& error) { return error.detail(); }

}  // namespace brelm::test
