// The host's XML reader (EPUB packages, containers, ComicInfo): any bytes give a tree or an error, never a declared
// entity expanded.
#include "fuzz_input.hpp"
#include "platform/xml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = brelm::parse_xml(brelm::fuzz::as_text(data, size));
  if (!parsed) (void)brelm::xml_error_text(parsed.error());
  return 0;
}
