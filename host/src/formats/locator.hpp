// Reading locators: the JSON text that says where a reader is in a book (a stored position, a note's anchor). Before
// one is stored or synced, `normalize_locator` rewrites it into the revision-1 form of its format (epub, pdf, comic,
// comic-page, narvok), or hands it back flagged when it cannot, so other devices only ever receive positions they can
// use. A pure function: no files, no database, no state; it never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelm {

// Where a comic page lies within its volume, when the caller knows it (a page note of a comic).
struct VolumePosition {
  std::uint64_t volume_index = 0;
  std::uint64_t page_index_in_volume = 0;
  friend bool operator==(const VolumePosition&, const VolumePosition&) = default;
};

struct NormalizedLocator {
  std::string locator_json;  // compact JSON, object members in ascending byte order of their names
  // True when the position could not be brought into its form: the callers refuse to share it with other devices.
  bool relocation_required = false;
  friend bool operator==(const NormalizedLocator&, const NormalizedLocator&) = default;
};

// Locators nested deeper than this are treated as text that is not JSON: they come back unchanged and flagged, and
// nothing walks them. Real locators are flat; deep ones can only come from a broken or hostile peer.
inline constexpr std::size_t MAX_LOCATOR_DEPTH = 128;

// `publication_type` "ebook" or "comic" (exact); `format` such as "EPUB", "PDF", "DIR" (ASCII case ignored);
// `target_kind` a note's target kind ("page", "text") or none; `progression` the caller's progress value, used when
// the locator has none of its own (a value that is not finite counts as 0).
NormalizedLocator normalize_locator(std::string_view publication_type, std::string_view format,
                                    std::optional<std::string_view> target_kind, std::string_view locator_json,
                                    double progression, std::optional<VolumePosition> volume_position);

}  // namespace brelm
