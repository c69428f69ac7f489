// The export's file names.
#include "notes/export_names.hpp"

#include <unicode/utf8.h>

#include <array>

#include "platform/text.hpp"

namespace brelm {
namespace {

// Turns titles and stored file names into names an export can create. Text is cleaned into a stem,
// the extension is taken from the stored file, and numbered variants are built for names already
// taken. The extension lookup and the file numbering split names with the same helper, so
// "fb2.zip" stays whole in both.
constexpr std::size_t MAX_STEM_CHARACTERS = 100;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A bare ".fb2.zip" does not count, as nothing would be left for the base.
bool ends_with_fb2_zip(std::string_view name) {
  const std::string lower = lower_ascii(name);
  return lower.size() > 8 && lower.ends_with(".fb2.zip");
}

// Only the part before the first dot matters, in either case: "con.txt" and "com1" match, while
// "com10" is too long.
bool is_device_name(std::string_view name) {
  std::string upper(name.substr(0, name.find('.')));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (upper == device) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

// The name split before its extension ("fb2.zip" counts as one); no extension when there is no dot after the
// first character.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  if (ends_with_fb2_zip(name)) return {name.substr(0, name.size() - 8), name.substr(name.size() - 7)};
  const std::size_t dot = name.rfind('.');
  // ".cover" and "name." count as having no extension and are kept whole.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::string export_file_stem(std::string_view text) {
  std::string cleaned;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  for (std::size_t count = 0; i < length && count < MAX_STEM_CHARACTERS; ++count) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Searched only for characters below 0x80: cast to char, U+013C would shrink to 0x3C and be
    // taken for "<".
    constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";
    if (c < 0) {
      cleaned += "\uFFFD";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c < 0x80 && FORBIDDEN.find(static_cast<char>(c)) !=
                                                                          std::string_view::npos)) {
      cleaned += '_';
    } else {
      cleaned.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  // Trimming follows the cut to 100 characters, so a blank or dot left at the cut goes too; " a?b.
  // " ends as "a_b".
  std::string name = trim_unicode_space(cleaned);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "Export";
  if (is_device_name(name)) return "_" + name;
  return name;
}

std::string export_extension(std::string_view stored_file_name) {
  if (ends_with_fb2_zip(stored_file_name)) return "fb2.zip";
  const std::size_t slash = stored_file_name.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? stored_file_name : stored_file_name.substr(slash + 1);
  auto [base, ext] = split_extension(name);
  return ext.empty() ? "bin" : lower_ascii(ext);
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  auto [base, ext] = split_extension(name);
  std::string out(base);
  out += " (" + std::to_string(n) + ")";
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

// The name is not split at a dot: "Vol. 2" gives "Vol. 2 (1)", where the file version would give
// "Vol (1). 2".
std::string numbered_folder_name(std::string_view name, unsigned n) {
  return std::string(name) + " (" + std::to_string(n) + ")";
}

}  // namespace brelm
