// The checks of a downloaded file, in the order the formats are told apart: ZIP packages, then PDF, Mobipocket and
// text by their first 4 KiB.
#include "online/download_validation.hpp"

#include <fstream>

#include "core/utf8.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "platform/archive_reader.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

constexpr std::size_t HEADER_BYTES = 4'096;
constexpr std::uint64_t ENTRY_MAX_BYTES = 268'435'456ull;  // 256 MiB, the library's per-entry limit
constexpr std::uint64_t SMALL_ENTRY_MAX = 1'048'576;       // mimetype and encryption.xml are far smaller

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

LibraryResult<std::string> read_header(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return LibraryError::io("cannot open the staged file");
  std::string header(HEADER_BYTES, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  if (in.bad()) return LibraryError::io("cannot read the staged file");
  header.resize(static_cast<std::size_t>(in.gcount()));
  return header;
}

// The library's archive limits: entry count, every file entry's size, then their sum. What the headers declare is
// checked first, so a declared bomb is refused unread; then every entry is inflated into nothing and its actual bytes
// counted as they come, because a header may understate its size: an entry that inflates past what it declares, or
// past 256 MiB, is refused at that byte, and the reader's running total holds the 2 GiB sum. Memory stays one chunk.
LibraryResult<void> check_archive_limits(const std::filesystem::path& file) {
  auto reader = ArchiveReader::open(file, ArchiveFormat::Zip);
  if (!reader) return reader.error();
  const auto entry_too_large = LibraryError::archive_limit("单个归档条目超过 256MB");
  const auto understated = LibraryError::archive_limit("归档条目解压后超过其记录的大小");
  const ArchiveSink discard = [](std::string_view) -> LibraryResult<void> { return {}; };
  std::uint64_t total = 0;
  for (;;) {
    auto entry = reader->next_entry();
    if (!entry) return entry.error();
    if (!*entry) break;
    const auto& e = **entry;
    if (ends_with(e.name, "/") || ends_with(e.name, "\\")) continue;
    const std::uint64_t size = e.declared_size.value_or(0);
    if (size > ENTRY_MAX_BYTES) return entry_too_large;
    total += size;
    if (total > ARCHIVE_MAX_TOTAL_BYTES) return LibraryError::archive_limit("解压后内容超过 2GB");
    if (e.is_link) continue;  // never read; the library refuses links itself
    const bool declared = e.declared_size.has_value();
    auto read = reader->read_data(discard, ENTRY_MAX_BYTES, declared ? understated : entry_too_large);
    if (!read) return read.error();
  }
  return {};
}

std::optional<std::string> read_small_entry(const std::filesystem::path& file, std::string_view name) {
  auto data = read_archive_entry(file, ArchiveFormat::Zip, name, SMALL_ENTRY_MAX,
                                 LibraryError::archive_limit("entry too large"));
  if (!data) return std::nullopt;
  return std::move(*data);
}

bool has_fb2_entry(const std::filesystem::path& file) {
  auto reader = ArchiveReader::open(file, ArchiveFormat::Zip);
  if (!reader) return false;
  for (;;) {
    auto entry = reader->next_entry();
    if (!entry || !*entry) return false;
    if (ends_with(lower_ascii((*entry)->name), ".fb2")) return true;
  }
}

LibraryResult<std::string> detect_zip(const std::filesystem::path& file, std::string_view remote_name) {
  if (auto limits = check_archive_limits(file); !limits) return limits.error();
  if (auto mimetype = read_small_entry(file, "mimetype");
      mimetype && is_valid_utf8(*mimetype) && trim_unicode_space(*mimetype) == "application/epub+zip") {
    if (auto encryption = read_small_entry(file, "META-INF/encryption.xml");
        encryption && names_drm_scheme(*encryption))
      return source_error(ONLINE_SOURCE_DRM_UNSUPPORTED);
    return std::string("EPUB");
  }
  if (book_format_from_file_name(remote_name) == std::optional<std::string>("FB2") && has_fb2_entry(file))
    return std::string("FB2");
  return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);
}

LibraryResult<std::string> detect_by_header(const std::string& header, std::string_view remote_name) {
  if (header.size() >= 5 && header.compare(0, 5, "%PDF-") == 0) return std::string("PDF");
  if (header.size() > 68 && header.compare(60, 8, "BOOKMOBI") == 0) {
    // A Mobipocket file under another book format's name is reported as MOBI, and so refused as a mismatch below:
    // the name promised something the bytes are not.
    auto named = book_format_from_file_name(remote_name);
    if (named == "AZW" || named == "AZW3") return *named;
    return std::string("MOBI");
  }
  const std::string text = lower_ascii(header);
  if (text.find("<fictionbook") != std::string::npos) return std::string("FB2");
  if (header.find('\0') != std::string::npos) return source_error(ONLINE_SOURCE_FORMAT_UNSUPPORTED);
  if (text.find("<html") != std::string::npos) return source_error(ONLINE_SOURCE_FORMAT_UNSUPPORTED);
  return std::string("TXT");
}

}  // namespace

bool names_drm_scheme(std::string_view encryption_xml) {
  const std::string text = lower_ascii(encryption_xml);
  static constexpr std::string_view SCHEMES[] = {
      "readium.org/2014/01/lcp",       // Readium LCP namespace, without its scheme
      "adobe.com/adept",               // Adobe ADEPT, without scheme and first host label
      "xmlenc#aes",                    // XML Encryption 1.0 AES block ciphers (aes128-cbc, ...)
  };
  for (auto scheme : SCHEMES) {
    if (text.find(scheme) != std::string::npos) return true;
  }
  return false;
}

std::string extension_for_format(std::string_view format, std::string_view remote_name) {
  if (format == "PDF") return "pdf";
  if (format == "AZW") return "azw";
  if (format == "EPUB") return "epub";
  if (format == "MOBI") return "mobi";
  if (format == "AZW3") return "azw3";
  if (format == "FB2") {
    const std::string lower = lower_ascii(remote_name);
    if (ends_with(lower, ".fb2.zip")) return "fb2.zip";
    if (ends_with(lower, ".fbz")) return "fbz";
    return "fb2";
  }
  return "txt";
}

LibraryResult<ValidatedFile> inspect_downloaded_file(const std::filesystem::path& file, std::string_view remote_name) {
  auto header = read_header(file);
  if (!header) return header.error();
  const bool zip = header->size() >= 4 && header->compare(0, 4, "PK\x03\x04", 4) == 0;
  auto detected = zip ? detect_zip(file, remote_name) : detect_by_header(*header, remote_name);
  if (!detected) return detected.error();
  const auto expected = book_format_from_file_name(remote_name);
  const bool accepted = !expected || *expected == *detected ||
                        ((*expected == "AZW3" || *expected == "AZW") && *detected == "MOBI");
  if (!accepted) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  auto hash = sha256_file_hex(file);
  if (!hash) return hash.error();
  return ValidatedFile{std::move(*detected), std::move(*hash)};
}

}  // namespace brelm
