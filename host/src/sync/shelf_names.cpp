// Shelf names from other devices (see shelf_names.hpp).
#include "sync/shelf_names.hpp"

#include "core/record_bounds.hpp"
#include "platform/text.hpp"
#include "sync/remote_snapshot.hpp"

namespace brelm {

std::optional<std::string> snapshot_shelf_name(const boost::json::value& snapshot) {
  auto text = snapshot_text(snapshot, "name");
  if (!text) return std::nullopt;
  std::string name;
  for (char c : *text) {
    const auto byte = static_cast<unsigned char>(c);
    // A megabyte's name keeps no more than it shows (plus one character, to tell the cut).
    if (name.size() > SHELF_NAME_CHARACTERS * 4) break;
    if (byte >= 0x20 && byte != 0x7F) name.push_back(c);
  }
  name = bounded_text(name, SHELF_NAME_CHARACTERS);
  if (trim_unicode_space(name).empty()) return std::nullopt;
  return name;
}

}  // namespace brelm
