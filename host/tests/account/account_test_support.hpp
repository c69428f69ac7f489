// Shared pieces of the account tests: the loopback account server (the reader API stand-in with scripted
// answers, one folder of answers per scene), a migrated library in a temporary data root, the in-memory credential
// store, and a dispatcher with the account commands registered against them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../app/dispatch_harness.hpp"
#include "account/account_services.hpp"
#include "commands/account_commands.hpp"
#include "db/migrate_database.hpp"
#include "db/sync_client_state.hpp"
#include "reader_api/reader_api_test_seams.hpp"
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"
#include "account/account_cache.hpp"

namespace brelm::test {

class AccountServer {
 public:
  AccountServer()
      : dir_("account-server"),
        cert_(make_test_certificate(dir_.path(), "127.0.0.1", "IP:127.0.0.1")),
        scenes_((std::filesystem::create_directories(dir_ / "scenes"), dir_ / "scenes")),
        peer_("reader_api_server.py",
              {cert_.cert_file, cert_.key_file, (dir_ / "ports").string(), "1", scenes_.string()}, dir_ / "ports", 1) {
    set_reader_api_test_ca_file(cert_.cert_file);
  }
  ~AccountServer() { set_reader_api_test_ca_file(std::nullopt); }
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  std::filesystem::path scenes() const { return scenes_; }
  int port() const { return peer_.ports().at(0); }

 private:
  TempDir dir_;
  TestCertificate cert_;
  std::filesystem::path scenes_;
  PythonPeer peer_;
};

inline AccountServer& account_server() {
  static std::unique_ptr<AccountServer> server = [] {
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    return std::make_unique<AccountServer>();
  }();
  return *server;
}

// The envelope of a success with this data (JSON text).
inline std::string ok_envelope(const std::string& data_json) {
  return R"({"code":1000,"message":"ok","data":)" + data_json + "}";
}
inline std::string refusal(int code, const std::string& key) {
  return R"({"code":)" + std::to_string(code) + R"(,"message":"no","errorKey":")" + key + "\"}";
}

// One scene of the account server: its own base URL, answers and request log.
class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
  }
  std::string base_url() const {
    return "https://127.0.0.1:" + std::to_string(account_server().port()) + "/acct/" + name_ + "/";
  }
  std::filesystem::path folder() const { return account_server().scenes() / name_; }

  void answer(const std::string& route, int status, const std::string& body, double delay = 0) {
    boost::json::object a{{"status", status}, {"body", body}};
    if (delay > 0) a["delay"] = delay;
    write(route, a);
  }
  void answer_file(const std::string& route, const std::filesystem::path& file, const std::string& type) {
    write(route, boost::json::object{{"status", 200}, {"bodyFile", file.string()}, {"contentType", type}});
  }
  // Every request of the scene so far, oldest first.
  std::vector<boost::json::object> log() const {
    std::vector<boost::json::object> out;
    std::ifstream in(folder() / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) out.push_back(boost::json::parse(line).as_object());
    return out;
  }
  std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (auto& entry : log()) out.emplace_back(entry.at("route").as_string());
    return out;
  }
  // The body of the last request to the route.
  std::string body_of(const std::string& route) const {
    std::string body;
    for (auto& entry : log()) {
      if (entry.at("route").as_string() == route) body = std::string(entry.at("body").as_string());
    }
    return body;
  }

 private:
  void write(const std::string& route, const boost::json::object& a) {
    auto path = folder() / (route + ".json");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << boost::json::serialize(a);
  }
  std::string name_;
};

// A migrated library, the in-memory credential store and a dispatcher with the account commands.
struct AccountFixture {
  explicit AccountFixture(const std::string& scene_name) : scene(scene_name) {
    if (!migrate_database(state)) ADD_FAILURE() << "migration failed";
    services.publish_synced_preferences = [this](HostEvents*, const AppState&) { ++preference_publications; };
    CommandRegistry registry;
    add_account_commands(registry, services);
    harness = std::make_unique<Harness>(std::move(registry));
    harness->dispatcher.managed().manage_state(state);
    auto w = new_reader_api_client(scene.base_url());
    worker = *w;
    harness->dispatcher.managed().manage_worker(worker);
  }

  std::string client_id() { return *ensure_sync_client(state); }
  // An account signed in as a completed login leaves it.
  void sign_in_directly(const std::string& account_id, const std::string& token, const std::string& name = "Ann") {
    ASSERT_TRUE(upsert_account_on_login(state, account_id, name, {"reader_login"}));
    ASSERT_TRUE(services.tokens.write_stored_token(account_id, token));
  }
  std::optional<std::string> stored_token(const std::string& account_id) {
    return *services.tokens.read_stored_token(account_id);
  }
  // The command's answer body, or the failure text with a leading "!".
  std::string call(const std::string& name, const std::string& body = "") {
    auto reply = harness->call(name, body);
    if (!reply) return "<no reply>";
    if (reply->ok) return reply->body;
    auto text = boost::json::parse(reply->body);
    return "!" + std::string(text.is_string() ? std::string(text.as_string()) : reply->body);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& [name, payload] : harness->events.events()) out.push_back(name);
    return out;
  }

  TempDir dir{"account"};
  AppState state = create_app_state(dir.path() / "Brelm-Reader");
  Scene scene;
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  AccountServices services{scene.base_url(), AccountTokenStore(credentials)};
  SyncWorker worker;
  int preference_publications = 0;
  std::unique_ptr<Harness> harness;
};

}  // namespace brelm::test
