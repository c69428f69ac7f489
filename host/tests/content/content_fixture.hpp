// A migrated library in a temporary data root for the content tests, with publications added the way an import
// leaves them: a book file in library/<hash>/source.<ext>, or a comic's manifest and stored ZIP volume packages, and
// their asset and publication rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "formats/comic_manifest.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

struct ComicPageSpec {
  std::string entry;  // name inside the package
  std::string bytes;
};

class ContentLibrary {
 public:
  ContentLibrary();
  const AppState& state() const { return state_; }
  std::filesystem::path library() const { return state_.data_root / "library"; }

  // Writes the file under library/<folder>/source.<ext> and records the publication; returns the file's path.
  std::filesystem::path add_book(const std::string& id, const std::string& format, const std::string& bytes,
                                 const std::string& kind = "ebook");
  // Records a publication whose stored file lies at `relative` (relative to the data root); nothing is written.
  void add_record(const std::string& id, const std::string& kind, const std::string& format,
                  const std::string& relative, std::int64_t size_bytes = 1);
  // One stored ZIP package per volume, the manifest beside them; returns the manifest path.
  std::filesystem::path add_comic(const std::string& id, const std::vector<std::vector<ComicPageSpec>>& volumes);
  // The manifest last written by add_comic.
  const ComicManifest& manifest() const { return manifest_; }
  // A fresh state on the same data root, as after a restart.
  AppState restarted() const;

 private:
  TempDir dir_{"content"};
  AppState state_;
  ComicManifest manifest_;
  int counter_ = 0;
};

// A ZIP file of stored entries, as the volume packages are.
void write_stored_zip(const std::filesystem::path& path, const std::vector<ComicPageSpec>& entries);

// Sets the file's last-write time to `seconds` after 1970.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);
// A sparse file of `size` bytes.
void write_sparse(const std::filesystem::path& path, std::uint64_t size);

}  // namespace brelm::test
