/*
 * Streams uncompressed ZIP entries to a descriptor and keeps one small record per entry for the
 * directory at the end. Each entry goes through begin_entry, write as often as needed, then
 * end_entry; finish comes last, with no entry open. position_ counts the bytes written and
 * supplies the entry offsets, so nothing else may write to the descriptor meanwhile.
 */
#include "formats/stored_zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>

#include "platform/files.hpp"

namespace brelm {
namespace {

// 1980-01-01 00:00:00 in MS-DOS form; version 2.0 made on Unix, a regular file with mode 644.
constexpr std::uint16_t DOS_TIME = 0;
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0, which gives 0x0021.
constexpr std::uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t VERSION_MADE_BY = (3 << 8) | 20;
constexpr std::uint16_t VERSION_NEEDED = 10;
constexpr std::uint32_t EXTERNAL_ATTRIBUTES = 0100644u << 16;
// Without ZIP64 records every offset and size must stay below 4 GiB; a package holds at most 2 GiB of pages.
constexpr std::uint64_t MAX_OFFSET = std::numeric_limits<std::uint32_t>::max();

// Low byte first whatever the host's byte order: 0x04034b50 through le32 comes out as 50 4B 03 04.
void le16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xffff);
  le16(s, v >> 16);
}

LibraryError io_error() { return LibraryError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

LibraryResult<void> StoredZipWriter::put(std::string_view bytes) {
  if (const int error = write_all(fd_, bytes); error != 0)
    return LibraryError::io(std::error_code(error, std::generic_category()));
  position_ += bytes.size();
  return {};
}

LibraryResult<void> StoredZipWriter::begin_entry(std::string_view name, std::uint64_t size) {
  if (in_entry_) return LibraryError::zip("entry still open");
  // The first test keeps the sum from wrapping; 30 is the fixed part of a local header, and the
  // name's length has a 16-bit field.
  if (size > MAX_OFFSET || position_ + size + 30 + name.size() > MAX_OFFSET || name.size() > 0xffff)
    return LibraryError::zip("archive too large");
  entries_.push_back(Entry{std::string(name), 0, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(position_)});
  std::string h;
  le32(h, 0x04034b50);
  le16(h, VERSION_NEEDED);
  le16(h, 0);  // flags
  le16(h, 0);  // stored
  le16(h, DOS_TIME);
  le16(h, DOS_DATE);
  le32(h, 0);  // CRC, patched by end_entry
  le32(h, static_cast<std::uint32_t>(size));
  le32(h, static_cast<std::uint32_t>(size));
  le16(h, static_cast<std::uint32_t>(name.size()));
  le16(h, 0);  // no extra field
  h += name;
  in_entry_ = true;
  written_in_entry_ = 0;
  return put(h);
}

LibraryResult<void> StoredZipWriter::write(std::string_view bytes) {
  if (!in_entry_) return LibraryError::zip("no open entry");
  Entry& e = entries_.back();
  if (written_in_entry_ + bytes.size() > e.size) return LibraryError::zip("entry longer than declared");
  // Continues from the previous call's CRC, starting at 0, so the way the data is cut into pieces
  // does not matter. The check above keeps the length within uInt.
  e.crc = static_cast<std::uint32_t>(
      ::crc32(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  written_in_entry_ += bytes.size();
  return put(bytes);
}

LibraryResult<void> StoredZipWriter::end_entry() {
  if (!in_entry_) return LibraryError::zip("no open entry");
  in_entry_ = false;
  const Entry& e = entries_.back();
  if (written_in_entry_ != e.size) return LibraryError::zip("entry shorter than declared");
  std::string crc;
  le32(crc, e.crc);
  // The CRC field lies 14 bytes into the local header (4 + 5 * 2). pwrite leaves the file position
  // at the end, where the next put must continue.
  if (::pwrite(fd_, crc.data(), 4, static_cast<off_t>(e.offset) + 14) != 4) return io_error();
  return {};
}

LibraryResult<void> StoredZipWriter::finish() {
  if (in_entry_) return LibraryError::zip("entry still open");
  std::uint64_t directory_start = position_;
  std::string d;
  for (const auto& e : entries_) {
    le32(d, 0x02014b50);
    le16(d, VERSION_MADE_BY);
    le16(d, VERSION_NEEDED);
    le16(d, 0);
    le16(d, 0);
    le16(d, DOS_TIME);
    le16(d, DOS_DATE);
    le32(d, e.crc);
    le32(d, e.size);
    le32(d, e.size);
    le16(d, static_cast<std::uint32_t>(e.name.size()));
    le16(d, 0);  // extra
    le16(d, 0);  // comment
    le16(d, 0);  // disk
    le16(d, 0);  // internal attributes
    le32(d, EXTERNAL_ATTRIBUTES);
    le32(d, e.offset);
    d += e.name;
  }
  // 22 is the length of the end record, whose entry counts have 16 bits.
  if (directory_start + d.size() + 22 > MAX_OFFSET || entries_.size() > 0xffff)
    return LibraryError::zip("archive too large");
  le32(d, 0x06054b50);
  le16(d, 0);
  le16(d, 0);
  le16(d, static_cast<std::uint32_t>(entries_.size()));
  le16(d, static_cast<std::uint32_t>(entries_.size()));
  le32(d, static_cast<std::uint32_t>(d.size() - 0));  // patched below once the directory's own size is known
  le32(d, static_cast<std::uint32_t>(directory_start));
  le16(d, 0);  // no comment
  // The directory size excludes the 22-byte end record.
  std::uint32_t directory_size = static_cast<std::uint32_t>(d.size() - 22);
  std::string size;
  le32(size, directory_size);
  // The size field starts at byte 12 of the end record (4 + 4 * 2).
  d.replace(d.size() - 22 + 12, 4, size);
  return put(d);
}

}  // namespace brelm
