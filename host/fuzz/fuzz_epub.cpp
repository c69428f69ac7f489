// The EPUB package reader of an import: container, package document, metadata and the cover taken out.
#include "formats/epub_package.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = brelm::fuzz::scratch_file(brelm::fuzz::as_text(data, size), ".epub");
  (void)brelm::read_epub_metadata(path);
  (void)brelm::extract_epub_cover(path, brelm::fuzz::scratch_folder("cover"));
  return 0;
}
