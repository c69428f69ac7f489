// Dropping a source operation: the owner's cancel flag stops a browse stuck on a stalled store, a listing that a
// store never lets end, and a download, each long before the store would have let it go, so no worker stays busy for
// minutes.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>

#include "online/source_factory.hpp"
#include "s3_stand_in.hpp"

namespace brelm {
namespace {

using test::S3StandIn;

// Runs `work` on a worker thread, sets the flag after `after`, and answers the work's error key and how long the
// worker stayed busy after the flag was set. The stand-in stalls for a minute; the bound below that (BUSY_BOUND) leaves
// room for a loaded two-core machine, since what is checked is that the cancel was seen, not how fast.
constexpr std::chrono::milliseconds BUSY_BOUND{10000};

template <class Work>
std::pair<std::string, std::chrono::milliseconds> cancel_after(std::chrono::milliseconds after, Work work) {
  CancelFlag flag = new_cancel_flag();
  auto worker = std::async(std::launch::async, [&] { return work(flag); });
  EXPECT_EQ(worker.wait_for(after), std::future_status::timeout) << "the work ended before it was cancelled";
  const auto cancelled_at = std::chrono::steady_clock::now();
  flag->store(true);
  std::string key = worker.get();
  return {key, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled_at)};
}

TEST(online_cancel, a_dropped_browse_releases_its_worker) {
  S3StandIn s3;
  s3.set_objects({{"a.epub", "x"}}, {{"delay", 60}});
  const auto record = s3.record();
  auto [key, busy] = cancel_after(std::chrono::milliseconds(400), [&](const CancelFlag& flag) {
    auto page = browse_online_source({}, record, S3StandIn::credential(), BrowseRequest{}, {nullptr, flag});
    return page ? std::string("listed") : page.error().detail();
  });
  EXPECT_EQ(key, "ONLINE_IMPORT_CANCELED");
  EXPECT_LT(busy, BUSY_BOUND);
}

TEST(online_cancel, a_listing_that_never_ends_stops_when_dropped) {
  S3StandIn s3;
  s3.set_objects({}, {{"endless", true}});
  const auto record = s3.record();
  auto [key, busy] = cancel_after(std::chrono::milliseconds(500), [&](const CancelFlag& flag) {
    auto page = browse_online_source({}, record, S3StandIn::credential(), BrowseRequest{}, {nullptr, flag});
    return page ? std::string("listed") : page.error().detail();
  });
  EXPECT_EQ(key, "ONLINE_IMPORT_CANCELED");
  EXPECT_LT(busy, BUSY_BOUND);
  EXPECT_GT(s3.hits().size(), 1u);  // it was still asking for further pages
}

TEST(online_cancel, a_dropped_download_stops) {
  S3StandIn s3;
  s3.set_objects({{"a.epub", "0123456789"}}, {{"delay", 60}});
  const auto record = s3.record();
  auto [key, busy] = cancel_after(std::chrono::milliseconds(400), [&](const CancelFlag& flag) {
    auto source = open_online_source({}, record, S3StandIn::credential(), {nullptr, flag});
    if (!source) return source.error().detail();
    RemoteOpenRequest open;
    open.remote = {{"key", "a.epub"}};
    auto content = (*source)->open_remote(open, {});
    return content ? std::string("downloaded") : content.error().detail();
  });
  EXPECT_EQ(key, "ONLINE_IMPORT_CANCELED");
  EXPECT_LT(busy, BUSY_BOUND);
}

}  // namespace
}  // namespace brelm
