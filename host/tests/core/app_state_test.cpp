// Application state and the publication claims: all-or-nothing, refusals, release on every path, and no two holders
// under concurrent claims.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/app_state.hpp"
#include "sync/sync_worker.hpp"

namespace brelm {
namespace {

// Each test builds its own state here, so a claim held in one test cannot cause a refusal in
// another.
AppState fresh() { return create_app_state("/data/Brelm-Reader"); }

// The guard is a temporary that dies at the end of the return statement, so the caller can claim
// straight afterwards without meeting this lock.
bool modifying(const AppState& s, const std::string& id) { return s.modifying_publications->lock()->contains(id); }

TEST(app_state, fresh_state_has_defaults_and_shares_members_across_copies) {
  auto s = fresh();
  EXPECT_EQ(s.database_path, "/data/Brelm-Reader/reader.sqlite3");
  EXPECT_TRUE(s.close_to_tray->load());
  EXPECT_EQ(s.content_cache_limit_bytes->load(), 134'217'728u);
  EXPECT_EQ(note_images_dir(s), "/data/Brelm-Reader/reader-notes/images");
  EXPECT_FALSE(s.export_state->lock()->status.has_value());
  // The members sit behind pointers, so the copy points at the same flag and a store through it
  // shows up in the original.
  AppState copy = s;
  copy.close_to_tray->store(false);
  EXPECT_FALSE(s.close_to_tray->load());
}

TEST(app_claims, edit_claim_is_all_or_nothing_and_released_when_dropped) {
  auto s = fresh();
  auto e = claim_publication_for_export(s, "c");
  // Must stay in scope: this export claim on "c" is what makes the edit claim below fail.
  ASSERT_TRUE(e);
  {
    // "c" comes last, so a claim that took ids one by one would already hold "a" and "b" when it
    // failed. Neither may remain in the set.
    auto refused = claim_publications_for_edit(s, {"a", "b", "c"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CLAIM_IN_USE);
    EXPECT_FALSE(modifying(s, "a"));
    EXPECT_FALSE(modifying(s, "b"));
  }
  {
    // The repeated "a" must not count as a conflict with the request's own first "a".
    auto claim = claim_publications_for_edit(s, {"a", "b", "a"});
    ASSERT_TRUE(claim);
    EXPECT_TRUE(modifying(s, "a"));
    auto second = claim_publications_for_edit(s, {"b"});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), CLAIM_IN_USE);
  }
  EXPECT_FALSE(modifying(s, "a"));
  EXPECT_FALSE(modifying(s, "b"));
  EXPECT_TRUE(claim_publications_for_edit(s, {"b"}));
}

TEST(app_claims, reader_publication_blocks_editing_but_not_export) {
  auto s = fresh();
  *s.current_reader_publication->lock() = "open";
  // No claim exists yet in this state; being the reader's current publication is enough to refuse
  // the edit.
  auto edit = claim_publications_for_edit(s, {"open"});
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error(), CLAIM_IN_USE);
  EXPECT_TRUE(claim_publication_for_export(s, "open"));
}

TEST(app_claims, export_refusals) {
  auto s = fresh();
  auto first = claim_publication_for_export(s, "x");
  ASSERT_TRUE(first);
  auto again = claim_publication_for_export(s, "x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "EXPORT_BUSY");
  auto edit = claim_publications_for_edit(s, {"y"});
  ASSERT_TRUE(edit);
  auto busy = claim_publication_for_export(s, "y");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "EXPORT_BUSY");
}

TEST(app_claims, released_when_the_holder_throws) {
  auto s = fresh();
  try {
    auto claim = claim_publications_for_edit(s, {"z"});
    ASSERT_TRUE(claim);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(modifying(s, "z"));
  // The claim moves out of the lambda and the moved-from one is destroyed on return. That
  // destruction must not release "m", which now belongs to the new holder.
  auto moved_into = [&] {
    auto claim = claim_publications_for_edit(s, {"m"});
    return std::move(*claim);
  }();
  EXPECT_TRUE(modifying(s, "m"));
}

TEST(app_claims, a_holder_that_throws_under_a_lock_leaves_it_usable) {
  auto s = fresh();
  try {
    auto lock = s.modifying_publications->lock();
    lock->insert("held");
    throw std::runtime_error("unwinds through the lock");
  } catch (const std::runtime_error&) {
  }
  // No claim object owns this id, so it has to be erased by hand or the claim below would be
  // refused. Locking here also relies on the unwinding having released the guard.
  s.modifying_publications->lock()->erase("held");
  auto claim = claim_publications_for_edit(s, {"held"});
  EXPECT_TRUE(claim);
}

TEST(app_claims, concurrent_overlapping_claims_never_share_a_publication) {
  auto s = fresh();
  constexpr int IDS = 6;
  // One counter per id, holding the number of threads that believe they own it at this moment.
  std::atomic<int> holders[IDS] = {};
  std::atomic<bool> overlap{false};
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int round = 0; round < 2000; ++round) {
        int a = static_cast<int>(rng() % IDS), b = static_cast<int>(rng() % IDS);
        std::vector<std::string> ids{std::to_string(a), std::to_string(b)};
        bool export_claim = rng() % 4 == 0;
        auto claim = export_claim ? claim_publication_for_export(s, ids[0]) : claim_publications_for_edit(s, ids);
        if (!claim) continue;
        ++granted;
        // Lists each held id once. An export claim covers only the first id, and an edit with a ==
        // b == 3 holds just 3; counting it twice would report an overlap with itself.
        std::vector<int> mine = export_claim || a == b ? std::vector<int>{a} : std::vector<int>{a, b};
        // fetch_add returns the earlier value, so anything but 0 means another thread still holds
        // the id.
        for (int id : mine)
          if (holders[id].fetch_add(1) != 0) overlap = true;
        std::this_thread::yield();
        // The counters drop before the claim does, at the end of the round. In the other order a
        // new holder could see the old count and report a false overlap.
        for (int id : mine) holders[id].fetch_sub(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap.load());
  // Without this the test would also pass if every claim were refused.
  EXPECT_GT(granted.load(), 0);
  EXPECT_TRUE(s.modifying_publications->lock()->empty());
  EXPECT_TRUE(s.exporting_publications->lock()->empty());
}

TEST(app_state, sync_worker_copies_share_session_signal_and_flag) {
  auto worker = new_reader_api_client();
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->client.base_url.back(), '/');
  SyncWorker copy = *worker;
  copy.started->store(true);
  EXPECT_TRUE(worker->started->load());
  copy.wake->notify();
  EXPECT_TRUE(worker->wake->pending());
  EXPECT_FALSE(worker->session->lock()->running);
}

TEST(app_state, reader_api_base_url_checks) {
  // Each row gives the input, the expected URL and the expected refusal. A null URL marks a row
  // that must be refused.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://example.test/api", "https://example.test/api/", nullptr},
      {"https://example.test/api///", "https://example.test/api/", nullptr},
      {"http://example.test/api/", nullptr, "Reader API 必须使用 HTTPS"},
      {"https:///api/", nullptr, "Reader API 必须使用 HTTPS"},
      {"not a url", nullptr, "Reader API 地址无效"},
  };
  for (auto [given, url, refusal] : cases) {
    auto c = build_reader_api_client(given);
    if (url) {
      ASSERT_TRUE(c) << given;
      EXPECT_EQ(c->base_url, url);
    } else {
      ASSERT_FALSE(c) << given;
      EXPECT_EQ(library_error_message(c.error()), refusal);
    }
  }
}

}  // namespace
}  // namespace brelm
