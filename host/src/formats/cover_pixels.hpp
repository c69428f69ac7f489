// The bound on a book's embedded cover by the pixels its own header declares. The library and reader windows decode
// the cover for every card and opening screen, allocating four bytes a pixel whatever size it is shown at: a 24 KB
// PNG of 23,000 x 23,000 would take a window's web process past 2 GB. The bound is the reader page's own for a book's
// pictures (narvok's picture bounds), so a cover the page would show passes here too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace brelm {

inline constexpr std::uint64_t COVER_MAX_PIXELS = 64ull * 1024 * 1024;

// Whether the picture's header gives no size past the bound (one whose format or header cannot be read passes: no
// decoder allocates for it).
bool cover_within_pixel_bound(std::string_view bytes);
// The same for a cover file, reading only as far as its header reaches.
bool cover_file_within_pixel_bound(const std::filesystem::path& path);

}  // namespace brelm
