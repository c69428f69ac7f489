// The bounds of a record's text fields, in one place for every route a record enters by: an imported file (its
// package, header or file name), the user's own edits and the server's pulled changes. A text past its bound is cut
// at a character boundary and marked as cut with an ellipsis, so that the kept text, mark included, holds at most the
// bound's characters (Unicode scalar values). Where the user typed the text, the command refuses it instead with its
// own message (the user is told, nothing is cut behind their back); the figure is the same.
//
// Why these figures: a record's size is what every listing, page and copy of it multiplies. Each bound sits where no
// real book reaches and the listing of the largest library stays small (library_listing.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brelm {

// Titles and authors of a publication, a comic volume's title, and the copies of a book's title and author that
// notes and statistics carry: the bound a user's rename and a note's save already hold, so a title imported from a
// file can always be carried into a note and typed over unchanged. Long early titles run to some 200 characters; a
// package whose title is longer is no book's.
inline constexpr std::size_t TITLE_CHARACTERS = 300;
inline constexpr std::size_t AUTHOR_CHARACTERS = 300;
// A stored file name and its key, as a file gave it, an online source names it or the server sends it: file systems
// hold at most 255 bytes (ext4) or 255 UTF-16 units (NTFS) a name, so no real name is longer than 255 characters.
inline constexpr std::size_t FILE_NAME_CHARACTERS = 255;
// A shelf's name: what the shelf dialog lets the user type.
inline constexpr std::size_t SHELF_NAME_CHARACTERS = 24;
// A note's text: the user saves at most 4,000 characters, but a conflict merges two texts into one of up to 20,000
// (MERGED_NOTE_MAX_CHARACTERS), which other devices pull; that longest legitimate note is kept whole.
inline constexpr std::size_t NOTE_TEXT_CHARACTERS = 20'000;
inline constexpr std::size_t NOTE_TEXT_SAVED_CHARACTERS = 4'000;
// The quoted passage of a highlight, as the reader saves it.
inline constexpr std::size_t QUOTE_TEXT_CHARACTERS = 10'000;

// The mark a cut text ends with (U+2026).
inline constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";

// The number of characters (Unicode scalar values) of UTF-8 text; a malformed byte counts as one.
std::size_t text_characters(std::string_view utf8);

// `text` when it holds at most `most` characters; otherwise its first `most` - 1 characters (never half of one)
// followed by CUT_MARK. `most` is at least 1.
std::string bounded_text(std::string_view text, std::size_t most);
inline std::optional<std::string> bounded_optional(const std::optional<std::string>& text, std::size_t most) {
  if (!text) return std::nullopt;
  return bounded_text(*text, most);
}

}  // namespace brelm
