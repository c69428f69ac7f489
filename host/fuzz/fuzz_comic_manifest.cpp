// The comic manifest reader: any bytes give a manifest or an error; an accepted manifest writes and reads back.
#include <cstdlib>

#include "formats/comic_manifest.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = brelm::parse_comic_manifest(brelm::fuzz::as_text(data, size));
  if (!manifest) return 0;
  auto again = brelm::parse_comic_manifest(brelm::comic_manifest_bytes(*manifest));
  if (!again || brelm::comic_manifest_bytes(*again) != brelm::comic_manifest_bytes(*manifest)) std::abort();
  return 0;
}
