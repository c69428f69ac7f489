// Archives written by the tests: ZIP files made with libarchive's writer from a list of entries, and byte patches
// that forge what a hostile archive carries (understated sizes, names without the UTF-8 flag).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelm::test {

struct ZipEntrySpec {
  std::string name;
  std::string data;
  enum class Kind { File, Directory, Symlink } kind = Kind::File;
  bool deflate = true;
  std::string link_target;  // for Symlink
};

// Writes the entries in order as a ZIP file at `path`; with a passphrase, every entry is encrypted (ZipCrypto).
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries,
               const std::string& passphrase = {});

// Sets the uncompressed size that the central directory (and the local header, where it records one) declares for
// the entry `name`. Returns false when the entry is not found.
bool forge_declared_size(const std::filesystem::path& zip, const std::string& name, std::uint32_t size);

// Clears the UTF-8 name flag of every entry, so readers decode the names' bytes as code page 437.
void clear_utf8_flags(const std::filesystem::path& zip);

}  // namespace brelm::test
