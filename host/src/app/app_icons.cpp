/*
 * Places the icon PNG files in the executable's read-only data at assembly time and hands them out
 * as views, without copying or decoding. Each embedded size yields a pair of symbols around its
 * bytes, and the lookup turns that pair into a pointer and a length. The views stay valid for the
 * whole run.
 */
#include "app/app_icons.hpp"

// The PNG files are linked in as they are (no byte-array sources); each gets a start and an end symbol.
#define BRELM_EMBED_ICON(size)                                                                  \
  __asm__(".section .rodata\n.balign 16\n.global brelm_icon_" #size "_start\nbrelm_icon_" #size \
          "_start:\n.incbin \"" BRELM_RESOURCE_DIR "/icons/icon-" #size ".png\"\n.global brelm_icon_" #size \
          "_end\nbrelm_icon_" #size "_end:\n.previous\n");                                       \
  extern "C" const char brelm_icon_##size##_start[];                                           \
  extern "C" const char brelm_icon_##size##_end[];

// A size needs a line here and a case in app_icon_png; one missing here leaves its case without
// symbols.
BRELM_EMBED_ICON(16)
BRELM_EMBED_ICON(20)
BRELM_EMBED_ICON(24)
BRELM_EMBED_ICON(32)
BRELM_EMBED_ICON(40)
BRELM_EMBED_ICON(48)
BRELM_EMBED_ICON(64)
BRELM_EMBED_ICON(96)
BRELM_EMBED_ICON(128)
BRELM_EMBED_ICON(256)

namespace brelm {

std::string_view app_icon_png(int size) {
// The length is the distance between the two symbols.
#define BRELM_ICON_CASE(s) \
  case s: return {brelm_icon_##s##_start, static_cast<std::size_t>(brelm_icon_##s##_end - brelm_icon_##s##_start)};
  switch (size) {
    BRELM_ICON_CASE(16)
    BRELM_ICON_CASE(20)
    BRELM_ICON_CASE(24)
    BRELM_ICON_CASE(32)
    BRELM_ICON_CASE(40)
    BRELM_ICON_CASE(48)
    BRELM_ICON_CASE(64)
    BRELM_ICON_CASE(96)
    BRELM_ICON_CASE(128)
    BRELM_ICON_CASE(256)
    default: return {};
  }
#undef BRELM_ICON_CASE
}

}  // namespace brelm
