// The strict gb18030 decoder of TXT books. A novel of tens of MB is opened often, and ICU's converter (with a
// callback and a UTF-16 pivot between it and UTF-8) runs at about a third of the speed of a plain table walk. So the
// common sequences are read here: ASCII runs eight bytes at a time and two-byte codes through a table of their UTF-8
// bytes. The table is filled from ICU itself, and four-byte codes still go to ICU one at a time, so every character
// decodes exactly as ICU decodes it; a sequence that ICU refuses is refused here too.
#include "formats/gb18030_decoder.hpp"

#include <unicode/ucnv.h>

#include <array>
#include <cstring>
#include <memory>

namespace brelm {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_strict_gb18030() {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open("gb18030", &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

void append_utf8_to(char*& out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One complete sequence through ICU: its code point, or nothing when ICU refuses it.
std::optional<char32_t> icu_decode_one(UConverter* converter, const char* bytes, std::size_t size) {
  ucnv_resetToUnicode(converter);
  std::array<UChar, 8> units;
  UChar* target = units.data();
  const char* source = bytes;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, bytes + size, nullptr, true, &status);
  if (U_FAILURE(status) || source != bytes + size) return std::nullopt;
  const auto count = target - units.data();
  if (count == 1 && !U16_IS_SURROGATE(units[0])) return units[0];
  if (count == 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1])) return U16_GET_SUPPLEMENTARY(units[0], units[1]);
  return std::nullopt;
}

// The UTF-8 bytes of every two-byte code, lead 0x81-0xFE and trail 0x40-0xFE except 0x7F. `size` 0 marks a code ICU
// refuses.
struct TwoByteEntry {
  std::uint8_t size = 0;
  char utf8[4] = {};
};

constexpr unsigned LEADS = 0xFE - 0x81 + 1;
constexpr unsigned TRAILS = 0xFE - 0x40 + 1;

class TwoByteTable {
 public:
  TwoByteTable() {
    ConverterPtr converter = open_strict_gb18030();
    if (!converter) return;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char code[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        std::optional<char32_t> c = icu_decode_one(converter.get(), code, 2);
        if (!c) continue;
        TwoByteEntry& entry = entries_[(lead - 0x81) * TRAILS + (trail - 0x40)];
        char* out = entry.utf8;
        append_utf8_to(out, *c);
        entry.size = static_cast<std::uint8_t>(out - entry.utf8);
      }
    ready_ = true;
  }
  bool ready() const { return ready_; }
  const TwoByteEntry& at(unsigned lead, unsigned trail) const { return entries_[(lead - 0x81) * TRAILS + (trail - 0x40)]; }

 private:
  std::array<TwoByteEntry, LEADS * TRAILS> entries_{};
  bool ready_ = false;
};

const TwoByteTable& two_byte_table() {
  static const auto table = std::make_unique<TwoByteTable>();
  return *table;
}

bool in(unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; }

}  // namespace

std::optional<std::size_t> append_gb18030(std::string& out, std::string_view bytes, bool last) {
  const TwoByteTable& table = two_byte_table();
  if (!table.ready()) return std::nullopt;
  ConverterPtr four_byte;  // opened at the first four-byte code

  const std::size_t kept = out.size();
  // Two-byte codes (most of a Chinese text) grow by half in UTF-8; the buffer grows when a run of lone 0x80 or
  // three-byte characters needs more. A caller that reserved the whole text's room never reallocates here.
  out.resize(kept + bytes.size() + bytes.size() / 2 + 16);
  char* dst = out.data() + kept;
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* const end = p + bytes.size();
  const auto stop = [&](const unsigned char* at) -> std::optional<std::size_t> {
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return static_cast<std::size_t>(at - begin);
  };
  const auto malformed = [&]() -> std::optional<std::size_t> {
    out.resize(kept);
    return std::nullopt;
  };
  while (p < end) {
    // Room for the longest step below: eight ASCII bytes or one four-byte character.
    if (static_cast<std::size_t>(out.data() + out.size() - dst) < 8) {
      const auto used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() + out.size() / 2 + 64);
      dst = out.data() + used;
    }
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (!(word & 0x8080808080808080ULL)) {
        std::memcpy(dst, p, 8);
        dst += 8, p += 8;
        continue;
      }
    }
    const unsigned lead = *p;
    if (lead < 0x80) {
      *dst++ = static_cast<char>(lead);
      ++p;
      continue;
    }
    // The Encoding Standard reads a lone 0x80 as the euro sign, as every other reader of the book does.
    if (lead == 0x80) {
      std::memcpy(dst, "\xE2\x82\xAC", 3);
      dst += 3, ++p;
      continue;
    }
    if (lead == 0xFF) return malformed();
    // A sequence cut by the end of a piece waits for the next one; at the end of the text it is malformed.
    if (end - p < 2) return last ? malformed() : stop(p);
    const unsigned second = p[1];
    if (in(second, 0x40, 0xFE) && second != 0x7F) {
      const TwoByteEntry& entry = table.at(lead, second);
      if (entry.size == 0) return malformed();
      std::memcpy(dst, entry.utf8, 4);
      dst += entry.size, p += 2;
      continue;
    }
    if (!in(second, 0x30, 0x39)) return malformed();
    if (end - p < 4) {
      if (last || (end - p == 3 && !in(p[2], 0x81, 0xFE))) return malformed();
      return stop(p);
    }
    if (!in(p[2], 0x81, 0xFE) || !in(p[3], 0x30, 0x39)) return malformed();
    if (!four_byte && !(four_byte = open_strict_gb18030())) return malformed();
    std::optional<char32_t> c = icu_decode_one(four_byte.get(), reinterpret_cast<const char*>(p), 4);
    if (!c) return malformed();
    append_utf8_to(dst, *c);
    p += 4;
  }
  return stop(p);
}

std::optional<std::string> decode_gb18030_fast(std::string_view bytes) {
  std::string out;
  if (!append_gb18030(out, bytes, true)) return std::nullopt;
  return out;
}

}  // namespace brelm
