// File writes that a reader never sees half-done, and the one checked way to turn a stored relative path into a path
// under the data root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

// Which file a path names (device and inode, links followed): equal identities are one file, so a file renamed into
// the place of another is told apart from it. Nothing when the path names nothing.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Whether an atomic write waits for its bytes to reach the disk before the rename. A cache that its reader checks
// and rebuilds when it finds it torn need not wait: under other writes to the disk that flush can take a second.
enum class WriteFlush { to_disk, left_to_system };

// Writes the bytes to a temporary sibling (".<name>.tmp-<random>"), flushes it to disk (unless told otherwise) and
// renames it over `target`. On failure the target is unchanged and the sibling removed.
LibraryResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                      WriteFlush flush = WriteFlush::to_disk);
// The same through a temporary file the caller names (it must not exist yet), for files whose temporaries follow
// a naming of their own.
LibraryResult<void> write_file_atomic_via(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                          std::string_view bytes, WriteFlush flush = WriteFlush::to_disk);

// A file read whole without ever following a link at its own name: it is opened with O_NOFOLLOW and checked with
// fstat on the open descriptor, so a link or other file swapped in after any earlier look is refused, not read.
struct NoFollowRead {
  enum class Kind {
    Missing,     // nothing at the path
    NotRegular,  // a link, folder, device or pipe
    Oversize,    // larger than the caller's maximum (`size_bytes` holds what was seen; nothing read)
    Read,        // `bytes` holds the whole file (`size_bytes` its length)
  };
  Kind kind = Kind::Missing;
  std::uint64_t size_bytes = 0;
  std::string bytes;
};
LibraryResult<NoFollowRead> read_file_nofollow(const std::filesystem::path& path, std::uint64_t max_bytes);
// Copies `from` to a temporary sibling of `target` and renames it over `target`, so a file that others may be
// reading (a shared cover, a note image) is never seen half written. On failure the target is unchanged.
LibraryResult<void> copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& target);
// Renames a finished temporary file over `target`, or removes it when the rename fails.
LibraryResult<void> commit_temporary_file(const std::filesystem::path& temporary, const std::filesystem::path& target);
// A fresh name for a temporary sibling of `target`.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// `root` joined with a stored relative path. A stored "\" is read as "/"; empty and "." parts are dropped. None when
// the text is empty, absolute ("/x", "\\server", "C:..."), or has a ".." part or a NUL.
std::optional<std::filesystem::path> join_data_root(const std::filesystem::path& root, std::string_view relative);
// The same join as text, for the hot reads that hand paths straight to the web interface: a `std::filesystem::path`
// splits itself into components on every construction, which costs more than the rest of a listing row.
std::optional<std::string> join_data_root_text(std::string_view root, std::string_view relative);

struct FileDigest;
// Copies `source` to a new file `target` through one 1 MiB buffer, feeding every chunk to a SHA-256 on the way, so
// the source is read once. With `sync` the copy is flushed to disk before it is closed; without, it is left to the
// system's write-back, as a plain copy is. `Io` on any failure (the partial target is left
// for the caller's staging folder to remove).
LibraryResult<FileDigest> copy_and_hash_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                             bool sync);
// Bytes available to this user on the volume that holds `path`; `Io` when it cannot be asked.
LibraryResult<std::uint64_t> free_space_bytes(const std::filesystem::path& path);

// Writes all of `bytes` to `fd` (at `at` when given, else where the file stands), going on after an interrupted or
// short write: 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes, std::optional<std::uint64_t> at = std::nullopt);

// True when `path` lies strictly inside `folder`, both compared as canonical paths (symlinks resolved). False when
// either cannot be resolved.
bool is_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace brelm
