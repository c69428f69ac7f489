// ZIP fixtures for the archive, EPUB and comic tests, written with libarchive and patched byte by byte.
#include "support/archive_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <stdexcept>
#include <string_view>

#include "support/temp_dir.hpp"

namespace brelm::test {
namespace {

// Lets ARCHIVE_OK and ARCHIVE_WARN pass and throws on the lower codes, ARCHIVE_FAILED and
// ARCHIVE_FATAL. The fallback text is needed because libarchive may have no message, and a null
// pointer cannot become the exception's string.
void check(struct archive* a, int rc) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "archive");
}

// Builds the value from the highest byte down, so 78 56 34 12 gives 0x12345678. The cast to
// unsigned char keeps bytes above 0x7F from being sign-extended into the higher bits.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
  return v;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries,
               const std::string& passphrase) {
  struct archive* a = archive_write_new();
  check(a, archive_write_set_format_zip(a));
  if (!passphrase.empty()) {
    check(a, archive_write_set_options(a, "zip:encryption=zipcrypt"));
    check(a, archive_write_set_passphrase(a, passphrase.c_str()));
  }
  check(a, archive_write_open_filename(a, path.c_str()));
  for (const auto& spec : entries) {
    // The method is chosen before the header is written, because the ZIP header records it; it can
    // differ from entry to entry.
    check(a, spec.deflate ? archive_write_zip_set_compression_deflate(a) : archive_write_zip_set_compression_store(a));
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, spec.name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (spec.kind) {
      case ZipEntrySpec::Kind::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(spec.data.size()));
        break;
      case ZipEntrySpec::Kind::Directory:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case ZipEntrySpec::Kind::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, spec.link_target.c_str());
        break;
    }
    check(a, archive_write_header(a, e));
    if (spec.kind == ZipEntrySpec::Kind::File && !spec.data.empty()) {
      // A negative result is turned into ARCHIVE_FATAL so that check() throws with the library's
      // own message.
      if (archive_write_data(a, spec.data.data(), spec.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
    archive_entry_free(e);
  }
  check(a, archive_write_close(a));
  archive_write_free(a);
}

bool forge_declared_size(const std::filesystem::path& zip, const std::string& name, std::uint32_t size) {
  std::string bytes = read_file(zip);
  bool found = false;
  // Tries each offset for a central directory record, whose fixed part is 46 bytes: the
  // uncompressed size is at 24, the name length at 28, the local header's offset at 42 and the
  // name itself at 46.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x01\x02") != 0) continue;
    const std::uint16_t name_len = le16(bytes, at + 28);
    // Both tests are needed: the lengths must agree as well as the bytes, so "a.jpg" does not
    // match an entry named "a.jpg2".
    if (bytes.compare(at + 46, name_len, name) != 0 || name_len != name.size()) continue;
    put32(bytes, at + 24, size);
    const std::uint32_t local = le32(bytes, at + 42);
    // A zero here can mean that the sizes follow the data in a data descriptor, so the field is
    // left at zero and only the central directory is changed.
    if (le32(bytes, local + 22) != 0) put32(bytes, local + 22, size);
    found = true;
  }
  write_file(zip, bytes);
  return found;
}

void clear_utf8_flags(const std::filesystem::path& zip) {
  std::string bytes = read_file(zip);
  for (std::size_t at = 0; at + 30 <= bytes.size(); ++at) {
    // The UTF-8 flag is bit 11 (0x0800) of a little-endian 16-bit field, so it is bit 0x08 of the
    // second byte. The field starts at offset 6 in a local header and at 8 in a central record,
    // hence 7 and 9.
    if (bytes.compare(at, 4, "PK\x03\x04") == 0) bytes[at + 7] = static_cast<char>(bytes[at + 7] & ~0x08);
    if (bytes.compare(at, 4, "PK\x01\x02") == 0) bytes[at + 9] = static_cast<char>(bytes[at + 9] & ~0x08);
  }
  write_file(zip, bytes);
}

}  // namespace brelm::test
