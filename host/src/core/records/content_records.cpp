// Field tables of the content records.
#include "core/records/content_records.hpp"

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Maps what the reader window loads, and the position it saves, to JSON. The small records for
// chapters, pages, volumes and spine items are nested in the larger content record, whose table
// names them only as members. Two nested types, the publication summary and the file fingerprint,
// have their tables with the library records.
constexpr auto READING_PROGRESS_FIELDS = std::tuple{
    field("publicationId", &ReadingProgress::publication_id),
    field("locatorJson", &ReadingProgress::locator_json),
    field("progression", &ReadingProgress::progression),
    field("updatedAt", &ReadingProgress::updated_at),
};

// These keys are also written to the content index file kept per book, so a renamed key no longer
// matches index files already on disk. The same holds for the page and volume tables below.
constexpr auto TXT_CHAPTER_FIELDS = std::tuple{
    field("title", &TxtChapterDto::title),
    field("progression", &TxtChapterDto::progression),
    field("startOffset", &TxtChapterDto::start_offset),
    field("level", &TxtChapterDto::level),
    field("confidence", &TxtChapterDto::confidence),
};

constexpr auto COMIC_PAGE_FIELDS = std::tuple{
    field("index", &ComicPageDto::index),
    field("path", &ComicPageDto::path),
    field("width", &ComicPageDto::width),
    field("height", &ComicPageDto::height),
};

constexpr auto COMIC_VOLUME_FIELDS = std::tuple{
    field("id", &ComicVolumeDto::id),
    field("title", &ComicVolumeDto::title),
    field("index", &ComicVolumeDto::index),
    field("startPageIndex", &ComicVolumeDto::start_page_index),
    field("pageCount", &ComicVolumeDto::page_count),
};

constexpr auto EPUB_SPINE_ITEM_FIELDS = std::tuple{
    field("idref", &EpubSpineItemDto::idref),
    field("href", &EpubSpineItemDto::href),
    field("mediaType", &EpubSpineItemDto::media_type),
    field("linear", &EpubSpineItemDto::linear),
};

constexpr auto EPUB_PACKAGE_SUMMARY_FIELDS = std::tuple{
    field("packagePath", &EpubPackageSummary::package_path),
    field("file", &EpubPackageSummary::file),
    field("spine", &EpubPackageSummary::spine),
};

// Two fingerprints can appear in one answer: this record's own file, and the one inside
// epubPackage that tells which file the package was read from. They are separate values, and the
// optional package may be absent while the other is present.
constexpr auto PUBLICATION_CONTENT_FIELDS = std::tuple{
    field("publication", &PublicationContent::publication),
    field("textContent", &PublicationContent::text_content),
    field("textChapters", &PublicationContent::text_chapters),
    field("comicPages", &PublicationContent::comic_pages),
    field("comicVolumes", &PublicationContent::comic_volumes),
    field("progress", &PublicationContent::progress),
    field("epubPackage", &PublicationContent::epub_package),
    field("file", &PublicationContent::file),
};

// Differs from the stored position by having no updatedAt: the caller supplies the place, not the
// time.
constexpr auto SAVE_PROGRESS_INPUT_FIELDS = std::tuple{
    field("publicationId", &SaveProgressInput::publication_id),
    field("locatorJson", &SaveProgressInput::locator_json),
    field("progression", &SaveProgressInput::progression),
};

}  // namespace

BRELM_DEFINE_RECORD(ReadingProgress, READING_PROGRESS_FIELDS)
BRELM_DEFINE_RECORD(TxtChapterDto, TXT_CHAPTER_FIELDS)
BRELM_DEFINE_RECORD(ComicPageDto, COMIC_PAGE_FIELDS)
BRELM_DEFINE_RECORD(ComicVolumeDto, COMIC_VOLUME_FIELDS)
BRELM_DEFINE_RECORD(EpubSpineItemDto, EPUB_SPINE_ITEM_FIELDS)
BRELM_DEFINE_RECORD(EpubPackageSummary, EPUB_PACKAGE_SUMMARY_FIELDS)
BRELM_DEFINE_RECORD(PublicationContent, PUBLICATION_CONTENT_FIELDS)
BRELM_DEFINE_RECORD(SaveProgressInput, SAVE_PROGRESS_INPUT_FIELDS)

}  // namespace brelm
