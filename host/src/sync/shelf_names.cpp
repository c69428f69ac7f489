// Shelf names from other devices (see shelf_names.hpp).
#include "sync/shelf_names.hpp"

#include "platform/text.hpp"
#include "sync/remote_snapshot.hpp"

namespace brelm {

std::optional<std::string> snapshot_shelf_name(const boost::json::value& snapshot) {
  auto text = snapshot_text(snapshot, "name");
  if (!text) return std::nullopt;
  std::string name;
  std::size_t characters = 0;
  for (char c : *text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    const bool starts_character = (byte & 0xC0) != 0x80;  // the text is valid UTF-8, as every parsed JSON text
    if (starts_character && ++characters > SHELF_NAME_MAX_CHARACTERS) break;
    name.push_back(c);
  }
  if (trim_unicode_space(name).empty()) return std::nullopt;
  return name;
}

}  // namespace brelm
