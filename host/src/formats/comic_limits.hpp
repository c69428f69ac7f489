// The size limits every comic reader and writer shares (entries, pages, bytes, pixels, free space), so an archive,
// a package and a manifest are held to the same numbers.
#pragma once

#include <cstdint>

namespace brelm {

inline constexpr std::uint64_t COMIC_MAX_ENTRIES = 20'000;
inline constexpr std::uint64_t COMIC_MAX_PAGES = 20'000;
inline constexpr std::uint64_t COMIC_MAX_IMAGE_BYTES = 268'435'456;     // 256 MiB per image
inline constexpr std::uint64_t COMIC_MAX_VOLUME_BYTES = 2'147'483'648;  // 2 GiB per archive and per volume
inline constexpr std::uint64_t COMIC_MAX_PAGE_PIXELS = 100'000'000;
inline constexpr std::uint64_t COMIC_FREE_SPACE_MARGIN = 33'554'432;   // 32 MiB beyond what is about to be written

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace brelm
