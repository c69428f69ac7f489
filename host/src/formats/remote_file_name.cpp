// Cleaning remote file names (see remote_file_name.hpp).
#include "formats/remote_file_name.hpp"

#include "platform/text.hpp"

namespace brelm {

std::string remote_source_file_name(std::string_view text, std::string_view fallback) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  // Trailing separators are already gone, so "a/b/" gives "b"; text made only of separators is
  // empty here and ends in the fallback.
  if (auto separator = text.find_last_of("/\\"); separator != std::string_view::npos) text.remove_prefix(separator + 1);
  std::string name;
  name.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) name.push_back(c);
  }
  // The trimmed copy only decides: " .. " falls back too, while an accepted name keeps its outer
  // spaces.
  const std::string trimmed = trim_unicode_space(name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::string(fallback);
  return name;
}

}  // namespace brelm
