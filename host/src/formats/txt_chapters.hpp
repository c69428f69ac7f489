// TXT chapter detection: finds the heading lines of a decoded TXT book (Chinese numbered and named headings, English
// part/volume/chapter lines, bare numbered lines between blank lines) and gives each its offset, level and
// confidence. The reader window builds the table of contents from these records and cuts the text at their offsets.
// Pure functions of the text; one pass over its lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/content_records.hpp"  // TxtChapterDto

namespace brelm {

// What a heading names; only used to compute levels, never stored.
enum class ChapterHeadingKind : std::uint8_t {
  PartHeading = 0,
  VolumeHeading = 1,
  ChapterHeading = 2,
  FrontMatter = 3,
  BackMatter = 4,
};

// A heading as found, before levels are given.
struct DetectedChapterHeading {
  TxtChapterDto chapter;  // level not yet set
  ChapterHeadingKind kind = ChapterHeadingKind::ChapterHeading;
};

// Every heading of the text in text order; empty when there is none.
std::vector<TxtChapterDto> detect_txt_chapters(std::string_view text);

// Whether `title` is the named section `name` (序章, 尾声, ...), alone or followed by a separator and a short rest.
bool match_named_section_heading(std::u32string_view title, std::u32string_view name);
bool is_heading_separator(char32_t c);
// The broad form: a number of 1-7 numerals, a separator, and 1-32 characters of title.
bool is_numbered_heading(std::u32string_view title);
// `line` without the heading brackets 【】[]（）() at either end.
std::u32string_view trim_heading_brackets(std::u32string_view line);
// Levels from the kinds: parts above volumes above chapters, ranked densely over the kinds the book uses.
std::vector<TxtChapterDto> assign_chapter_levels(std::vector<DetectedChapterHeading> headings);

}  // namespace brelm
