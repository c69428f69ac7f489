// The loopback WebDAV/OPDS stand-in for the online-source tests: the Python server of tests/servers started on
// 127.0.0.1, its routes written by the test, its request log read back, and the source network seam that maps the
// test host names (dav.test, files.test, mixed.test, graph.test, login.test) to loopback addresses.
#pragma once

#include <gtest/gtest.h>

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
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

// The request log a loopback peer answers at `spec.url` as JSON lines, oldest first; empty when it cannot be read.
inline std::vector<boost::json::object> read_hit_log(HttpRequestSpec spec) {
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

class OnlineServer {
 public:
  // `tls`: the server speaks HTTPS with a certificate for the test host names, which source clients then trust.
  explicit OnlineServer(bool tls = false)
      : dir_("online-server"), tls_(tls), routes_((dir_ / "routes.json").string()), peer_(start_peer()) {
    SourceNetworkSeam seam;
    seam.hosts = {{"dav.test", {"127.0.0.1"}},
                  {"files.test", {"127.0.0.1"}},
                  {"mixed.test", {"127.0.0.1", "127.0.0.2"}},
                  {"inner.test", {"127.0.0.2"}},
                  {"graph.test", {"127.0.0.1"}},
                  {"login.test", {"127.0.0.1"}}};
    seam.private_addresses = {"127.0.0.2"};
    if (tls) seam.ca_file = ca_file_;
    // A plain server started beside a TLS one keeps the TLS server's CA trusted.
    if (auto existing = source_network_seam(); !tls && existing) seam.ca_file = existing->ca_file;
    set_source_network_seam(seam);
  }

  ~OnlineServer() { set_source_network_seam(std::nullopt); }

  OnlineServer(const OnlineServer&) = delete;
  OnlineServer& operator=(const OnlineServer&) = delete;

  int port() const { return peer_.ports().at(0); }
  // "http://host:port" for a test host name.
  std::string origin(const std::string& host = "dav.test") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port());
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
    spec.resolve_entries = {"dav.test:" + std::to_string(port()) + ":127.0.0.1"};
    if (tls_) spec.ca_file = ca_file_;
    return read_hit_log(std::move(spec));
  }

 private:
  // The routes file exists before the server starts; a TLS server gets a certificate for the test host names.
  PythonPeer start_peer() {
    set_routes(boost::json::object{});
    std::vector<std::string> args = {routes_, (dir_ / "port").string()};
    if (tls_) {
      auto cert = make_test_certificate(dir_.path(), "dav.test", "DNS:dav.test,DNS:files.test,DNS:graph.test,DNS:login.test");
      args.push_back(cert.cert_file);
      args.push_back(cert.key_file);
      ca_file_ = cert.cert_file;
    }
    return PythonPeer("online_source_server.py", args, dir_ / "port", 1);
  }

  TempDir dir_;
  bool tls_ = false;
  std::string ca_file_;
  std::string routes_;
  PythonPeer peer_;
};

// A route answering `status` with `body` and `headers`.
inline boost::json::object route(int status, std::string body = {}, boost::json::object headers = {}) {
  return boost::json::object{{"status", status}, {"body", body}, {"headers", headers}};
}

// The "__login" member of a routes file: every request to `host` ("*": any) must sign in with `scheme` ("Basic"
// or "Digest") as `user` and `password`, after a 401 challenge when it came without an Authorization header.
inline boost::json::object login_for(const std::string& scheme, const std::string& user, const std::string& password,
                                     const std::string& host = "*") {
  return boost::json::object{
      {host, boost::json::object{{"scheme", scheme}, {"user", user}, {"password", password}, {"realm", "books"}}}};
}

inline std::string error_key(const LibraryError& error) { return error.detail(); }

}  // namespace brelm::test
