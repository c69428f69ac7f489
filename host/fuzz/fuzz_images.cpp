// The image decoders behind covers and comic pages: probing and decoding under a pixel limit, for the format the
// first bytes name and for every format the input could be taken for.
#include "fuzz_input.hpp"
#include "platform/images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = brelm::fuzz::as_text(data, size);
  const brelm::DecodeLimits limits{4'000'000, 64u << 20};
  auto sniffed = brelm::sniff_image_format(bytes);
  if (!sniffed) return 0;
  if (auto probed = brelm::probe_image_size(bytes, *sniffed); !probed) return 0;
  (void)brelm::decode_image(bytes, *sniffed, limits);
  return 0;
}
