/*
 * Classifies comic files by name and puts names in reading order. The extension checks go through
 * lower_extension and so ignore ASCII case. RAR parts are recognised by splitting the name with
 * part_name; rar_volume_set rebuilds the sibling names from the pieces and probes the disk for
 * them. compare_natural walks two names in step, and natural_less settles its ties.
 */
#include "formats/comic_names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "core/utf8.hpp"

namespace brelm {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads one scalar value at `i`; ill-formed bytes read as U+FFFD.
UChar32 next_scalar(std::string_view s, int32_t& i) {
  UChar32 c;
  // U8_NEXT moves i past what it read and gives a negative value for ill-formed bytes; i must be
  // below the size on entry.
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c < 0 ? 0xFFFD : c;
}

// Takes i by value, so the caller's position stays put.
UChar32 peek_scalar(std::string_view s, int32_t i) { return next_scalar(s, i); }

void skip_white_space(std::string_view s, int32_t& i) {
  while (i < static_cast<int32_t>(s.size())) {
    int32_t j = i;
    if (!u_isUWhiteSpace(next_scalar(s, j))) return;
    i = j;
  }
}

// False at the end of the text, which is what stops the digit loops in compare_natural.
bool is_digit(std::string_view s, int32_t i) { return i < static_cast<int32_t>(s.size()) && s[i] >= '0' && s[i] <= '9'; }

}  // namespace

std::string lower_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return "";
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".cbz" gives "", "a.CBZ" gives "cbz".
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "";
  for (char& c : ext) c = ascii_lower(c);
  return ext;
}

std::optional<std::string_view> comic_image_extension(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return "jpg";
  // The returned view points at a literal, not at the local ext, so it outlives the call.
  for (std::string_view known : {"png", "webp", "gif", "bmp", "avif"})
    if (ext == known) return known;
  return std::nullopt;
}

bool is_comic_archive_extension(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  return ext == "zip" || ext == "cbz" || ext == "rar" || ext == "cbr";
}

namespace {

// "Vol.Part01.RAR" splits into "Vol", ".Part", "01" and ".RAR"; case is kept so that sibling names
// can be rebuilt exactly.
struct PartName {
  std::string prefix;  // the name before ".partN"
  std::string word;    // ".part" as written
  std::string digits;
  std::string extension;  // as written, with its dot
};

std::optional<PartName> part_name(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  if (ext != "rar" && ext != "cbr") return std::nullopt;
  std::string stem = path.stem().string();
  std::size_t end = stem.size(), start = end;
  while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
  if (start == end || start < 5) return std::nullopt;
  std::string word = stem.substr(start - 5, 5);
  std::string lowered = word;
  for (char& c : lowered) c = ascii_lower(c);
  if (lowered != ".part") return std::nullopt;
  return PartName{stem.substr(0, start - 5), word, stem.substr(start), path.extension().string()};
}

}  // namespace

std::vector<std::filesystem::path> rar_volume_set(const std::filesystem::path& first) {
  std::vector<std::filesystem::path> parts{first};
  std::error_code ec;
  if (auto p = part_name(first)) {
    unsigned long n = std::stoul(p->digits);
    for (;;) {
      std::string digits = std::to_string(++n);
      // Pads to the width of the first part: after "01" comes 2, written "02"; after "09" comes
      // "10".
      if (digits.size() < p->digits.size()) digits.insert(0, p->digits.size() - digits.size(), '0');
      auto next = first.parent_path() / (p->prefix + p->word + digits + p->extension);
      if (!std::filesystem::is_regular_file(next, ec)) break;
      parts.push_back(next);
    }
    return parts;
  }
  if (lower_extension(first) != "rar" && lower_extension(first) != "cbr") return parts;
  for (int i = 0; i < 100; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".r%02d", i);
    auto next = first.parent_path() / (first.stem().string() + suffix);
    // Each part is tried as ".r00" and then as ".R00"; the set ends at the first number found in
    // neither case.
    if (!std::filesystem::is_regular_file(next, ec)) {
      suffix[1] = 'R';
      next = first.parent_path() / (first.stem().string() + suffix);
      if (!std::filesystem::is_regular_file(next, ec)) break;
    }
    parts.push_back(next);
  }
  return parts;
}

bool is_later_rar_volume(const std::filesystem::path& path) {
  auto p = part_name(path);
  return p && std::stoul(p->digits) > 1;
}

int compare_natural(std::string_view a, std::string_view b) {
  int32_t i = 0, j = 0;
  const int32_t na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size());
  while (true) {
    skip_white_space(a, i);
    skip_white_space(b, j);
    if (i >= na && j >= nb) return 0;
    if (i >= na) return -1;
    if (j >= nb) return 1;
    if (is_digit(a, i) && is_digit(b, j)) {
      int32_t ei = i, ej = j;
      while (is_digit(a, ei)) ++ei;
      while (is_digit(b, ej)) ++ej;
      std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
      // Without leading zeros the longer run is the larger number, so 9 sorts before 10, and equal
      // lengths compare as text. No integer is built, so long runs cannot overflow.
      if (ra[0] != '0' && rb[0] != '0') {
        if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
        if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
      } else {
        // With a leading zero on either side, digits compare from the left like decimals: "010"
        // comes before "02", and "0" before "00".
        std::size_t common = std::min(ra.size(), rb.size());
        for (std::size_t k = 0; k < common; ++k)
          if (ra[k] != rb[k]) return ra[k] < rb[k] ? -1 : 1;
        if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      }
      i = ei;
      j = ej;
      continue;
    }
    UChar32 ca = peek_scalar(a, i), cb = peek_scalar(b, j);
    if (ca != cb) return ca < cb ? -1 : 1;
    next_scalar(a, i);
    next_scalar(b, j);
  }
}

bool natural_less(std::string_view a, std::string_view b) {
  int c = compare_natural(a, b);
  // "a b" and "ab" compare equal above; the bytes then put "a b" first.
  return c != 0 ? c < 0 : a < b;
}

}  // namespace brelm
