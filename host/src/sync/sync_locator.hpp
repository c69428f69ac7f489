// Reading positions and note anchors in the form they travel to the server: normalised for the format of their
// publication, which may be in the library, in the deleted-publication history or only in the account's cloud
// catalogue, and refused while they still need the user to relocate them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "sync/remote_snapshot.hpp"

namespace brelm {

inline constexpr const char* LOCATOR_NOT_SYNCABLE_TEXT =
    "定位信息尚不能安全同步，请先在本机重新定位";
inline constexpr const char* NORMALIZED_LOCATOR_CORRUPT_TEXT = "规范定位信息已损坏";

struct ComicPagePosition {
  std::uint64_t volume_index = 0;
  std::uint64_t page_index_in_volume = 0;
};

// The volume holding the comic's page `page_index` (counted over the whole comic) and the page within it; none
// past the last volume.
LibraryResult<std::optional<ComicPagePosition>> load_comic_volume_page_counts(LibraryDatabase& db,
                                                                              std::string_view publication_id,
                                                                              std::uint64_t page_index);

// The normalised locator as a value (for comparisons) and as the normaliser's own compact text (for payloads, so
// that its floating numbers keep their decimal point).
struct SyncLocator {
  boost::json::value value;
  std::string text;
};

LibraryResult<SyncLocator> normalize_locator_for_sync(LibraryDatabase& db, std::string_view account_id,
                                                             std::string_view publication_id,
                                                             const std::optional<std::string>& target_kind,
                                                             std::string_view locator_json, double progression);

}  // namespace brelm
