// The EPUB package reader: the container ("META-INF/container.xml"), the package document it names, the title and
// creator the book import records, and the cover image copied into a publication's folder. `extract_embedded_cover`
// is the one entry point for embedded covers of every book format (Kindle formats go to the Kindle file reader).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "platform/xml_reader.hpp"

namespace brelm {

inline constexpr std::uint64_t EPUB_XML_LIMIT = 4 * 1024 * 1024;
inline constexpr std::uint64_t EPUB_COVER_LIMIT = 24 * 1024 * 1024;

// The entry named exactly `entry_name`, read whole as UTF-8 text: missing `Zip`; above 4 MiB (recorded or actual)
// `ArchiveLimit`("XML 元数据过大"); a read error or text that is not UTF-8 `Io`.
LibraryResult<std::string> read_archive_xml(const std::filesystem::path& epub, std::string_view entry_name);

struct EpubPackage {
  std::string path;     // entry name of the package document, as the container gives it
  XmlElement document;  // its root element
};

// Container, first "rootfile" and its "full-path", then the package document parsed. A document that is not
// well-formed or has a document type declaration: `InvalidArchive` with the XML reader's message.
LibraryResult<EpubPackage> read_epub_package(const std::filesystem::path& epub);

struct EpubMetadata {
  std::string title;   // first "title" text, trimmed; "未命名 EPUB" when there is none
  std::string author;  // first "creator" text, trimmed; empty when there is none
  friend bool operator==(const EpubMetadata&, const EpubMetadata&) = default;
};

EpubMetadata epub_metadata_of(const XmlElement& package_document);
LibraryResult<EpubMetadata> read_epub_metadata(const std::filesystem::path& epub);

// The cover's href in the package document's manifest (meta cover id, "cover-image" property, then the
// image-with-"cover"-in-its-name fallback), or none.
std::optional<std::string> find_epub_cover_href(const XmlElement& package_document);

// The archive entry name of `href` relative to the package document: "\" read as "/", "." dropped, ".." climbing
// (never above the root). A rooted href or a drive prefix: `InvalidArchive`("EPUB 封面路径无效").
LibraryResult<std::string> resolve_epub_href(std::string_view package_path, std::string_view href);

// "jpg" (for jpg and jpeg), "png" or "webp" from the last path component's extension, in any letter case.
std::optional<std::string> cover_extension_from_name(std::string_view name);

// Copies the EPUB's cover into `folder` as "cover." + extension and returns its path; none when it names none.
LibraryResult<std::optional<std::filesystem::path>> extract_epub_cover(const std::filesystem::path& book_path,
                                                                       const std::filesystem::path& folder);

// By format code: "EPUB", the Kindle formats "MOBI", "AZW3" and "AZW"; any other format has no cover (file unread).
LibraryResult<std::optional<std::filesystem::path>> extract_embedded_cover(std::string_view format,
                                                                           const std::filesystem::path& book_path,
                                                                           const std::filesystem::path& folder);

}  // namespace brelm
