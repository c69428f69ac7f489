// The Kindle readers of an import: the record-0 header on its own, and the whole file's cover lookup.
#include "formats/kindle_file.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)brelm::read_kindle_header(brelm::fuzz::as_text(data, size));
  (void)brelm::sniff_cover_image(brelm::fuzz::as_text(data, size));
  const auto path = brelm::fuzz::scratch_file(brelm::fuzz::as_text(data, size), ".azw3");
  (void)brelm::extract_kindle_cover(path, brelm::fuzz::scratch_folder("cover"));
  return 0;
}
