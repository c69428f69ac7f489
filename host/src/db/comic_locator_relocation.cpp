// Comic page positions and their relocation after a re-import (see comic_locator_relocation.hpp).
#include "db/comic_locator_relocation.hpp"

#include <limits>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/reader_notes.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

// Identity and index of every page, in global order.
std::vector<std::pair<std::string, std::uint64_t>> numbered_pages(const std::vector<ComicPackage>& packages) {
  // The index runs on across packages: with packages of 3 and 2 pages, the second package's pages
  // are numbered 3 and 4.
  std::vector<std::pair<std::string, std::uint64_t>> pages;
  std::uint64_t index = 0;
  for (const auto& package : packages) {
    for (const auto& page : package.pages) pages.emplace_back(page.sha256, index++);
  }
  return pages;
}

// Both selects bind the publication id and return a row key with the locator text. That key is
// what the update binds as ?1: the publication id for progress, the note's own id for notes. The
// entity type goes with the key into the sync metadata and the change hook.
struct RelocationTarget {
  const char* select_sql;
  const char* update_sql;
  const char* entity_type;
};

constexpr RelocationTarget TARGETS[] = {
    {"SELECT publication_id, locator_json FROM reading_progress WHERE publication_id = ?1",
     "UPDATE reading_progress SET locator_json = ?2 WHERE publication_id = ?1", "reading_progress"},
    {"SELECT id, locator_json FROM reader_note WHERE publication_id = ?1",
     "UPDATE reader_note SET locator_json = ?2 WHERE id = ?1", "annotation"},
};

// Both maps hold only pages whose identity is unique within their own layout, whereas the total
// counts every new page, repeated ones included.
struct PageMaps {
  std::unordered_map<std::uint64_t, std::string> old_identity;  // old global index -> identity
  std::unordered_map<std::string, std::uint64_t> new_index;     // identity -> new global index
  std::uint64_t new_total = 0;
};

// Rewrites one stored position; returns whether it needs relocation.
LibraryResult<bool> rewrite_position(LibraryDatabase& db, std::string_view publication_id, const PageMaps& maps,
                                     boost::json::object& locator) {
  // The index is followed in two steps. If old page 4 has identity A and A is now page 6, the
  // result is 6. A locator without an index, a page repeated in either layout or a page that is
  // gone breaks the chain and leaves this empty.
  std::optional<std::uint64_t> new_index;
  if (auto old_index = locator_page_index(boost::json::value(locator))) {
    if (auto identity = maps.old_identity.find(*old_index); identity != maps.old_identity.end()) {
      if (auto found = maps.new_index.find(identity->second); found != maps.new_index.end()) {
        new_index = found->second;
      }
    }
  }
  if (!new_index) {
    // Nothing else is touched, so a flagged locator keeps its old page index.
    locator["relocationRequired"] = true;
    return true;
  }
  locator["pageIndex"] = *new_index;
  locator["pageCount"] = maps.new_total;
  locator["offsetY"] = 0;
  // The lookup uses the new index, so the volume rows must already describe the new layout.
  auto volume = comic_volume_page_counts(db, publication_id, *new_index);
  if (!volume) return volume.error();
  // When no volume covers the page, any volume fields already in the locator stay as they were.
  if (*volume) {
    locator["volumeIndex"] = (*volume)->volume_index;
    locator["pageIndexInVolume"] = (*volume)->page_index_in_volume;
  }
  locator["relocationRequired"] = false;
  return false;
}

}  // namespace

std::unordered_map<std::string, std::uint64_t> map_comic_page_positions(const std::vector<ComicPackage>& packages) {
  std::unordered_map<std::string, std::uint64_t> positions;
  std::unordered_map<std::string, int> counts;
  for (const auto& [identity, index] : numbered_pages(packages)) {
    // The first place of each identity is noted while all are counted, and repeated ones are
    // dropped afterwards. Pages A, B, A leave only B at 1, because A could mean page 0 or page 2.
    if (++counts[identity] == 1) positions.emplace(identity, index);
  }
  for (const auto& [identity, count] : counts) {
    if (count > 1) positions.erase(identity);
  }
  return positions;
}

LibraryResult<std::optional<VolumePosition>> comic_volume_page_counts(LibraryDatabase& db,
                                                                      std::string_view publication_id,
                                                                      std::uint64_t page_index) {
  struct Volume {
    std::int64_t index;
    std::int64_t page_count;
  };
  auto volumes = db.query_rows(
      "SELECT volume_index, page_count FROM comic_volume WHERE publication_id = ?1 ORDER BY volume_index",
      [](const Row& r) { return Volume{r.integer(0), r.integer(1)}; }, publication_id);
  if (!volumes) return volumes.error();
  // Walks the volumes in index order, with the start of each being the sum of the counts before
  // it. With counts 10 and 5, page 12 passes the first volume (end 10) and falls in the second
  // (end 15) as its page 2.
  std::uint64_t start = 0;
  for (const auto& volume : *volumes) {
    // A negative count is taken as zero, and an empty volume never matches because its end equals
    // its start.
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(volume.page_count, 0));
    // The sum stops at the largest value instead of wrapping to a small one, which would break the
    // comparison below.
    const std::uint64_t end =
        count > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                  : start + count;
    // Earlier volumes all ended at or before the page, so start never exceeds page_index and the
    // subtraction cannot go below zero.
    if (end > page_index) {
      return std::optional<VolumePosition>{
          VolumePosition{static_cast<std::uint64_t>(std::max<std::int64_t>(volume.index, 0)), page_index - start}};
    }
    start = end;
  }
  // A page beyond the last volume is an empty result, not an error.
  return std::optional<VolumePosition>{};
}

LibraryResult<void> upsert_relocation_flag(LibraryDatabase& db, std::string_view entity_type,
                                           std::string_view entity_id, bool relocation_required) {
  // On an existing row the entity version is left alone; only the flag and the time change.
  auto done = db.execute(
      "INSERT INTO reader_entity_sync_metadata (entity_type, entity_id, entity_version, relocation_required, "
      "updated_at) VALUES (?1, ?2, 1, ?3, ?4) ON CONFLICT (entity_type, entity_id) DO UPDATE SET "
      "relocation_required = excluded.relocation_required, updated_at = excluded.updated_at",
      entity_type, entity_id, relocation_required ? 1 : 0, now_rfc3339_utc());
  if (!done) return done.error();
  return {};
}

LibraryResult<void> relocate_comic_locators(WriteTransaction& tx, std::string_view publication_id,
                                            const std::optional<std::vector<ComicPackage>>& old_packages,
                                            const std::vector<ComicPackage>& new_packages,
                                            const SyncChangeHooks& hooks) {
  PageMaps maps;
  if (old_packages) {
    for (const auto& [identity, index] : map_comic_page_positions(*old_packages)) {
      // Turned round to look up by index. Each page has its own index, so no entry is lost.
      maps.old_identity.emplace(index, identity);
    }
  }
  maps.new_index = map_comic_page_positions(new_packages);
  for (const auto& package : new_packages) maps.new_total += package.pages.size();

  auto& db = tx.connection();
  for (const auto& target : TARGETS) {
    auto rows = db.query_rows(target.select_sql, [](const Row& r) { return std::pair{r.text(0), r.text(1)}; },
                              publication_id);
    if (!rows) return rows.error();
    for (const auto& [key, text] : *rows) {
      auto parsed = parse_json_strict(text);
      // Text that is not a JSON object starts again as an empty one, and the update below replaces
      // the stored text with the rewritten object.
      boost::json::object locator = parsed && parsed->is_object() ? parsed->as_object() : boost::json::object{};
      auto flagged = rewrite_position(db, publication_id, maps, locator);
      if (!flagged) return flagged.error();
      auto updated = db.execute(target.update_sql, key, to_json_text(locator));
      if (!updated) return updated.error();
      // The flag is kept both inside the locator and in the metadata row. It is also written when
      // false, which clears a flag left by an earlier re-import.
      if (auto flag = upsert_relocation_flag(db, target.entity_type, key, *flagged); !flag) return flag.error();
      auto recorded = hooks.publication_change(tx, publication_id, target.entity_type, key, "upsert", std::nullopt);
      if (!recorded) return recorded.error();
    }
  }
  return {};
}

}  // namespace brelm
