// Kindle cover extraction. Every offset and length comes from the file, so all arithmetic is done in 64 bits and
// checked against the bytes actually held before anything is read from them.
#include "formats/kindle_file.hpp"

#include <array>
#include <system_error>

#include "formats/cover_pixels.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

constexpr std::size_t PDB_HEADER = 78;
// A cover, thumbnail or boundary value with all bits set counts as absent, so read_kindle_header
// skips it.
constexpr std::uint32_t NO_VALUE = 0xFFFFFFFFu;

// Reads four bytes, highest first, without a bounds check: the caller must already know that at +
// 4 lies within `d`. The unsigned char view keeps bytes of 0x80 and up from being sign-extended.
std::uint32_t be32(std::string_view d, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The size test must come first, because substr throws when `at` lies past the end.
bool starts_at(std::string_view d, std::size_t at, std::string_view magic) {
  return d.size() >= at + magic.size() && d.substr(at, magic.size()) == magic;
}

// A short read is an error, and reaching the end of the file is told apart from a device error.
// The stream may leave errno at 0, hence the EIO fallback.
LibraryResult<void> read_exact(std::ifstream& file, char* out, std::size_t n) {
  file.read(out, static_cast<std::streamsize>(n));
  if (static_cast<std::size_t>(file.gcount()) != n) {
    if (file.eof()) return LibraryError::io("failed to fill whole buffer");
    return LibraryError::io(std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  return {};
}

}  // namespace

std::optional<std::string> sniff_cover_image(std::string_view d) {
  if (starts_at(d, 0, "\xFF\xD8\xFF")) return "jpg";
  if (starts_at(d, 0, "\x89PNG\r\n\x1A\n")) return "png";
  if (starts_at(d, 0, "GIF8")) return "gif";
  if (d.size() >= 12 && starts_at(d, 0, "RIFF") && starts_at(d, 8, "WEBP")) return "webp";
  if (starts_at(d, 0, "BM")) return "bmp";
  // The length is explicit because the signature starts with a NUL: built from the bare literal,
  // the view would be empty and match any data.
  if (starts_at(d, 0, std::string_view("\x00\x00\x01\x00", 4))) return "ico";
  if (d.size() >= 8 && starts_at(d, 4, "ftyp")) {
    const std::size_t end = std::min<std::size_t>(d.size(), 64);
    // Looks at every four-byte word from byte 8 within the first 64 bytes, so the brand is also
    // found when it is not the first one listed.
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
      const auto word = d.substr(at, 4);
      if (word == "avif" || word == "avis") return "avif";
    }
  }
  return std::nullopt;
}

// Each size test covers the last byte of the field read after it: 112 for the four bytes at 108,
// 132 for the flag byte at 131.
LibraryResult<KindleHeaderInfo> read_kindle_header(std::string_view r) {
  const std::uint64_t m = r.size();
  if (m < 20 || r.substr(16, 4) != "MOBI") return LibraryError::invalid_archive("Kindle 文件缺少 MOBI 头");
  if (m < 24) return LibraryError::invalid_archive("Kindle MOBI 头长度无效");
  if (m < 40) return LibraryError::invalid_archive("Kindle MOBI 版本无效");
  if (m < 112) return LibraryError::invalid_archive("Kindle 资源起点无效");
  KindleHeaderInfo info;
  info.file_version = be32(r, 36);
  info.first_image_index = be32(r, 108);
  // Without the EXTH flag there is no block to walk, and the header is returned with neither cover
  // nor boundary.
  if (m < 132 || (static_cast<unsigned char>(r[131]) & 0x40) == 0) return info;

  const std::uint64_t header_length = be32(r, 20);
  const std::uint64_t block = 16 + header_length;
  // The first record follows the block's 12-byte head. With a header length of 232 the block
  // starts at 248 and p at 260. Checking p against m therefore also covers the "EXTH" mark and the
  // count at block + 8.
  std::uint64_t p = header_length + 28;
  if (p > m) return LibraryError::invalid_archive("Kindle EXTH 位置无效");
  if (r.substr(block, 4) != "EXTH") return LibraryError::invalid_archive("Kindle 文件缺少 EXTH 头");
  const std::uint32_t count = be32(r, block + 8);

  std::optional<std::uint32_t> cover, thumbnail;
  // The count is only an upper bound: each pass moves p on by at least 8 bytes or fails, so a huge
  // count ends at the end of the record.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p + 4 > m) return LibraryError::invalid_archive("Kindle EXTH 记录无效");
    if (p + 8 > m) return LibraryError::invalid_archive("Kindle EXTH 记录长度无效");
    const std::uint64_t length = be32(r, p + 4);
    // The length includes the record's own 8-byte type and length; a length of 0 would leave p
    // where it is.
    if (length < 8) return LibraryError::invalid_archive("Kindle EXTH 记录长度无效");
    const std::uint64_t next = p + length;
    if (next > m) return LibraryError::invalid_archive("Kindle EXTH 记录越界");
    // A value needs four bytes after those 8. Shorter records are stepped over, and when a type
    // repeats the last usable value wins.
    if (length >= 12) {
      const std::uint32_t type = be32(r, p);
      const std::uint32_t value = be32(r, p + 8);
      if (value != NO_VALUE) {
        if (type == 201) cover = value;
        if (type == 202) thumbnail = value;
        if (type == 121) info.kf8_boundary = value;
      }
    }
    p = next;
  }
  info.cover_offset = cover ? cover : thumbnail;
  return info;
}

LibraryResult<std::string> read_pdb_record(std::ifstream& file, const std::vector<std::uint64_t>& offsets,
                                           std::size_t index, std::uint64_t file_size, std::uint64_t limit) {
  if (index >= offsets.size()) return LibraryError::invalid_archive("Kindle 记录不存在");
  const std::uint64_t start = offsets[index];
  const std::uint64_t end = index + 1 < offsets.size() ? offsets[index + 1] : file_size;
  // Order matters: the subtraction is unsigned and would wrap if end came before start. The limit
  // is tested before the buffer is allocated. Two equal offsets give an empty record, not an
  // error.
  if (end < start || end > file_size || end - start > limit) {
    return LibraryError::archive_limit("Kindle 记录大小无效");
  }
  std::string data(static_cast<std::size_t>(end - start), '\0');
  // An earlier short read leaves the stream failed, and seekg would then fail too. This lets the
  // cover be read after a KF8 record that could not be.
  file.clear();
  file.seekg(static_cast<std::streamoff>(start));
  if (!file) return LibraryError::io("seek failed");
  if (auto r = read_exact(file, data.data(), data.size()); !r) return r.error();
  return data;
}

// Goes from the file header to the offset table, record 0, an optional KF8 header and then the
// image record. An empty result means there is no usable cover; an error means that the file could
// not be read or written, or that its structure is broken.
LibraryResult<std::optional<std::filesystem::path>> extract_kindle_cover(const std::filesystem::path& book_path,
                                                                         const std::filesystem::path& folder) {
  using Cover = std::optional<std::filesystem::path>;
  std::ifstream file(book_path, std::ios::binary);
  if (!file) return LibraryError::io(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(book_path, ec);
  if (ec) return LibraryError::io(ec);
  if (file_size < PDB_HEADER) return LibraryError::invalid_archive("Kindle 文件头不完整");

  std::array<char, PDB_HEADER> header{};
  if (auto r = read_exact(file, header.data(), header.size()); !r) return r.error();
  const std::string_view h(header.data(), header.size());
  if (h.substr(60, 8) != "BOOKMOBI") return LibraryError::invalid_archive("Kindle 文件缺少 BOOKMOBI 标识");
  // The record count is the last two header bytes, high byte first: 0x01 0x2C gives 300.
  const std::size_t n = (static_cast<unsigned char>(h[76]) << 8) | static_cast<unsigned char>(h[77]);
  if (n == 0) return Cover();

  // The table follows the header directly, so the stream is already in place. Each entry takes 8
  // bytes, of which only the first four, the offset, are used.
  std::string table(8 * n, '\0');
  if (auto r = read_exact(file, table.data(), table.size()); !r) return r.error();
  std::vector<std::uint64_t> offsets;
  offsets.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (8 * i + 4 > table.size()) return LibraryError::invalid_archive("Kindle 记录表无效");
    offsets.push_back(be32(table, 8 * i));
  }

  auto record0 = read_pdb_record(file, offsets, 0, file_size, KINDLE_HEADER_RECORD_LIMIT);
  if (!record0) return record0.error();
  auto info = read_kindle_header(*record0);
  if (!info) return info.error();
  std::optional<std::uint32_t> cover_offset = info->cover_offset;

  // A combined file carries a second, KF8 header whose cover offset wins; a damaged one is simply not used.
  if (info->file_version < 8 && info->kf8_boundary && *info->kf8_boundary < n) {
    auto kf8 = read_pdb_record(file, offsets, *info->kf8_boundary, file_size, KINDLE_HEADER_RECORD_LIMIT);
    if (kf8) {
      // Only the cover offset is taken from the KF8 header; the first image index stays that of
      // record 0.
      if (auto kf8_info = read_kindle_header(*kf8); kf8_info && kf8_info->cover_offset) {
        cover_offset = kf8_info->cover_offset;
      }
    }
  }
  if (!cover_offset) return Cover();

  // The offset counts from the first image record: offset 5 with first image 100 means record 105.
  // Added in 32 bits, large values could wrap round to a low, valid-looking record.
  const std::uint64_t index = std::uint64_t{*cover_offset} + info->first_image_index;
  if (index > 0xFFFFFFFFu || index >= n) return LibraryError::invalid_archive("Kindle 封面记录越界");
  auto image = read_pdb_record(file, offsets, static_cast<std::size_t>(index), file_size, KINDLE_COVER_RECORD_LIMIT);
  if (!image) return image.error();
  const auto type = sniff_cover_image(*image);
  // A cover past the pixel bound is no cover: the windows would decode it whole.
  if (!type || !cover_within_pixel_bound(*image)) return Cover();

  // Publications with the same content share the folder: replace the cover whole, never truncate it in place.
  const auto target = folder / ("cover." + *type);
  if (auto r = write_file_atomic(target, *image); !r) return r.error();
  return Cover(target);
}

}  // namespace brelm
