// Normalisation of locators for sync.
#include "sync/sync_locator.hpp"

#include <limits>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json/json_text.hpp"
#include "formats/locator.hpp"
#include "sync/publication_lookups.hpp"

namespace brelm {
namespace {

// Prepares a locator for sync by finding its publication's type and format, working out a volume
// position for comic pages, and passing both to normalize_locator. The type and format come from
// the first of three tables that has the publication. The normalised text is parsed once more, so
// that the result carries both a value and its text. A store failure at any step is returned to
// the caller, and so is a locator that still needs relocation.
struct TypeAndFormat {
  std::string publication_type;
  std::string format;
};

// Columns are read by position, so each query using this must select publication_type first and
// format second.
TypeAndFormat read_type_and_format(const Row& r) { return {r.text(0), r.text(1)}; }

LibraryResult<TypeAndFormat> publication_type_and_format(LibraryDatabase& db, std::string_view account_id,
                                                         std::string_view publication_id) {
  auto live = db.query_optional("SELECT publication_type, format FROM publication WHERE id = ?1",
                                read_type_and_format, publication_id);
  if (!live) return live.error();
  if (*live) return std::move(**live);
  // History rows without an account match for any account. The publication id is ?1 here but ?2 in
  // the cloud query below, so the bound arguments change places.
  auto deleted = db.query_optional(
      "SELECT publication_type, format FROM reader_deleted_publication_history WHERE publication_id = ?1 "
      "AND (account_id = ?2 OR account_id IS NULL) LIMIT 1",
      read_type_and_format, publication_id, account_id);
  if (!deleted) return deleted.error();
  if (*deleted) return std::move(**deleted);
  return db.query_row(
      "SELECT publication_type, format FROM reader_cloud_publication_cache WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2",
      read_type_and_format, account_id, publication_id);
}

// "pageIndex" of the locator when it is a non-negative integer.
std::optional<std::uint64_t> locator_page_index(std::string_view locator_json) {
  // Text that does not parse, or is not an object, counts as having no page index instead of
  // failing the caller.
  auto parsed = parse_json_strict(locator_json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto* index = parsed->get_object().if_contains("pageIndex");
  if (!index) return std::nullopt;
  if (index->is_uint64()) return index->get_uint64();
  // The sign is checked before the cast, since -1 would otherwise become a huge page number. A
  // value held as a double, such as 3.0, gives none.
  if (index->is_int64() && index->get_int64() >= 0) return static_cast<std::uint64_t>(index->get_int64());
  return std::nullopt;
}

}  // namespace

LibraryResult<std::optional<ComicPagePosition>> load_comic_volume_page_counts(LibraryDatabase& db,
                                                                              std::string_view publication_id,
                                                                              std::uint64_t page_index) {
  // This is the two-argument overload, which lists the volumes, not a recursive call.
  auto volumes = load_comic_volume_page_counts(db, publication_id);
  if (!volumes) return volumes.error();
  std::uint64_t start = 0;
  for (const auto& [index, page_count] : *volumes) {
    const auto pages = static_cast<std::uint64_t>(page_count);
    // The running end stops at the largest value instead of wrapping round to a small one, which
    // would make the comparison below miss the volume.
    const std::uint64_t end = pages > std::numeric_limits<std::uint64_t>::max() - start
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : start + pages;
    // With volumes of 10 and 20 pages, page 12 is not below 10, so start becomes 10; it is below
    // 30, which gives the second volume's index and page 2 within it.
    if (page_index < end) {
      return std::optional<ComicPagePosition>{ComicPagePosition{static_cast<std::uint64_t>(index), page_index - start}};
    }
    start = end;
  }
  return std::optional<ComicPagePosition>{};
}

LibraryResult<SyncLocator> normalize_locator_for_sync(LibraryDatabase& db, std::string_view account_id,
                                                             std::string_view publication_id,
                                                             const std::optional<std::string>& target_kind,
                                                             std::string_view locator_json, double progression) {
  auto kind = publication_type_and_format(db, account_id, publication_id);
  if (!kind) return kind.error();
  std::optional<VolumePosition> position;
  // The position stays empty for other types and targets, for a locator without a usable page
  // index and for a page past the last volume; normalize_locator is still called then.
  if (kind->publication_type == "comic" && target_kind && *target_kind == "page") {
    if (auto page = locator_page_index(locator_json)) {
      auto found = load_comic_volume_page_counts(db, publication_id, *page);
      if (!found) return found.error();
      if (*found) position = VolumePosition{(*found)->volume_index, (*found)->page_index_in_volume};
    }
  }
  std::optional<std::string_view> target;
  if (target_kind) target = *target_kind;
  const NormalizedLocator normalized =
      normalize_locator(kind->publication_type, kind->format, target, locator_json, progression, position);
  if (normalized.relocation_required) return LibraryError::other(LOCATOR_NOT_SYNCABLE_TEXT);
  auto parsed = parse_json_strict(normalized.locator_json, MAX_LOCATOR_DEPTH + 1);
  if (!parsed) return LibraryError::other(NORMALIZED_LOCATOR_CORRUPT_TEXT);
  return SyncLocator{std::move(*parsed), normalized.locator_json};
}

}  // namespace brelm
