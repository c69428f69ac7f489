// libarchive behind the capped, counted reads of archive_reader.hpp, the ZIP entry-count check made from the
// end-of-central-directory record before libarchive reads the central directory, and the safe entry-name rule.
#include "platform/archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

namespace brelm {
namespace {

// Walks an archive forward, one entry at a time, and unpacks the current entry in pieces under
// limits on entry count, entry size and total size. A reader comes from open or open_volumes;
// next_entry or find_entry then makes an entry current, and read_data may be called once for it
// before moving on. All of this shares one State, which holds the libarchive handle, the limits
// and the running counts. Limits are enforced on what is actually read, with headers used only to
// refuse sooner. Failures return as errors, and the end of the archive is an empty optional.
constexpr std::size_t READ_BUFFER = 8192;
// The most that read_data asks for in one step, and so the largest piece a sink receives.
constexpr std::size_t CHUNK = 64 * 1024;

// libarchive may have no message set, and a null pointer must not reach std::string.
std::string archive_text(struct archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "archive read error";
}

// Invalid UTF-8 sequences become U+FFFD, so a name is always text.
std::string to_utf8_replacing(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // The smallest code point allowed for each length, indexed by length. The bytes C0 AF have
      // the right shape but give 0x2F, a slash, below the 0x80 needed for two bytes, so they are
      // replaced. Surrogates and values above 0x10FFFF go the same way.
      static constexpr std::uint32_t MIN_FOR_LEN[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= MIN_FOR_LEN[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so that valid text right after a broken lead byte is kept.
      ++i;
    }
  }
  return out;
}

// Reads n bytes, at most 8, as a little-endian number: 34 12 gives 0x1234.
std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

// Loops because pread may return fewer bytes than asked; end of file before n bytes is a failure.
// pread leaves the file position alone, so libarchive later still starts at the beginning of the
// same descriptor.
bool pread_exact(int fd, unsigned char* out, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The entry count the ZIP's end-of-central-directory record (or its ZIP64 form) declares; none when no record is
// found, which libarchive then reports as a damaged archive.
std::optional<std::uint64_t> zip_declared_entry_count(int fd, std::uint64_t file_size) {
  constexpr std::size_t EOCD = 22;
  // The record is 22 bytes, followed by a comment of up to 65535, so it must begin within the last
  // 65557 bytes.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, EOCD + 0xFFFF));
  if (tail < EOCD) return std::nullopt;
  std::vector<unsigned char> buf(tail);
  if (!pread_exact(fd, buf.data(), tail, file_size - tail)) return std::nullopt;
  // Searches from the end backwards, so the last signature in the file is the one used. The first
  // position tried is tail - 22, where a record without a comment sits, and the last is 0.
  for (std::size_t at = tail - EOCD + 1; at-- > 0;) {
    const unsigned char* r = buf.data() + at;
    if (!(r[0] == 'P' && r[1] == 'K' && r[2] == 5 && r[3] == 6)) continue;
    // The record holds two counts, for this disk and for the whole archive; the larger is taken so
    // that a low value in one cannot hide a high one in the other.
    const std::uint64_t count = std::max(le(r + 8, 2), le(r + 10, 2));
    // 0xFFFF means that the real count is in the ZIP64 record. If that record cannot be reached,
    // the 65535 itself is returned.
    if (count != 0xFFFF) return count;
    // ZIP64: the locator sits right before the record and points at the ZIP64 end record.
    const std::uint64_t record_at = file_size - tail + at;
    if (record_at < 20) return count;
    std::array<unsigned char, 20> loc{};
    if (!pread_exact(fd, loc.data(), loc.size(), record_at - 20) ||
        !(loc[0] == 'P' && loc[1] == 'K' && loc[2] == 6 && loc[3] == 7)) {
      return count;
    }
    std::array<unsigned char, 56> z64{};
    if (!pread_exact(fd, z64.data(), z64.size(), le(loc.data() + 8, 8)) ||
        !(z64[0] == 'P' && z64[1] == 'K' && z64[2] == 6 && z64[3] == 6)) {
      return count;
    }
    return std::max(le(z64.data() + 24, 8), le(z64.data() + 32, 8));
  }
  return std::nullopt;
}

}  // namespace

// Owned by exactly one reader through a unique_ptr. A moved-from reader has no state, so its
// methods must not be called.
struct ArchiveReader::State {
  int fd = -1;
  struct archive* a = nullptr;
  ArchiveLimits limits;
  // Set while an entry can be read; empty before the first header, after the end and after an
  // error.
  std::optional<ArchiveEntry> current;
  bool data_started = false;
  std::uint64_t entries = 0;
  // Unpacked bytes over all entries read so far, not just the current one.
  std::uint64_t total = 0;

  // The archive is freed before the descriptor it reads from is closed. As this runs on early
  // returns too, the open functions need no cleanup of their own. The descriptor stays -1 for a
  // multi-volume archive.
  ~State() {
    if (a) archive_read_free(a);
    if (fd >= 0) ::close(fd);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, because destroying or moving the unique_ptr needs the
// complete State.
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

LibraryResult<ArchiveReader> ArchiveReader::open(const std::filesystem::path& file, ArchiveFormat format,
                                                 ArchiveLimits limits) {
  auto state = std::make_unique<State>();
  state->limits = std::move(limits);
  state->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->fd < 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(state->fd, &st) != 0) return LibraryError::io(std::error_code(errno, std::generic_category()));

  // Only a regular file has a size from which the end record can be found. The declared count is
  // an early refusal; next_entry still counts the headers it really sees.
  if (format == ArchiveFormat::Zip && S_ISREG(st.st_mode)) {
    // libarchive reads the whole central directory before the first header: refuse a huge one unread.
    const auto declared = zip_declared_entry_count(state->fd, static_cast<std::uint64_t>(st.st_size));
    if (declared && *declared > state->limits.max_entries) return state->limits.too_many_entries;
  }

  state->a = archive_read_new();
  if (!state->a) return LibraryError::zip("out of memory");
  if (format == ArchiveFormat::Zip) {
    archive_read_support_format_zip_seekable(state->a);
    // Names without the UTF-8 flag are code page 437, as the ZIP format defines them.
    archive_read_set_format_option(state->a, "zip", "hdrcharset", "CP437");
  } else {
    archive_read_support_format_rar(state->a);
    archive_read_support_format_rar5(state->a);
  }
  if (archive_read_open_fd(state->a, state->fd, READ_BUFFER) != ARCHIVE_OK) {
    return LibraryError::zip(archive_text(state->a));
  }
  return ArchiveReader(std::move(state));
}

LibraryResult<ArchiveReader> ArchiveReader::open_volumes(const std::vector<std::filesystem::path>& volumes,
                                                         ArchiveFormat format, ArchiveLimits limits) {
  // Only RAR is read across volumes. In other cases the first path is opened alone, and an empty
  // list is a missing file.
  if (volumes.size() <= 1 || format != ArchiveFormat::Rar)
    return volumes.empty() ? LibraryError::missing_file() : open(volumes.front(), format, std::move(limits));
  auto state = std::make_unique<State>();
  state->limits = std::move(limits);
  std::vector<std::string> names;
  for (const auto& v : volumes) {
    // Checked up front so that an unreadable volume gives its system error before any volume is
    // opened.
    if (::access(v.c_str(), R_OK) != 0) return LibraryError::io(std::error_code(errno, std::generic_category()));
    names.push_back(v.string());
  }
  std::vector<const char*> list;
  // The pointers are taken only once names is complete, since a growing vector moves its strings
  // and could leave earlier pointers dangling. The null added below ends the list for libarchive.
  for (const auto& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  state->a = archive_read_new();
  if (!state->a) return LibraryError::zip("out of memory");
  archive_read_support_format_rar(state->a);
  archive_read_support_format_rar5(state->a);
  if (archive_read_open_filenames(state->a, list.data(), READ_BUFFER) != ARCHIVE_OK)
    return LibraryError::zip(archive_text(state->a));
  return ArchiveReader(std::move(state));
}

// Makes the next entry current; data of the previous one that was not read is skipped. An empty
// optional means the end of the archive.
LibraryResult<std::optional<ArchiveEntry>> ArchiveReader::next_entry() {
  State& s = *state_;
  struct archive_entry* e = nullptr;
  const int rc = archive_read_next_header(s.a, &e);
  // Cleared before the result is looked at, so that after the end or an error read_data cannot use
  // the old entry.
  s.current.reset();
  s.data_started = false;
  if (rc == ARCHIVE_EOF) return std::optional<ArchiveEntry>();
  // libarchive's codes fall as they get worse, so a mere warning still yields the entry.
  if (rc < ARCHIVE_WARN) return LibraryError::zip(archive_text(s.a));
  // With a limit of 3 the fourth header fails. The refused entry is counted as well.
  if (++s.entries > s.limits.max_entries) return s.limits.too_many_entries;

  ArchiveEntry entry;
  const char* utf8 = archive_entry_pathname_utf8(e);
  // No UTF-8 form exists when the stored name cannot be converted; the raw bytes are then made
  // into text.
  if (utf8) {
    entry.name = utf8;
  } else {
    const char* raw = archive_entry_pathname(e);
    entry.name = to_utf8_replacing(raw ? raw : "");
  }
  const auto mode = static_cast<unsigned>(archive_entry_mode(e));
  entry.is_directory = archive_entry_filetype(e) == AE_IFDIR || (!entry.name.empty() && entry.name.back() == '/');
  // 0xA000 is the symbolic link type in the Unix mode bits; hard links are marked separately.
  entry.is_link = (mode & 0xA000u) == 0xA000u || archive_entry_hardlink(e) != nullptr;
  entry.is_encrypted = archive_entry_is_encrypted(e) != 0;
  // A size that is not known stays empty, which read_data treats differently from a declared 0.
  if (archive_entry_size_is_set(e) && archive_entry_size(e) >= 0) {
    entry.declared_size = static_cast<std::uint64_t>(archive_entry_size(e));
  }
  // When this error is set, one link or unsafe name ends the walk. Trailing separators are cut
  // first, because "dir/" would otherwise end in an empty piece and be refused.
  if (s.limits.unsafe_entry) {
    std::string_view trimmed = entry.name;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
    if (entry.is_link || !is_safe_entry_path(trimmed)) return *s.limits.unsafe_entry;
  }
  s.current = entry;
  return std::optional<ArchiveEntry>(std::move(entry));
}

// Searches forward from the current position only, so an entry already passed is not found again.
// On a match that entry is current and ready for read_data; an empty optional means it was not
// found.
LibraryResult<std::optional<ArchiveEntry>> ArchiveReader::find_entry(std::string_view name) {
  for (;;) {
    auto next = next_entry();
    if (!next || !*next || (*next)->name == name) return next;
  }
}

// Hands the entry to sink piece by piece and returns the byte count. The view is valid only during
// the call, as the buffer is reused. On an error the sink may already have received earlier
// pieces, so the caller must discard them.
LibraryResult<std::uint64_t> ArchiveReader::read_data(const ArchiveSink& sink, std::uint64_t limit,
                                                      const LibraryError& too_large) {
  State& s = *state_;
  if (!s.current) return LibraryError::zip("no current archive entry");
  if (s.data_started) return LibraryError::zip("archive entry already read");
  // Set before the checks below, so a refused attempt also uses up the entry.
  s.data_started = true;
  if (s.current->is_link) return LibraryError::zip("archive entry is a link");
  if (s.current->is_directory) return std::uint64_t{0};

  // The declared size can lower the limit but not raise it. With limit 1000 and a declared 100,
  // the first step asks for 101 bytes: getting 101 is too large, while getting 100 leads to a
  // request for 1 more, which returns 0 and ends the entry.
  const std::uint64_t allowed = std::min(limit, s.current->declared_size.value_or(limit));
  std::vector<char> buf(CHUNK);
  std::uint64_t copied = 0;
  for (;;) {
    // Never ask for more than one byte past what is allowed: libarchive keeps handing out data past a lying header.
    const std::uint64_t want = std::min<std::uint64_t>(buf.size(), allowed + 1 - copied);
    const la_ssize_t got = archive_read_data(s.a, buf.data(), static_cast<std::size_t>(want));
    if (got < 0) return LibraryError::zip(archive_text(s.a));
    if (got == 0) return copied;
    copied += static_cast<std::uint64_t>(got);
    s.total += static_cast<std::uint64_t>(got);
    // Both limits are checked before the sink is called, so the piece that crosses one is not
    // delivered.
    if (copied > allowed) return too_large;
    if (s.total > s.limits.max_total_bytes) return s.limits.total_too_large;
    if (auto r = sink(std::string_view(buf.data(), static_cast<std::size_t>(got))); !r) return r.error();
  }
}

// Collects the entry in memory; on an error the partial text is dropped.
LibraryResult<std::string> ArchiveReader::read_data(std::uint64_t limit, const LibraryError& too_large) {
  std::string out;
  auto r = read_data(
      [&out](std::string_view chunk) -> LibraryResult<void> {
        out.append(chunk);
        return {};
      },
      limit, too_large);
  if (!r) return r.error();
  return out;
}

std::uint64_t ArchiveReader::entries_read() const { return state_->entries; }
std::uint64_t ArchiveReader::total_bytes_read() const { return state_->total; }

// Opens the archive anew for each call and reads the first entry with exactly this name.
LibraryResult<std::string> read_archive_entry(const std::filesystem::path& file, ArchiveFormat format,
                                              std::string_view name, std::uint64_t limit,
                                              const LibraryError& too_large) {
  auto reader = ArchiveReader::open(file, format);
  if (!reader) return reader.error();
  auto entry = reader->find_entry(name);
  if (!entry) return entry.error();
  if (!*entry) return LibraryError::zip(std::string(ARCHIVE_ENTRY_NOT_FOUND));
  return reader->read_data(limit, too_large);
}

// Accepts only a relative path whose pieces name the same thing on Linux and Windows. A single bad
// piece refuses the whole path.
bool is_safe_entry_path(std::string_view raw) {
  std::string name = to_utf8_replacing(raw);
  // Backslashes count as separators, so "..\x" is split and caught like "../x".
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.find(':') != std::string::npos) return false;
  static constexpr std::string_view RESERVED[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                  "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                  "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view piece = std::string_view(name).substr(start, end - start);
    // An empty piece covers a leading slash, a doubled one and a trailing one. Windows drops a
    // trailing space or dot, so such a name could end up as a different file.
    if (piece.empty() || piece == "." || piece == ".." || piece.back() == ' ' || piece.back() == '.') return false;
    // Windows reserves device names whatever the case or extension: "aux.tar.gz" has the stem
    // "AUX" and is refused, "console.txt" passes, and ".hidden" has an empty stem and passes.
    std::string stem(piece.substr(0, piece.find('.')));
    for (auto& c : stem) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (std::find(std::begin(RESERVED), std::end(RESERVED), stem) != std::end(RESERVED)) return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

}  // namespace brelm
