// TXT decoding: the encoding decision for TXT books, the prose score and the mojibake repair. ICU converts gb18030
// and windows-1252; the byte-order marks, UTF-8 and UTF-16 are handled here, because their rules (strict UTF-8, the
// Encoding Standard's replacement of malformed UTF-16) are simpler written out than configured.
#include "formats/txt_decoding.hpp"

#include "formats/gb18030_decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace brelm {
namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view UTF16LE_BOM = "\xFF\xFE";
constexpr std::string_view UTF16BE_BOM = "\xFE\xFF";
constexpr char32_t REPLACEMENT = 0xFFFD;

// ---------------------------------------------------------------------------------------------------------------
// ICU conversion

struct TxtConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using TxtConverterPtr = std::unique_ptr<UConverter, TxtConverterCloser>;

TxtConverterPtr open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  TxtConverterPtr converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// ICU's gb18030 treats a lone 0x80 as illegal, while the Encoding Standard (and so every browser and every other
// device reading the same book) decodes it as U+20AC. Any other malformed sequence keeps its error and stops the
// conversion, because a gb18030 decoding with errors is never used.
void gb18030_euro_callback(const void*, UConverterToUnicodeArgs* args, const char* code_units, int32_t length,
                           UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone notices carry no input
  if (length == 1 && static_cast<unsigned char>(code_units[0]) == 0x80) {
    *status = U_ZERO_ERROR;
    const UChar euro = 0x20AC;
    ucnv_cbToUWriteUChars(args, &euro, 1, 0, status);
  }
}

// All of `input` from `source`'s encoding into `target`'s; nothing when a callback stopped the conversion.
std::optional<std::string> convert_all(UConverter* target, UConverter* source, std::string_view input,
                                       std::size_t expected_size) {
  std::string out;
  if (input.empty()) return out;
  out.resize(std::max<std::size_t>(expected_size, 64));
  std::array<UChar, 16384> pivot;
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* src = input.data();
  char* dst = out.data();
  bool reset = true;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &dst, out.data() + out.size(), &src, input.data() + input.size(), pivot.data(),
                   &pivot_source, &pivot_target, pivot.data() + pivot.size(), reset, true, &status);
    reset = false;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      const auto used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
  }
}

std::optional<std::string> encode_from_utf8(const char* encoding, std::string_view text) {
  TxtConverterPtr target = open_converter(encoding);
  TxtConverterPtr source = open_converter("UTF-8");
  if (!target || !source) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return convert_all(target.get(), source.get(), text, text.size() + text.size() / 4);
}

// ---------------------------------------------------------------------------------------------------------------
// Character classes

constexpr std::array<char32_t, 17> FULL_WIDTH_PUNCTUATION = {
    0xFF0C, 0x3002, 0xFF01, 0xFF1F, 0xFF1B, 0xFF1A, 0x3001, 0x201C, 0x201D,
    0x2018, 0x2019, 0xFF08, 0xFF09, 0x300A, 0x300B, 0x2014, 0x2026,
};

bool is_full_width_punctuation(char32_t c) {
  return std::find(FULL_WIDTH_PUNCTUATION.begin(), FULL_WIDTH_PUNCTUATION.end(), c) != FULL_WIDTH_PUNCTUATION.end();
}

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::int64_t character_score(char32_t c) {
  if (c >= 0x4E00 && c <= 0x9FFF) return 4;
  if (is_ascii_alphanumeric(c)) return 2;
  // White space first: tab, line feed, carriage return and U+0085 are control characters too, but score as space.
  if (is_unicode_white_space(c) || is_full_width_punctuation(c)) return 1;
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == REPLACEMENT) return -12;
  return 0;
}

struct TextScore {
  std::int64_t score = 0;
  std::uint64_t characters = 0;
};

TextScore score_with_length(std::string_view text) {
  TextScore result;
  for (std::size_t pos = 0; pos < text.size();) {
    result.score += character_score(next_code_point(text, pos));
    ++result.characters;
  }
  return result;
}

// The single-character markers: GBK readings of UTF-8 Chinese (1-16), windows-1252 readings (17, 18, 21-23), U+FFFD.
bool is_single_character_marker(char32_t c) {
  switch (c) {
    case 0x951B: case 0x9286: case 0x9225: case 0x7ED7: case 0x7ED4: case 0x9428: case 0x9366: case 0x93C4:
    case 0x6D93: case 0x9983: case 0x6D60: case 0x6D5C: case 0x935A: case 0x7F01: case 0x95C3: case 0x509A:
    case 0x00C3: case 0x00C2: case 0x00E5: case 0x00E6: case 0x00E7: case 0xFFFD:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// UTF-16 and the decision steps

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

std::uint16_t code_unit_at(const unsigned char* p, Utf16Order order) {
  return order == Utf16Order::LittleEndian ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                           : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The Encoding Standard's "decode" after a UTF-16 mark: a second mark right after it picks its own encoding.
std::string decode_after_utf16_mark(std::string_view rest, Utf16Order fallback) {
  if (starts_with(rest, UTF8_BOM)) return decode_utf8_lossy(rest.substr(UTF8_BOM.size())).text;
  if (starts_with(rest, UTF16LE_BOM)) return decode_utf16(rest.substr(2), Utf16Order::LittleEndian).text;
  if (starts_with(rest, UTF16BE_BOM)) return decode_utf16(rest.substr(2), Utf16Order::BigEndian).text;
  return decode_utf16(rest, fallback).text;
}

// A zero high byte in at least a quarter of the 16-bit units reads as UTF-16 of mostly Latin text.
std::optional<std::string> probe_zero_bytes(std::string_view bytes) {
  ZeroByteCount zeros;
  count_zero_bytes(zeros, bytes, 0);
  if (zeros.at_odd * 8 >= bytes.size()) {
    DecodedText le = decode_utf16(bytes, Utf16Order::LittleEndian, true);
    if (!le.had_errors) return std::move(le.text);
  }
  if (zeros.at_even * 8 >= bytes.size()) {
    DecodedText be = decode_utf16(bytes, Utf16Order::BigEndian, true);
    if (!be.had_errors) return std::move(be.text);
  }
  return std::nullopt;
}

}  // namespace

// Both counts of the probe in one pass, eight bytes at a time: a 50 MB book is probed on every open. Each byte lane
// of `lanes` counts the zero bytes seen at its position in the words, and is emptied before it can pass 255.
void count_zero_bytes(ZeroByteCount& count, std::string_view bytes, std::uint64_t offset) {
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr bool LITTLE = std::endian::native == std::endian::little;
  ZeroByteCount zeros;  // by the parity of the offset within `bytes`
  std::uint64_t lanes = 0;
  const auto empty_lanes = [&] {
    for (unsigned lane = 0; lane < 8; ++lane) {
      const std::uint64_t lane_count = (lanes >> (8 * lane)) & 0xFF;
      const unsigned at = LITTLE ? lane : 7 - lane;  // the byte's offset within its word
      (at % 2 == 0 ? zeros.at_even : zeros.at_odd) += lane_count;
    }
    lanes = 0;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  unsigned words = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    // The top bit of each byte of `zero` is set exactly where that byte of `word` is 0.
    const std::uint64_t zero = ~(((word & LOW7) + LOW7) | word | LOW7);
    lanes += zero >> 7;
    if (++words == 255) {
      empty_lanes();
      words = 0;
    }
  }
  empty_lanes();
  for (; i < bytes.size(); ++i) {
    if (p[i] == 0) ++(i % 2 == 0 ? zeros.at_even : zeros.at_odd);
  }
  const bool odd_start = offset % 2 != 0;
  count.at_even += odd_start ? zeros.at_odd : zeros.at_even;
  count.at_odd += odd_start ? zeros.at_even : zeros.at_odd;
}

bool zero_bytes_suggest_utf16(const ZeroByteCount& count, std::uint64_t size) {
  return size >= 8 && (count.at_odd * 8 >= size || count.at_even * 8 >= size);
}

bool may_decode_as_gb18030_first(std::string_view start) {
  if (starts_with(start, UTF8_BOM) || starts_with(start, UTF16LE_BOM) || starts_with(start, UTF16BE_BOM))
    return false;
  // The last sequence may be cut off by the end of `start`: only what comes before it must fail.
  std::size_t last = start.size();
  for (std::size_t back = 0; back < 3 && last > 0; ++back) {
    if ((static_cast<unsigned char>(start[--last]) & 0xC0) != 0x80) break;
  }
  return !is_valid_utf8(start.substr(0, last));
}

// ---------------------------------------------------------------------------------------------------------------
// Building blocks

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const unsigned lead = p[0];
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  if (lead < 0xE0) {
    pos += 2;
    return ((lead & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (lead < 0xF0) {
    pos += 3;
    return ((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  pos += 4;
  return ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

DecodedText decode_utf16(std::string_view bytes, Utf16Order order, bool stop_at_error) {
  DecodedText result;
  result.text.reserve(bytes.size() / 2 * 3);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  const auto fail = [&] {
    result.had_errors = true;
    append_utf8(result.text, REPLACEMENT);
  };
  std::size_t i = 0;
  while (i < units) {
    const std::uint16_t unit = code_unit_at(p + 2 * i, order);
    ++i;
    if (unit < 0xD800 || unit > 0xDFFF) {
      append_utf8(result.text, unit);
      continue;
    }
    // A lead unit at the very end is one error, even with an odd byte after it.
    if (unit <= 0xDBFF && i == units) {
      fail();
      return result;
    }
    // A trail unit after a lead pairs with it; anything else leaves the lead unpaired and is read on its own.
    if (unit <= 0xDBFF) {
      const std::uint16_t next = code_unit_at(p + 2 * i, order);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        ++i;
        append_utf8(result.text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00));
        continue;
      }
    }
    fail();
    if (stop_at_error) return result;
  }
  if (bytes.size() % 2 != 0) fail();
  return result;
}

DecodedText decode_utf8_lossy(std::string_view bytes) {
  DecodedText result;
  result.text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned lead = p[i];
    std::size_t need = 0;
    unsigned low = 0x80, high = 0xBF;
    char32_t c = 0;
    if (lead < 0x80) {
      result.text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2, c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      result.had_errors = true;
      append_utf8(result.text, REPLACEMENT);
      ++i;
      continue;
    }
    ++i;
    std::size_t seen = 0;
    while (seen < need && i < size && p[i] >= low && p[i] <= high) {
      c = (c << 6) | (p[i] & 0x3F);
      low = 0x80, high = 0xBF;
      ++seen, ++i;
    }
    // A maximal invalid subpart becomes one U+FFFD; the byte that ended it is read again as a lead.
    if (seen < need) {
      result.had_errors = true;
      c = REPLACEMENT;
    }
    append_utf8(result.text, c);
  }
  return result;
}

std::optional<std::string> decode_gb18030_strict(std::string_view bytes) { return decode_gb18030_fast(bytes); }

std::optional<std::string> decode_gb18030_with_icu(std::string_view bytes) {
  TxtConverterPtr source = open_converter("gb18030");
  TxtConverterPtr target = open_converter("UTF-8");
  if (!source || !target) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(source.get(), gb18030_euro_callback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return convert_all(target.get(), source.get(), bytes, bytes.size() + bytes.size() / 2);
}

std::optional<std::string> encode_gb18030(std::string_view text) {
  // The Encoding Standard's gb18030 encoder refuses U+E5E5 (UTF-8 EE 97 A5), which ICU maps to A3 A0.
  if (text.find("\xEE\x97\xA5") != std::string_view::npos) return std::nullopt;
  return encode_from_utf8("gb18030", text);
}

std::optional<std::string> encode_windows_1252(std::string_view text) { return encode_from_utf8("windows-1252", text); }

// ---------------------------------------------------------------------------------------------------------------
// The decision

LibraryError unknown_txt_encoding_error() {
  return LibraryError::other("无法识别 TXT 编码，请转换为 UTF-8 或 GB18030");
}

std::int64_t score_decoded_text(std::string_view text) { return score_with_length(text).score; }

std::uint64_t count_mojibake_markers(std::string_view text) {
  std::uint64_t count = 0;
  char32_t previous = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t pos = 0; pos < text.size();) {
    // Every marker is outside ASCII: skip ASCII runs eight bytes at a time.
    if (data[pos] < 0x80) {
      while (text.size() - pos >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + pos, sizeof word);
        if (word & 0x8080808080808080ULL) break;
        pos += 8;
      }
      while (pos < text.size() && data[pos] < 0x80) ++pos;
      previous = 0;
      continue;
    }
    const char32_t c = next_code_point(text, pos);
    if (is_single_character_marker(c)) ++count;
    // The two-character markers "â€" and "ä¸" consist of two different characters, so no two occurrences overlap
    // and counting every adjacent pair is the left-to-right count.
    if ((previous == 0x00E2 && c == 0x20AC) || (previous == 0x00E4 && c == 0x00B8)) ++count;
    previous = c;
  }
  return count;
}

std::string repair_mojibake(std::string text) {
  std::uint64_t best_count = count_mojibake_markers(text);
  if (best_count < 2) return text;
  std::optional<std::string> best;
  // Always re-encode the input: each encoding undoes one wrong reading of the original UTF-8 bytes.
  for (auto encode : {encode_gb18030, encode_windows_1252}) {
    std::optional<std::string> bytes = encode(text);
    if (!bytes || !is_valid_utf8(*bytes)) continue;
    const std::uint64_t count = count_mojibake_markers(*bytes);
    if (count + 2 <= best_count) {
      best = std::move(bytes);
      best_count = count;
    }
  }
  return best ? std::move(*best) : std::move(text);
}

std::optional<std::string> decode_utf16_without_bom(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.size() % 2 != 0) return std::nullopt;
  std::optional<std::string> chosen;
  TextScore chosen_score;
  for (Utf16Order order : {Utf16Order::LittleEndian, Utf16Order::BigEndian}) {
    DecodedText decoded = decode_utf16(bytes, order, true);
    if (decoded.had_errors) continue;
    const TextScore score = score_with_length(decoded.text);
    // On equal scores the later order (big-endian) wins.
    if (!chosen || score.score >= chosen_score.score) {
      chosen = std::move(decoded.text);
      chosen_score = score;
    }
  }
  if (!chosen || chosen_score.score < 0 ||
      static_cast<std::uint64_t>(chosen_score.score) < 2 * chosen_score.characters) {
    return std::nullopt;
  }
  return chosen;
}

namespace {

// The steps after the marks and the zero-byte probe, for bytes that are not UTF-8.
LibraryResult<std::string> decode_without_utf8(std::string_view bytes) {
  if (std::optional<std::string> text = decode_gb18030_strict(bytes)) return std::move(*text);
  if (std::optional<std::string> text = decode_utf16_without_bom(bytes)) return std::move(*text);
  return unknown_txt_encoding_error();
}

}  // namespace

LibraryResult<std::string> decode_txt_bytes(std::string_view bytes) {
  if (starts_with(bytes, UTF8_BOM)) {
    const std::string_view rest = bytes.substr(UTF8_BOM.size());
    if (!is_valid_utf8(rest)) return LibraryError::other("TXT 的 UTF-8 内容无效");
    return repair_mojibake(std::string(rest));
  }
  // After a UTF-16 mark nothing fails: malformed units become U+FFFD, and the text is not repaired.
  if (starts_with(bytes, UTF16LE_BOM)) return decode_after_utf16_mark(bytes.substr(2), Utf16Order::LittleEndian);
  if (starts_with(bytes, UTF16BE_BOM)) return decode_after_utf16_mark(bytes.substr(2), Utf16Order::BigEndian);
  if (bytes.size() >= 8) {
    if (std::optional<std::string> text = probe_zero_bytes(bytes)) return std::move(*text);
  }
  if (is_valid_utf8(bytes)) return repair_mojibake(std::string(bytes));
  return decode_without_utf8(bytes);
}

LibraryResult<std::string> decode_txt_buffer(std::string bytes) {
  const std::string_view view(bytes);
  if (starts_with(view, UTF16LE_BOM) || starts_with(view, UTF16BE_BOM)) return decode_txt_bytes(view);
  if (starts_with(view, UTF8_BOM)) {
    if (!is_valid_utf8(view.substr(UTF8_BOM.size()))) return LibraryError::other("TXT 的 UTF-8 内容无效");
    bytes.erase(0, UTF8_BOM.size());
    return repair_mojibake(std::move(bytes));
  }
  if (bytes.size() >= 8) {
    if (std::optional<std::string> text = probe_zero_bytes(view)) return std::move(*text);
  }
  if (is_valid_utf8(view)) return repair_mojibake(std::move(bytes));
  return decode_without_utf8(view);
}


}  // namespace brelm
