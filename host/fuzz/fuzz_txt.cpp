// TXT decoding and chapter detection: the decision on any bytes, the same text from a buffer as from a view, and
// chapters that lie inside the text.
#include <cstdlib>

#include "formats/txt_chapters.hpp"
#include "formats/txt_decoding.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = brelm::fuzz::as_text(data, size);
  auto text = brelm::decode_txt_bytes(bytes);
  auto buffered = brelm::decode_txt_buffer(std::string(bytes));
  if (text.has_value() != buffered.has_value() || (text && *text != *buffered)) std::abort();
  if (!text) return 0;
  if (!brelm::is_valid_utf8(*text)) std::abort();
  for (const auto& chapter : brelm::detect_txt_chapters(*text))
    if (chapter.progression < 0 || chapter.progression > 1) std::abort();
  return 0;
}
