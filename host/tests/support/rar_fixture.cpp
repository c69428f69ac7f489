/*
 * Builds RAR4 and RAR5 archives in memory and writes each to disk in one go. Each header's body is
 * assembled first and then passed to a helper that puts the checksum in front, because the
 * checksum covers the bytes after it. An archive is a signature, a main header, the entries and an
 * end header, with an entry's stored data directly behind its header and outside the header's
 * checksum. RAR4 uses fixed-width little-endian fields, RAR5 mostly variable-length integers.
 */
#include "support/rar_fixture.hpp"

#include <zlib.h>

#include "support/temp_dir.hpp"

namespace brelm::test {
namespace {

void rar_put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void rar_put32(std::string& s, std::uint32_t v) {
  rar_put16(s, v & 0xffff);
  rar_put16(s, v >> 16);
}
std::uint32_t crc32_of(std::string_view s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A RAR4 block: CRC16 (low half of the CRC32 of everything after it), then the rest.
std::string rar4_block(const std::string& after_crc) {
  std::string b;
  rar_put16(b, crc32_of(after_crc) & 0xffff);
  return b + after_crc;
}

// Writes seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC
// 02. The loop tests at the end so that 0 still produces one byte.
void put_vint(std::string& s, std::uint64_t v) {
  do {
    unsigned char byte = v & 0x7f;
    v >>= 7;
    if (v) byte |= 0x80;
    s.push_back(static_cast<char>(byte));
  } while (v);
}

// A RAR5 header: CRC32 of (size vint + body), size vint, body.
std::string rar5_header(const std::string& body) {
  // The size counts the body alone, but the checksum covers the size field as well.
  std::string sized;
  put_vint(sized, body.size());
  sized += body;
  std::string h;
  rar_put32(h, crc32_of(sized));
  return h + sized;
}

}  // namespace

void write_rar4(const std::filesystem::path& path, const std::vector<RarEntrySpec>& entries, bool solid) {
  // The length is given because the signature ends in a zero byte, which would otherwise be
  // dropped.
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string main;
  main.push_back(0x73);
  rar_put16(main, solid ? 0x0008 : 0x0000);
  // The header size includes the checksum added later: 2 + 1 + 2 + 2 and six reserved bytes make
  // 13.
  rar_put16(main, 13);
  rar_put16(main, 0);
  rar_put32(main, 0);
  out += rar4_block(main);
  bool first = true;
  for (const auto& e : entries) {
    std::string h;
    h.push_back(0x74);
    std::uint32_t flags = 0x8000;
    if (e.directory) flags |= 0x00e0;
    if (e.encrypted) flags |= 0x0004;
    // The first entry has no predecessor whose compression state it could continue, so it never
    // carries the solid flag.
    if (solid && !first) flags |= 0x0010;
    first = false;
    rar_put16(h, flags);
    // The fixed fields take 32 bytes, checksum included; a name of five bytes gives 37.
    rar_put16(h, static_cast<std::uint32_t>(32 + e.name.size()));
    rar_put32(h, static_cast<std::uint32_t>(e.data.size()));
    // Only the unpacked size can be forged. The packed size above stays true, so a reader can
    // still find the next block.
    rar_put32(h, static_cast<std::uint32_t>(e.declared_size.value_or(e.data.size())));
    h.push_back(3);  // Unix
    rar_put32(h, crc32_of(e.data));
    rar_put32(h, 0x5a210000);  // a DOS date in 2025
    h.push_back(20);
    h.push_back(0x30);  // stored
    rar_put16(h, static_cast<std::uint32_t>(e.name.size()));
    rar_put32(h, e.directory ? 040755 : e.symlink ? 0120777 : 0100644);
    h += e.name;
    out += rar4_block(h) + e.data;
  }
  std::string end;
  end.push_back(0x7b);
  rar_put16(end, 0x4000);
  rar_put16(end, 7);
  out += rar4_block(end);
  write_file(path, out);
}

void write_rar5(const std::filesystem::path& path, const std::vector<RarEntrySpec>& entries) {
  std::string out("Rar!\x1a\x07\x01\x00", 8);
  std::string main;
  put_vint(main, 1);  // main archive header
  put_vint(main, 0);  // header flags
  put_vint(main, 0);  // archive flags
  out += rar5_header(main);
  for (const auto& e : entries) {
    std::string body;
    put_vint(body, 2);                               // file header
    put_vint(body, 0x0002);         // data area present (empty for a folder)
    put_vint(body, e.data.size());  // data size
    // 0x0004 announces the checksum field written after the mode; flag and field must stay
    // together, or the fields behind it would be misread.
    put_vint(body, (e.directory ? 0x0001 : 0) | 0x0004);  // directory, CRC32 present
    put_vint(body, e.declared_size.value_or(e.data.size()));
    put_vint(body, e.directory ? 040755 : e.symlink ? 0120777 : 0100644);
    // This field is a fixed four bytes, not a variable-length integer.
    rar_put32(body, crc32_of(e.data));
    put_vint(body, 0);  // version 0, not solid, stored, smallest dictionary
    put_vint(body, 1);  // Unix
    put_vint(body, e.name.size());
    body += e.name;
    out += rar5_header(body) + (e.directory ? "" : e.data);
  }
  std::string end;
  put_vint(end, 5);
  put_vint(end, 0);
  put_vint(end, 0);
  out += rar5_header(end);
  write_file(path, out);
}

}  // namespace brelm::test
