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

// One spine item of an EPUB as the host read the package document: enough for the reader page to find a chapter's
// archive member before it has read the package itself.
struct EpubSpineItemDto {
  std::string idref;
  std::string href;        // the manifest item's href as written, relative to the package document; empty: none
  std::string media_type;  // the manifest item's media type as written
  bool linear = true;      // "linear" missing, empty or "yes"
  friend bool operator==(const EpubSpineItemDto&, const EpubSpineItemDto&) = default;
};

// What the reader page needs of an EPUB's package before its first screen, read by the host from the book file
// whose fingerprint it carries. Outside input to the page, which checks it against the archive it opens.
struct EpubPackageSummary {
  std::string package_path;     // archive entry name of the package document, as the container gives it
  ManagedFileFingerprint file;  // of the book file the package was read from
  std::vector<EpubSpineItemDto> spine;
  friend bool operator==(const EpubPackageSummary&, const EpubPackageSummary&) = default;
};

// What "get_publication_content" answers.
struct PublicationContent {
  PublicationSummary publication;
  std::optional<std::string> text_content;  // decoded text of a "TXT" publication only
  std::vector<TxtChapterDto> text_chapters;
  std::vector<ComicPageDto> comic_pages;
  std::vector<ComicVolumeDto> comic_volumes;
  std::optional<ReadingProgress> progress;
  std::optional<EpubPackageSummary> epub_package;  // an EPUB's, when the host could read its package
  std::optional<ManagedFileFingerprint> file;       // of the book file as the record was read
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
BRELM_DECLARE_RECORD(EpubSpineItemDto);
BRELM_DECLARE_RECORD(EpubPackageSummary);
BRELM_DECLARE_RECORD(PublicationContent);
BRELM_DECLARE_RECORD(SaveProgressInput);

}  // namespace brelm
