// The strict JSON reader of every command payload and stored record: whatever it accepts, the compact writer writes
// and the reader reads back to the same value.
#include <cstdio>
#include <cstdlib>

#include "core/json/json_text.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = brelm::parse_json_strict(brelm::fuzz::as_text(data, size));
  if (!value) return 0;
  const std::string text = brelm::to_json_text(*value);
  auto again = brelm::parse_json_strict(text);
  if (!again || brelm::to_json_text(*again) != text) {
    std::fprintf(stderr, "first %s\nagain %s\n", text.c_str(), again ? brelm::to_json_text(*again).c_str() : "-");
    std::abort();
  }
  return 0;
}
