// The presence check of a stored comic's volume packages.
#include "library/comic_packages.hpp"

#include "library/comic_manifest.hpp"

namespace brelm {

// Compares the type and size of the listed package files with the manifest without reading their
// contents, so it is cheap but does not verify digests.
LibraryResult<bool> comic_packages_present(const std::filesystem::path& manifest_path) {
  auto manifest = read_comic_manifest(manifest_path);
  if (!manifest) return manifest.error();
  if (!manifest_path.has_parent_path()) return LibraryError::missing_file();
  const auto folder = manifest_path.parent_path() / "volumes";
  for (const auto& package : manifest->packages) {
    const auto path = folder / (package.sha256 + ".cbz");
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    // Tested before ec, because symlink_status also sets ec for a missing file; in the other order
    // a missing package would be an error, not false.
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (ec) return LibraryError::io(ec);
    if (!std::filesystem::is_regular_file(status)) return false;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return LibraryError::io(ec);
    if (size != package.size_bytes) return false;
  }
  return true;
}

}  // namespace brelm
