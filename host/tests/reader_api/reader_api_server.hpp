// The loopback reader-account stand-in for the reader API tests: a self-signed certificate for 127.0.0.1 made
// with the openssl tool, the Python server of tests/servers started on two ports (two origins), the client's
// trusted CA pointed at the certificate, and helpers that build the paths the server answers by.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader_api/reader_api_client.hpp"
#include "reader_api/reader_api_test_seams.hpp"
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

class ReaderApiServer {
 public:
  ReaderApiServer()
      : dir_("reader-api-server"),
        cert_(make_test_certificate(dir_.path(), "127.0.0.1", "IP:127.0.0.1")),
        peer_("reader_api_server.py", {cert_.cert_file, cert_.key_file, (dir_ / "ports").string(), "2"},
              dir_ / "ports", 2) {
    set_reader_api_test_ca_file(cert_.cert_file);
  }

  ~ReaderApiServer() { set_reader_api_test_ca_file(std::nullopt); }

  ReaderApiServer(const ReaderApiServer&) = delete;
  ReaderApiServer& operator=(const ReaderApiServer&) = delete;

  const std::string& cert_file() const { return cert_.cert_file; }
  int port(int which = 0) const { return peer_.ports().at(which); }
  std::string origin(int which = 0) const { return "https://127.0.0.1:" + std::to_string(port(which)); }
  std::string base_url(int which = 0) const { return origin(which) + "/api/"; }

  ReaderApiClient client(int which = 0) const {
    auto c = build_reader_api_client(base_url(which));
    if (!c) throw std::runtime_error("client");
    return *c;
  }

  // POST /ctl/<route> of the sync model with a JSON body; the answer's body text.
  std::string control(std::string_view route, std::string body = "{}") const {
    HttpRequestSpec spec;
    spec.method = "POST";
    spec.url = origin() + "/ctl/" + std::string(route);
    spec.headers = {{"Content-Type", "application/json"}};
    spec.body = std::move(body);
    spec.ca_file = cert_.cert_file;
    spec.max_body_bytes = std::size_t{64} << 20;
    auto answer = perform_http_request(spec);
    if (!answer || answer->status != 200) throw std::runtime_error("control " + std::string(route));
    return answer->body;
  }

  // The requests the model saw for this route, oldest first.
  std::vector<boost::json::object> requests_to(std::string_view route) const {
    return requests_where([&](const boost::json::object& r) { return r.at("route").as_string() == route; });
  }
  // Those whose route starts with `prefix` (and of `method`, unless empty), oldest first.
  std::vector<boost::json::object> requests_under(std::string_view prefix, std::string_view method = "") const {
    return requests_where([&](const boost::json::object& r) {
      return std::string_view(r.at("route").as_string()).starts_with(prefix) &&
             (method.empty() || r.at("method").as_string() == method);
    });
  }

  // A fault the model plays on the route's next requests (JSON text, e.g. {"status":503}).
  void fault(std::string_view route, std::string_view fault_json) const {
    control("fault", R"({"route":")" + std::string(route) + R"(","fault":)" + std::string(fault_json) + "}");
  }

 private:
  template <class Keep>
  std::vector<boost::json::object> requests_where(Keep keep) const {
    std::vector<boost::json::object> out;
    const boost::json::value all = boost::json::parse(control("requests"));
    for (const auto& r : all.as_array()) {
      if (keep(r.as_object())) out.push_back(r.as_object());
    }
    return out;
  }

  TempDir dir_;
  TestCertificate cert_;
  PythonPeer peer_;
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
