// Records of what the reader window loads for one publication: the content with its text chapters and comic
// pages and volumes, and the stored reading position; plus the argument that saves a position. The chapter, page
// and volume records are also what the per-book content index file keeps, read back with the same keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record_io.hpp"
#include "core/records/library_records.hpp"

namespace brelm {

// The stored reading position of a publication.
struct ReadingProgress {
  std::string publication_id;
  std::string locator_json;  // reading-position JSON text
  double progression = 0;    // 0..1
  std::string updated_at;
};

// One chapter detected in a text publication.
struct TxtChapterDto {
  std::string title;
  double progression = 0;          // UTF-8 bytes before the chapter's line / text length in bytes, at most 1
  std::uint64_t start_offset = 0;  // in UTF-16 code units of the text, the unit the web interface indexes by
  std::uint8_t level = 1;          // 1 for the top level
  std::string confidence;          // "strict", "standard" or "broad"
  friend bool operator==(const TxtChapterDto&, const TxtChapterDto&) = default;
};

// One page of a comic.
struct ComicPageDto {
  std::uint64_t index = 0;  // position in the whole comic, from 0
  std::string path;         // the comic package's page handle, passed back as `handle`
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
};

// One volume of a comic.
struct ComicVolumeDto {
  std::string id;
  std::string title;
  std::uint64_t index = 0;
  std::uint64_t start_page_index = 0;
  std::uint64_t page_count = 0;
};

// What "get_publication_content" answers.
struct PublicationContent {
  PublicationSummary publication;
  std::optional<std::string> text_content;  // decoded text of a "TXT" publication only
  std::vector<TxtChapterDto> text_chapters;
  std::vector<ComicPageDto> comic_pages;
  std::vector<ComicVolumeDto> comic_volumes;
  std::optional<ReadingProgress> progress;
};

// Argument "input" of "save_reading_progress".
struct SaveProgressInput {
  std::string publication_id;
  std::string locator_json;
  double progression = 0;  // any JSON number; the progress service keeps the stored value within 0..1
};

BRELM_DECLARE_RECORD(ReadingProgress);
BRELM_DECLARE_RECORD(TxtChapterDto);
BRELM_DECLARE_RECORD(ComicPageDto);
BRELM_DECLARE_RECORD(ComicVolumeDto);
BRELM_DECLARE_RECORD(PublicationContent);
BRELM_DECLARE_RECORD(SaveProgressInput);

}  // namespace brelm
