// The spine of an EPUB's package document as the reader page will find it, for the page's first screen: the host
// hands it over with the book's content record, so the page knows the first chapter's archive member before it has
// read the package itself. It is read the way the page's EPUB reader reads it (the first "spine" element's
// "itemref" elements in order, each resolved through the manifest item its idref names, a later item of an id
// replacing an earlier one) and bounded, so the answer stays small whatever the book holds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/library_error.hpp"
#include "core/records/content_records.hpp"
#include "platform/xml_reader.hpp"

namespace brelm {

// A spine past either bound gets no summary: the page then reads the package itself, as it does for any book.
inline constexpr std::size_t EPUB_SUMMARY_MAX_SPINE_ITEMS = 10'000;
inline constexpr std::size_t EPUB_SUMMARY_MAX_TEXT_BYTES = 2'048;  // each idref, href and media type

// The spine items of a package document; none when it has no "spine" element or passes a bound.
std::optional<std::vector<EpubSpineItemDto>> epub_spine_items(const XmlElement& package_document);

// The package path and spine of the EPUB at `epub` (its `file` left for the caller, who knows the file it read);
// none when the package has no spine or passes a bound, the package reader's error when it cannot be read.
LibraryResult<std::optional<EpubPackageSummary>> read_epub_package_summary(const std::filesystem::path& epub);

}  // namespace brelm
