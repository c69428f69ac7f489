// TXT chapter detection: splits the decoded text into lines, tries the heading rules on the short ones and gives the
// headings their levels. The text can be tens of MB, so it is walked once: lines are views, only lines of at most 48
// characters are decoded, and the UTF-16 offset is counted up to a heading only when one is found.
#include "formats/txt_chapters.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "core/process_stop.hpp"
#include "formats/txt_decoding.hpp"

namespace brelm {
namespace {

constexpr std::size_t MAX_HEADING_CHARACTERS = 48;
constexpr std::size_t MAX_NAMED_SECTION_REST = 24;
constexpr std::size_t MAX_CHARACTERS_AFTER_MARKER = 24;
constexpr std::size_t MAX_SHORT_FORM_NUMERALS = 8;
constexpr std::size_t MAX_BROAD_NUMBER = 7;
constexpr std::size_t MAX_BROAD_REST = 32;

constexpr std::u32string_view SENTENCE_PUNCTUATION = U"。！？；;!?";
constexpr std::u32string_view HEADING_BRACKETS = U"【】[]（）()";
constexpr std::u32string_view HEADING_SEPARATORS = U" ：:、,.，.-—\t";
constexpr std::u32string_view CHINESE_NUMERALS = U"〇零一二两三四五六七八九十百千万上下中终";
constexpr std::u32string_view HEADING_MARKERS = U"章节回卷部篇集幕";
constexpr std::u32string_view SHORT_FORM_LEADS = U"卷部篇集";
constexpr std::u32string_view ROMAN_NUMERAL_LETTERS = U"cdilmvx";
constexpr std::u32string_view ENGLISH_FILLERS = U" \t-:.";
constexpr std::u32string_view BROAD_SEPARATORS = U"、.． \t-—";

constexpr std::string_view STRICT = "strict";
constexpr std::string_view STANDARD = "standard";
constexpr std::string_view BROAD = "broad";

using Kind = ChapterHeadingKind;

struct NamedSection {
  std::u32string_view name;
  Kind kind;
};

constexpr std::array<NamedSection, 13> NAMED_SECTIONS = {{
    {U"序章", Kind::FrontMatter},
    {U"序言", Kind::FrontMatter},
    {U"前言", Kind::FrontMatter},
    {U"楔子", Kind::FrontMatter},
    {U"引子", Kind::FrontMatter},
    {U"终章", Kind::BackMatter},
    {U"尾声", Kind::BackMatter},
    {U"后记", Kind::BackMatter},
    {U"附录", Kind::BackMatter},
    {U"番外", Kind::BackMatter},
    {U"正文", Kind::VolumeHeading},
    {U"终卷", Kind::VolumeHeading},
    {U"结语", Kind::VolumeHeading},
}};

struct EnglishPrefix {
  std::u32string_view prefix;
  Kind kind;
};

constexpr std::array<EnglishPrefix, 5> ENGLISH_PREFIXES = {{
    {U"part", Kind::PartHeading},
    {U"book", Kind::PartHeading},
    {U"volume", Kind::VolumeHeading},
    {U"vol", Kind::VolumeHeading},
    {U"chapter", Kind::ChapterHeading},
}};

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

bool is_numeral(char32_t c) { return (c >= '0' && c <= '9') || contains(CHINESE_NUMERALS, c); }

std::u32string_view trim_leading(std::u32string_view s, std::u32string_view set) {
  std::size_t start = 0;
  while (start < s.size() && contains(set, s[start])) ++start;
  return s.substr(start);
}

std::u32string_view trim_white_space(std::u32string_view s) {
  std::size_t start = 0, end = s.size();
  while (start < end && is_unicode_white_space(s[start])) ++start;
  while (end > start && is_unicode_white_space(s[end - 1])) --end;
  return s.substr(start, end - start);
}

// The same trim on UTF-8, for whole lines. Carriage returns and line feeds are white space too, so one trim covers
// both steps of the line's trimmed form.
std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!is_unicode_white_space(next_code_point(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    std::size_t pos = lead;
    if (!is_unicode_white_space(next_code_point(s, pos))) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

std::optional<Kind> match_named_sections(std::u32string_view title) {
  for (const NamedSection& section : NAMED_SECTIONS) {
    if (match_named_section_heading(title, section.name)) return section.kind;
  }
  return std::nullopt;
}

// 第 + 1-11 numerals + one of 章节回卷部篇集幕, then a short rest or a separator.
std::optional<Kind> match_numbered_chinese(std::u32string_view title) {
  if (title.empty() || title[0] != U'第') return std::nullopt;
  const std::size_t k = title.find_first_of(HEADING_MARKERS);
  if (k == std::u32string_view::npos || k < 2 || k > 12) return std::nullopt;
  if (!std::all_of(title.begin() + 1, title.begin() + static_cast<std::ptrdiff_t>(k), is_numeral)) {
    return std::nullopt;
  }
  const std::size_t after = title.size() - k - 1;
  if (after > MAX_CHARACTERS_AFTER_MARKER && !is_heading_separator(title[k + 1])) return std::nullopt;
  switch (title[k]) {
    case U'部':
      return Kind::PartHeading;
    case U'卷':
    case U'篇':
    case U'集':
      return Kind::VolumeHeading;
    default:
      return Kind::ChapterHeading;
  }
}

std::optional<Kind> match_english(std::u32string_view title) {
  std::u32string lower(title);
  for (char32_t& c : lower) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  const std::u32string_view lowered = lower;
  for (const EnglishPrefix& entry : ENGLISH_PREFIXES) {
    if (!lowered.starts_with(entry.prefix)) continue;
    const std::u32string_view rest = trim_leading(lowered.substr(entry.prefix.size()), ENGLISH_FILLERS);
    if (!rest.empty() && ((rest[0] >= '0' && rest[0] <= '9') || contains(ROMAN_NUMERAL_LETTERS, rest[0]))) {
      return entry.kind;
    }
  }
  return std::nullopt;
}

// 卷/部/篇/集 + 1-8 numerals, alone or before a separator.
std::optional<Kind> match_short_chinese(std::u32string_view title) {
  if (title.size() < 2 || !contains(SHORT_FORM_LEADS, title[0])) return std::nullopt;
  std::size_t end = 1;
  while (end < title.size() && is_numeral(title[end])) ++end;
  const std::size_t numerals = end - 1;
  if (numerals < 1 || numerals > MAX_SHORT_FORM_NUMERALS) return std::nullopt;
  if (end < title.size() && !is_heading_separator(title[end])) return std::nullopt;
  return title[0] == U'部' ? Kind::PartHeading : Kind::VolumeHeading;
}

struct Line {
  std::string_view trimmed;
  std::size_t start = 0;  // byte offset in the text
};

// Lines end after each line feed; a last piece without one is a line when it is not empty.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  std::optional<Line> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t feed = text_.find('\n', pos_);
    const std::size_t end = feed == std::string_view::npos ? text_.size() : feed + 1;
    Line line{trim_white_space(text_.substr(pos_, end - pos_)), pos_};
    pos_ = end;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Counts UTF-16 code units from where it last stopped, so the whole text is counted at most once.
class Utf16Counter {
 public:
  explicit Utf16Counter(std::string_view text) : text_(text) {}
  std::uint64_t units_before(std::size_t byte_offset) {
    // Eight bytes at a time: a unit for every byte that is not a continuation byte (10xxxxxx), and another for
    // every lead of a four-byte sequence (11110xxx).
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    for (; byte_ + 8 <= byte_offset; byte_ += 8) {
      std::uint64_t w;
      std::memcpy(&w, text_.data() + byte_, sizeof w);
      const std::uint64_t continuation = w & ~(w << 1) & HIGH;
      const std::uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & HIGH;
      units_ += 8 - static_cast<unsigned>(std::popcount(continuation)) +
                static_cast<unsigned>(std::popcount(four_byte_lead));
    }
    for (; byte_ < byte_offset; ++byte_) {
      const auto b = static_cast<unsigned char>(text_[byte_]);
      units_ += (b & 0xC0) != 0x80;  // one unit per character ...
      units_ += b >= 0xF0;           // ... and a second for one outside the Basic Multilingual Plane
    }
    return units_;
  }

 private:
  std::string_view text_;
  std::size_t byte_ = 0;
  std::uint64_t units_ = 0;
};

struct RuleMatch {
  std::string_view confidence;
  Kind kind;
};

std::optional<RuleMatch> match_heading_rules(std::u32string_view title, bool blank_around) {
  if (auto kind = match_named_sections(title)) return RuleMatch{STRICT, *kind};
  if (auto kind = match_numbered_chinese(title)) return RuleMatch{STRICT, *kind};
  if (auto kind = match_english(title)) return RuleMatch{STANDARD, *kind};
  if (auto kind = match_short_chinese(title)) return RuleMatch{STANDARD, *kind};
  if (blank_around && is_numbered_heading(title)) return RuleMatch{BROAD, Kind::ChapterHeading};
  return std::nullopt;
}

// The characters of a heading candidate: 1 to 48 of them and no sentence punctuation.
std::optional<std::u32string> candidate_characters(std::string_view trimmed) {
  // More than 4 bytes per character cannot be 48 characters: long lines leave here without being decoded.
  if (trimmed.empty() || trimmed.size() > MAX_HEADING_CHARACTERS * 4) return std::nullopt;
  std::u32string chars;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const char32_t c = next_code_point(trimmed, pos);
    if (chars.size() == MAX_HEADING_CHARACTERS || contains(SENTENCE_PUNCTUATION, c)) return std::nullopt;
    chars.push_back(c);
  }
  return chars;
}

}  // namespace

bool is_heading_separator(char32_t c) { return contains(HEADING_SEPARATORS, c); }

bool match_named_section_heading(std::u32string_view title, std::u32string_view name) {
  if (title == name) return true;
  if (!title.starts_with(name) || title.size() == name.size()) return false;
  return is_heading_separator(title[name.size()]) && title.size() - name.size() <= MAX_NAMED_SECTION_REST;
}

bool is_numbered_heading(std::u32string_view title) {
  const std::size_t separator = title.find_first_of(BROAD_SEPARATORS);
  if (separator == std::u32string_view::npos) return false;
  const std::u32string_view number = title.substr(0, separator);
  const std::u32string_view rest = trim_leading(title.substr(separator), BROAD_SEPARATORS);
  if (rest.empty() || rest.size() > MAX_BROAD_REST) return false;
  return !number.empty() && number.size() <= MAX_BROAD_NUMBER && std::all_of(number.begin(), number.end(), is_numeral);
}

std::u32string_view trim_heading_brackets(std::u32string_view line) {
  std::size_t start = 0, end = line.size();
  while (start < end && contains(HEADING_BRACKETS, line[start])) ++start;
  while (end > start && contains(HEADING_BRACKETS, line[end - 1])) --end;
  return line.substr(start, end - start);
}

std::vector<TxtChapterDto> assign_chapter_levels(std::vector<DetectedChapterHeading> headings) {
  const bool has_part = std::any_of(headings.begin(), headings.end(),
                                    [](const DetectedChapterHeading& h) { return h.kind == Kind::PartHeading; });
  std::vector<std::uint8_t> keys;
  keys.reserve(headings.size());
  Kind last_major = Kind::PartHeading;
  for (const DetectedChapterHeading& heading : headings) {
    switch (heading.kind) {
      case Kind::PartHeading:
      case Kind::VolumeHeading:
        last_major = heading.kind;
        keys.push_back(heading.kind == Kind::PartHeading ? 1 : 2);
        break;
      case Kind::ChapterHeading:
        keys.push_back(3);
        break;
      case Kind::FrontMatter:
      case Kind::BackMatter:
        // Prologues sit beside the volumes of a book in parts, and beside the chapters otherwise.
        keys.push_back(has_part && last_major == Kind::PartHeading ? 2 : 3);
        break;
    }
  }
  std::array<bool, 4> used{};
  for (std::uint8_t key : keys) used[key] = true;
  std::array<std::uint8_t, 4> level_of_key{};
  std::uint8_t next_level = 1;
  for (std::uint8_t key = 1; key <= 3; ++key) {
    if (used[key]) level_of_key[key] = next_level++;
  }
  std::vector<TxtChapterDto> chapters;
  chapters.reserve(headings.size());
  for (std::size_t i = 0; i < headings.size(); ++i) {
    chapters.push_back(std::move(headings[i].chapter));
    chapters.back().level = level_of_key[keys[i]];
  }
  return chapters;
}

constexpr std::size_t STOP_CHECK_LINES = 1u << 14;

std::vector<TxtChapterDto> detect_txt_chapters(std::string_view text) {
  std::vector<DetectedChapterHeading> headings;
  const double byte_length = static_cast<double>(std::max<std::size_t>(text.size(), 1));
  Utf16Counter utf16(text);
  LineReader lines(text);
  bool previous_blank = true;  // the first line has a blank line before it
  std::optional<Line> current = lines.next();
  for (std::size_t line = 0; current; ++line) {
    // A quitting process stops here; the caller sees the stop and keeps nothing of this pass.
    if (line % STOP_CHECK_LINES == 0 && process_stop_requested()) return {};
    std::optional<Line> following = lines.next();
    const bool next_blank = !following || following->trimmed.empty();
    if (std::optional<std::u32string> chars = candidate_characters(current->trimmed)) {
      const std::u32string_view title = trim_white_space(trim_heading_brackets(*chars));
      if (std::optional<RuleMatch> match = match_heading_rules(title, previous_blank && next_blank)) {
        DetectedChapterHeading heading;
        heading.chapter.title = std::string(current->trimmed);
        heading.chapter.progression = std::min(1.0, static_cast<double>(current->start) / byte_length);
        heading.chapter.start_offset = utf16.units_before(current->start);
        heading.chapter.confidence = std::string(match->confidence);
        heading.kind = match->kind;
        headings.push_back(std::move(heading));
      }
    }
    previous_blank = current->trimmed.empty();
    current = std::move(following);
  }
  return assign_chapter_levels(std::move(headings));
}

}  // namespace brelm
