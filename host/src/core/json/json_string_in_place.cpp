// Escaping a text into JSON within its own buffer.
#include "core/json/json_string_in_place.hpp"

#include <cstring>

#include "core/json/json_text.hpp"
#include "core/utf8.hpp"

namespace brelm {
namespace {

// The escape of one byte as `append_json_string` writes it; empty when the byte stands as it is.
std::string_view escape_of(unsigned char c, char (&scratch)[6]) {
  static constexpr char HEX[] = "0123456789abcdef";
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (c >= 0x20) return {};
  std::memcpy(scratch, "\\u00", 4);
  scratch[4] = HEX[c >> 4];
  scratch[5] = HEX[c & 0xF];
  return {scratch, 6};
}

}  // namespace

std::string wrap_json_string_in_place(std::string text, std::string_view before, std::string_view after) {
  if (!is_valid_utf8(text)) {
    // Repairing changes lengths mid-text; such a text is rare and small enough for the appending writer.
    std::string out(before);
    append_json_string(out, text);
    out += after;
    return out;
  }
  char scratch[6];
  std::size_t grown = 0;
  for (unsigned char c : text) {
    const std::size_t escape = escape_of(c, scratch).size();
    grown += escape == 0 ? 0 : escape - 1;
  }
  const std::size_t length = text.size();
  const std::size_t start = before.size() + 1;  // after the opening quote
  text.resize(start + length + grown + 1 + after.size());
  char* const data = text.data();
  // From the back, every byte moves to a place at or after its own, so no byte is overwritten before it is read.
  std::size_t to = start + length + grown;
  for (std::size_t from = length; from-- > 0;) {
    const auto c = static_cast<unsigned char>(data[from]);
    const std::string_view escape = escape_of(c, scratch);
    if (escape.empty()) {
      data[--to] = static_cast<char>(c);
    } else {
      to -= escape.size();
      std::memcpy(data + to, escape.data(), escape.size());
    }
  }
  std::memcpy(data, before.data(), before.size());
  data[before.size()] = '"';
  data[start + length + grown] = '"';
  std::memcpy(data + start + length + grown + 1, after.data(), after.size());
  return text;
}

}  // namespace brelm
