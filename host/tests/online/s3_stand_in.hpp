// The loopback S3 stand-in for the S3-source tests: tests/servers/s3_server.py on 127.0.0.1 with its bucket state
// written by the test, its request log read back, and the source network seam mapping "s3.test" (and the
// virtual-hosted "books.s3.test") to it.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "online/online_source.hpp"
#include "online/source_network_test_seams.hpp"
#include "online_server.hpp"
#include "platform/http_client.hpp"
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

inline constexpr const char* S3_ACCESS_KEY = "AKIDTEST";
inline constexpr const char* S3_SECRET = "secret/key+with=odd chars";

class S3StandIn {
 public:
  S3StandIn() : dir_("s3-stand-in"), state_file_((dir_ / "state.json").string()), peer_(start()) {
    SourceNetworkSeam seam;
    seam.hosts = {{"s3.test", {"127.0.0.1"}}, {"books.s3.test", {"127.0.0.1"}}, {"inner.test", {"127.0.0.2"}}};
    seam.private_addresses = {"127.0.0.2"};
    set_source_network_seam(seam);
  }
  ~S3StandIn() { set_source_network_seam(std::nullopt); }

  int port() const { return peer_.ports().at(0); }
  std::string endpoint() const { return "http://s3.test:" + std::to_string(port()); }

  // The bucket "books" holding `objects` (key -> body, or key -> {"body", "etag"}), plus `extra` members.
  void set_objects(const boost::json::object& objects, boost::json::object extra = {}) {
    boost::json::object state{{"bucket", "books"}, {"access_key", S3_ACCESS_KEY}, {"secret", S3_SECRET},
                              {"objects", objects}};
    for (const auto& member : extra) state[member.key()] = member.value();
    const std::string tmp = state_file_ + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << boost::json::serialize(state);
    }
    std::filesystem::rename(tmp, state_file_);
  }

  std::vector<boost::json::object> hits() const {
    HttpRequestSpec spec;
    spec.url = "http://127.0.0.1:" + std::to_string(port()) + "/__hits";
    spec.https_only = false;
    return read_hit_log(std::move(spec));
  }

  // A source row of kind S3 on this stand-in (path style unless `extra` says otherwise).
  OnlineImportSourceRecord record(boost::json::object config = {}) const {
    boost::json::object full{{"region", "us-east-1"}, {"bucket", "books"}, {"endpoint", endpoint()},
                             {"pathStyle", true}};
    for (const auto& member : config) full[member.key()] = member.value();
    OnlineImportSourceRecord r;
    r.source_id = "0b6f3c1e-9d2a-4c55-8f0e-1a2b3c4d5e6f";
    r.source_kind = "S3";
    r.config_json = boost::json::serialize(full);
    r.allow_insecure_http = true;
    return r;
  }

  static boost::json::value credential() {
    return boost::json::object{{"accessKeyId", S3_ACCESS_KEY}, {"secretAccessKey", S3_SECRET}};
  }

 private:
  PythonPeer start() {
    set_objects({});
    return PythonPeer("s3_server.py", {state_file_, (dir_ / "port").string()}, dir_ / "port", 1);
  }

  TempDir dir_;
  std::string state_file_;
  PythonPeer peer_;
};

}  // namespace brelm::test
