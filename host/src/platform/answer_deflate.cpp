// The zlib stream of a large text answer, made with libdeflate in one call.
#include "platform/answer_deflate.hpp"

#include <libdeflate.h>

#include <memory>

namespace brelm {

std::optional<std::string> deflate_answer(std::string_view text) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(1), &libdeflate_free_compressor);
  if (!compressor) return std::nullopt;
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), text.size()), '\0');
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), text.data(), text.size(), out.data(), out.size());
  if (size == 0) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace brelm
