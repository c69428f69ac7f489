// The locator normaliser of every stored and synced position: any text for every kind of book, and a normalised
// locator is its own normal form.
#include <cmath>
#include <cstdlib>

#include "formats/locator.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  struct Kind {
    const char* type;
    const char* format;
    const char* target;
  };
  static constexpr Kind KINDS[] = {{"ebook", "EPUB", nullptr}, {"ebook", "PDF", nullptr},  {"ebook", "TXT", "text"},
                                   {"ebook", "MOBI", nullptr}, {"comic", "DIR", "page"},   {"comic", "CBZ", nullptr},
                                   {"ebook", "FB2", "text"},   {"comic", "ZIP", "page"}};
  const Kind& kind = KINDS[data[0] % (sizeof KINDS / sizeof KINDS[0])];
  const std::string_view text = brelm::fuzz::as_text(data + 1, size - 1);
  std::optional<std::string_view> target;
  if (kind.target) target = kind.target;
  const auto once = brelm::normalize_locator(kind.type, kind.format, target, text, 0.5, std::nullopt);
  if (once.relocation_required) return 0;
  const auto twice = brelm::normalize_locator(kind.type, kind.format, target, once.locator_json, 0.5, std::nullopt);
  if (twice.locator_json != once.locator_json) std::abort();
  return 0;
}
