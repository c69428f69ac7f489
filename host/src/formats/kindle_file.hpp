// The Kindle file reader (MOBI, AZW, AZW3): just enough of the Palm database, the MOBI header of record 0, its EXTH
// block and, in a combined file, the KF8 header record, to find the cover image record and copy it into a
// publication's folder. Also the image-type test by first bytes that covers of every origin use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr std::uint64_t KINDLE_HEADER_RECORD_LIMIT = 4 * 1024 * 1024;
inline constexpr std::uint64_t KINDLE_COVER_RECORD_LIMIT = 24 * 1024 * 1024;

struct KindleHeaderInfo {
  std::optional<std::uint32_t> kf8_boundary;  // EXTH 121: the record holding the KF8 header in a combined file
  std::optional<std::uint32_t> cover_offset;  // EXTH 201, else 202: index among the image records
  std::uint32_t file_version = 0;             // 8 for a KF8 book
  std::uint32_t first_image_index = 0;
  friend bool operator==(const KindleHeaderInfo&, const KindleHeaderInfo&) = default;
};

// Writes the cover record into `folder` as "cover." + its sniffed type and returns that path; none when the book
// names no cover or its cover record is no known image.
LibraryResult<std::optional<std::filesystem::path>> extract_kindle_cover(const std::filesystem::path& book_path,
                                                                         const std::filesystem::path& folder);

// The data of record `index`: from its offset to the next record's offset, or to `file_size` for the last record.
LibraryResult<std::string> read_pdb_record(std::ifstream& file, const std::vector<std::uint64_t>& offsets,
                                           std::size_t index, std::uint64_t file_size, std::uint64_t limit);

// The MOBI header of a record 0 or KF8 header record.
LibraryResult<KindleHeaderInfo> read_kindle_header(std::string_view record);

// "jpg", "png", "gif", "webp", "bmp", "ico" or "avif" by the data's first bytes, or none.
std::optional<std::string> sniff_cover_image(std::string_view data);

}  // namespace brelm
