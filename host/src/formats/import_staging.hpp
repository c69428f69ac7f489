// What every import into the managed library shares: staging folders (".tmp" and six random letters or digits,
// directly in "library") that are removed whatever the import's outcome and swept at start-up, and the one
// process-wide import lock held around the decision and record steps (not around hashing or copying), so two imports
// of the same content can never delete each other's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/library_error.hpp"

namespace brelm {

// The process-wide lock of the decision and record steps of every import (books, comics, downloads).
std::mutex& import_lock();

// A staging folder that removes itself, with everything in it, when dropped.
class StagingFolder {
 public:
  // Creates "<parent>/.tmpXXXXXX" (parents created as needed).
  static LibraryResult<StagingFolder> create(const std::filesystem::path& parent);
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// True for a name of the form ".tmp" + six ASCII letters or digits.
bool is_staging_folder_name(std::string_view name);
// Start-up: removes staging folders left in `library_dir` by an import that never ended (not links, only folders
// directly inside), and the temporaries of atomic writes cut short inside the publications' folders (".<name>.tmp-"
// and twelve hex digits, in a folder or the folders directly inside it). Returns how many were removed; what
// cannot be removed is skipped. With `written_before`, only what was last written before that moment goes: the sweep
// can then run beside imports and writes that began after it (their folders and temporaries are newer).
std::size_t remove_stale_staging_folders(const std::filesystem::path& library_dir,
                                         std::optional<std::filesystem::file_time_type> written_before = {});
// Start-up: removes the temporaries of atomic writes cut short in `folder` and the folders directly inside it (note
// images, cached covers and avatars per account), with the same names and cut-off as above. Returns how many went.
std::size_t remove_stale_temporaries_in(const std::filesystem::path& folder,
                                        std::optional<std::filesystem::file_time_type> written_before = {});

}  // namespace brelm
