#include "commands/library_commands.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "commands/command_helpers.hpp"
#include "core/records/library_records.hpp"
#include "db/app_settings.hpp"
#include "db/library_listing.hpp"
#include "db/listing_pages.hpp"
#include "db/listing_prefetch.hpp"

namespace brelm {
namespace {

// The largest page a caller gets, whatever it asks for.
constexpr std::uint64_t PUBLICATION_PAGE_MAX = 10'000;

// One whole listing is made at a time: while it is made the host holds its records and its text, and two at once
// would hold all of that twice. A second caller waits for the first and then reads the library as it stands. (A
// paged listing is streamed and holds a bounded amount whatever the library: see listing_pages.hpp.)
std::mutex& one_listing_at_a_time() {
  static std::mutex making;
  return making;
}

// The listing whose pages a caller asks for, streamed into a file: the start's first call usually finds it under
// way, its first page made, since the page began to load.
LibraryResult<std::shared_ptr<StreamedListing>> paged_listing(const AppState& s) {
  // The paged listing does not wait for the start-up check of the stored files (with a large library it takes
  // seconds): the page takes the check's notice once its first listing is in, which waits for the check, and lists
  // again when the check marked books unavailable.
  if (auto kept = startup_listing_prefetch().take(s)) return kept;
  return StreamedListing::start(s);
}

LibraryResult<std::string> whole_listing(const AppState& s) {
  s.resource_check->wait();
  if (auto kept = startup_listing_prefetch().take(s)) return kept->whole();  // the prefetch's, once it is whole
  const std::lock_guard one_at_a_time(one_listing_at_a_time());
  return list_publication_summaries_json(s);
}

// The whole library in display order, or one page of one read of it when the caller names a listing ("listing",
// "offset" from 0, "limit"): a page holds a large library's answer to a size the page takes in without one long
// task; a first page asked "since" an earlier listing the library still reads as tells the caller so instead, and
// with "changes" one that differs in a few records gives only those. The library page filters and sorts on its own.
CommandOutcome list_publications(const AppState& s, const CommandArgs& args) {
  const auto& listing = args.optional_text("listing");
  if (!listing) {
    auto list = whole_listing(s);
    if (!list) return CommandOutcome::failure(list.error());
    return CommandOutcome::json_text(std::move(*list));
  }
  const auto& limit = args.optional_json("limit");
  const auto& offset = args.optional_json("offset");
  const auto page_size = limit ? count_of(*limit) : std::nullopt;
  const auto skipped = offset ? count_of(*offset) : std::optional<std::uint64_t>(0);
  if (listing->empty() || listing->size() > 64 || !page_size || *page_size == 0 || !skipped)
    return CommandOutcome::failure_text("LISTING_PAGE_INVALID");
  const auto& since = args.optional_text("since");
  auto page = listing_pages().page(*listing, *skipped, std::min(*page_size, PUBLICATION_PAGE_MAX),
                                   [&] { return paged_listing(s); }, ListingPages::Clock::now(),
                                   since ? *since : std::string(), args.optional_flag("changes").value_or(false));
  if (!page) return CommandOutcome::failure(page.error());
  return CommandOutcome::json_text(std::move(page->json));
}

}  // namespace

void add_library_commands(CommandRegistry& r) {
  r.add_pool("list_publications", NEEDS_STATE, state_job(list_publications));
  r.add_pool("take_resource_cleanup_notice", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               // The notice counts what the start-up check marked; it is not given before the check has ended.
               s.resource_check->wait();
               auto count = pop_resource_cleanup_notice(s);
               if (!count) return CommandOutcome::failure(count.error());
               return CommandOutcome::json(*count);
             }));
}

}  // namespace brelm
