// The sync loop's fixture: a real library database signed in to the loopback reader-account server's account 5
// (device "dev-1"), and one sync cycle run as the app runs it.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>

#include "core/app_state.hpp"
#include "platform/runtime.hpp"
#include "push_test_support.hpp"
#include "reader_api/reader_api_server.hpp"
#include "sync/sync_service.hpp"
#include "sync/sync_session.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

class sync_loop : public test::PushTest {
 protected:
  static constexpr const char* ACCOUNT = "5";  // the loopback server's account of "good-token", device "dev-1"
  static constexpr const char* TOKEN = "good-token";

  sync_loop() : credentials_(std::make_shared<MemoryCredentialStore>()), engine_{AccountTokenStore(credentials_)} {
    auto w = new_reader_api_client(server().base_url());
    EXPECT_TRUE(w);
    worker_ = *w;
    server().control("reset");
    exec("UPDATE reader_sync_client_state SET client_id = 'dev-1'");
    engine_.first_sync.auto_resolve_sync_conflicts = [](const AppState&, std::string_view) {
      return LibraryResult<std::uint64_t>(0u);
    };
  }

  static test::ReaderApiServer& server() { return test::reader_api_server(); }

  void sign_in() {
    add_account(ACCOUNT, true);
    ASSERT_TRUE(engine_.tokens.write_stored_token(ACCOUNT, TOKEN));
    exec("INSERT INTO reader_sync_cursor (account_id, cursor, bootstrap_id, bootstrap_version) "
         "VALUES ('5', 0, 'b1', 1)");
  }

  SyncCycleOutcome cycle(std::optional<std::chrono::steady_clock::time_point> outer = {}) {
    std::promise<SyncCycleOutcome> done;
    auto result = done.get_future();
    runtime_.spawn([&]() -> Task<void> {
      done.set_value(co_await run_sync_cycle(runtime_, nullptr, state(), worker_, engine_, outer));
    });
    return result.get();
  }

  void fault(std::string_view route, std::string_view fault_json) { server().fault(route, fault_json); }

  std::vector<json::object> requests_to(std::string_view route) { return server().requests_to(route); }

  // A shelf change as the library records it: a shelf the server can hand back to every device.
  static std::string shelf_payload(int i) { return R"({"name":"Shelf )" + std::to_string(i) + R"("})"; }

  void add_shelf_events(int n, int first_sequence = 1) {
    for (int i = 0; i < n; ++i) {
      add_event({.id = "e" + std::to_string(i), .sequence = first_sequence + i,
                 .entity_id = "s" + std::to_string(i), .payload = shelf_payload(i), .account = ACCOUNT});
    }
  }

  std::string phase() { return text("SELECT phase || '/' || coalesce(last_error_key, '') FROM reader_sync_runtime"); }

  Runtime runtime_;
  std::shared_ptr<MemoryCredentialStore> credentials_;
  SyncEngine engine_;
  SyncWorker worker_;
};

}  // namespace
}  // namespace brelm
