// The one way the host reads ZIP and RAR archives (EPUB packages, FB2 zips, comic archives, comic volume packages), on
// libarchive. Archives come from outside and lie: every read is capped at the smaller of the entry's recorded size and
// the caller's limit plus one byte, the bytes actually read are counted against a total, the entry count is checked
// before entries are opened, link entries are never read, and `is_safe_entry_path` is the rule for any entry name
// that is joined onto a folder. Entry names are UTF-8 (the process runs with a UTF-8 LC_CTYPE).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

enum class ArchiveFormat {
  Zip,  // stored, deflate, bzip2, lzma, xz, zstd entries; read from the central directory
  Rar,  // RAR4 (not solid) and RAR5
};

inline constexpr std::uint64_t ARCHIVE_MAX_ENTRIES = 20000;
inline constexpr std::uint64_t ARCHIVE_MAX_TOTAL_BYTES = 2ull * 1024 * 1024 * 1024;

struct ArchiveLimits {
  // More entries than this fail with `too_many_entries`: for ZIP from the end-of-central-directory record before the
  // archive is opened, for every format as headers are read.
  std::uint64_t max_entries = ARCHIVE_MAX_ENTRIES;
  LibraryError too_many_entries = LibraryError::archive_limit("条目数超过 " + std::to_string(ARCHIVE_MAX_ENTRIES));
  // Bytes actually read from all entries of this reader together.
  std::uint64_t max_total_bytes = ARCHIVE_MAX_TOTAL_BYTES;
  LibraryError total_too_large = LibraryError::archive_limit("解压后内容超过 2GB");
  // When set, `next_entry` fails with it on an entry whose name (trailing slashes removed) fails `is_safe_entry_path`
  // or that is a link. Readers that only look entries up by name (EPUB) leave it unset.
  std::optional<LibraryError> unsafe_entry;
};

struct ArchiveEntry {
  std::string name;  // UTF-8 with "/" separators; ZIP names without the UTF-8 flag are decoded as CP437
  bool is_directory = false;
  bool is_link = false;                        // symbolic link (Unix mode 0xA000) or hard link: never read
  bool is_encrypted = false;                   // as far as the format tells before data is read
  std::optional<std::uint64_t> declared_size;  // uncompressed size as the header records it
};

// Receives an entry's data in order, in chunks of at most 64 KiB. A failure stops the read and is returned.
using ArchiveSink = std::function<LibraryResult<void>(std::string_view chunk)>;

class ArchiveReader {
 public:
  // Opens the file (`Io`) and the archive in it (`Zip` with libarchive's text), reading through an 8 KiB buffer.
  static LibraryResult<ArchiveReader> open(const std::filesystem::path& file, ArchiveFormat format,
                                           ArchiveLimits limits = {});
  // A RAR set split into volumes, read as one archive: `volumes` in order, the first part first.
  static LibraryResult<ArchiveReader> open_volumes(const std::vector<std::filesystem::path>& volumes,
                                                   ArchiveFormat format, ArchiveLimits limits = {});
  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  // The next entry header in archive order, or none at the end of the archive. `Zip` on a damaged header.
  LibraryResult<std::optional<ArchiveEntry>> next_entry();
  // Moves forward to the entry named exactly `name` (byte for byte); none when no later entry has that name (the
  // reader is then at the end). Entries before the current position are not seen: reopen to look up another name.
  LibraryResult<std::optional<ArchiveEntry>> find_entry(std::string_view name);

  // Streams the current entry's data into `sink`: at most min(recorded size, limit) bytes. One byte more, which is
  // also what a header that understates its size gives, fails with `too_large` before that chunk reaches the sink.
  // Directories give no data; a link fails with `Zip`. Read errors (damaged data, a wrong checksum, an encrypted
  // entry) are `Zip`. Returns the number of bytes given to the sink.
  LibraryResult<std::uint64_t> read_data(const ArchiveSink& sink, std::uint64_t limit, const LibraryError& too_large);
  // The same, collected into one buffer.
  LibraryResult<std::string> read_data(std::uint64_t limit, const LibraryError& too_large);

  // Headers read so far, and bytes read from all entries so far.
  std::uint64_t entries_read() const;
  std::uint64_t total_bytes_read() const;

 private:
  struct State;
  explicit ArchiveReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The `Zip` detail of a named entry that the archive does not hold.
inline constexpr std::string_view ARCHIVE_ENTRY_NOT_FOUND = "entry not found in archive";

// Reads one named entry whole: the file opened, the entry found by its exact name (missing: `Zip` with
// ARCHIVE_ENTRY_NOT_FOUND), its data capped as `read_data`.
LibraryResult<std::string> read_archive_entry(const std::filesystem::path& file, ArchiveFormat format,
                                              std::string_view name, std::uint64_t limit,
                                              const LibraryError& too_large);

// True when a relative name from an archive or a manifest may be joined onto a folder: not empty, no colon, every
// "/"- or "\"-separated piece non-empty, not "." or "..", not ending in a space or a dot, and not a Windows device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before its first dot. Packages stay valid on every system this way.
bool is_safe_entry_path(std::string_view name);

}  // namespace brelm
